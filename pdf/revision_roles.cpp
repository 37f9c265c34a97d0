#include "revision_roles.h"

#include <algorithm>
#include <vector>

#include "page_tree.h"
#include "pdf_error.h"

namespace korvane::pdf {
namespace {

QPDFObjectHandle Key(QPDFObjectHandle object, const char *key) {
    if (object.isStream()) object = object.getDict();
    return object.isDictionary() ? object.getKey(key) : QPDFObjectHandle::newNull();
}

std::string Subtype(QPDFObjectHandle annotation) {
    QPDFObjectHandle subtype = Key(annotation, "/Subtype");
    return subtype.isName() ? subtype.getName() : "(no /Subtype)";
}

bool IsSigned(QPDFObjectHandle value) {
    if (!value.isDictionary()) return false;
    QPDFObjectHandle contents = value.getKey("/Contents");
    if (!contents.isString()) return false;
    const std::string bytes = contents.getStringValue();
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return c != 0; });
}

}  // namespace

void RevisionRoles::Assign(QPDFObjGen og, Role role, const std::string &what, const std::string &field) {
    if (og.getObj() != 0) roles_.emplace(og, ObjectRole{role, what, field});
}

const ObjectRole *RevisionRoles::Find(QPDFObjGen og) const {
    const auto found = roles_.find(og);
    return found == roles_.end() ? nullptr : &found->second;
}

void RevisionRoles::Reach(QPDFObjectHandle from, Role role, const std::string &what, const std::string &field,
                          std::initializer_list<const char *> skip) {
    std::vector<std::pair<QPDFObjectHandle, bool>> stack{{from, true}};
    while (!stack.empty()) {
        auto [object, start] = stack.back();
        stack.pop_back();
        if (object.isIndirect()) {
            if (object.isNull()) continue;  // a reference to no object
            if (!start && roles_.count(object.getObjGen())) continue;
            Assign(object.getObjGen(), role, what, field);  // the start keeps a part it has
        }
        QPDFObjectHandle holder = object.isStream() ? object.getDict() : object;
        if (holder.isArray()) {
            for (int i = holder.getArrayNItems() - 1; i >= 0; --i) stack.emplace_back(holder.getArrayItem(i), false);
        } else if (holder.isDictionary()) {
            for (const std::string &key : holder.getKeys()) {
                if (std::any_of(skip.begin(), skip.end(), [&](const char *s) { return key == s; })) continue;
                stack.emplace_back(holder.getKey(key), false);
            }
        }
    }
}

// Fields from /AcroForm /Fields through /Kids, without recursion; a field's
// widgets and appearances take the field's part.
void RevisionRoles::ReadFields(QPDFObjectHandle form) {
    struct Pending {
        QPDFObjectHandle node;
        std::string parentName, inheritedType;
        std::size_t depth;
    };
    std::vector<Pending> stack;
    QPDFObjectHandle list = Key(form, "/Fields");
    if (!list.isArray()) return;
    for (int i = list.getArrayNItems() - 1; i >= 0; --i) stack.push_back({list.getArrayItem(i), "", "", 1});
    while (!stack.empty()) {
        Pending next = std::move(stack.back());
        stack.pop_back();
        QPDFObjectHandle node = next.node;
        if (!node.isDictionary() || (node.isIndirect() && Find(node.getObjGen()))) continue;
        if (next.depth > kMaxTreeDepth)
            throw PdfError("the field tree is deeper than " + std::to_string(kMaxTreeDepth) + " levels",
                           PdfError::Kind::kRefused);
        std::string name = next.parentName;
        if (node.getKey("/T").isString())
            name = (name.empty() ? "" : name + ".") + node.getKey("/T").getUTF8Value();
        const std::string type = node.getKey("/FT").isName() ? node.getKey("/FT").getName() : next.inheritedType;
        const bool signature = type == "/Sig";
        const bool isSigned = signature && IsSigned(node.getKey("/V"));
        const Role role = isSigned ? Role::kSignedField : signature ? Role::kSignatureField : Role::kField;
        const std::string what = (signature ? "signature field \"" : "form field \"") + name + "\"";
        Assign(node.getObjGen(), role, what, name);
        QPDFObjectHandle value = node.getKey("/V");
        if (isSigned) Reach(value, Role::kSignature, "signature dictionary of \"" + name + "\"", name, {"/P", "/Parent"});
        if (value.isIndirect()) Assign(value.getObjGen(), isSigned ? Role::kSignature : role == Role::kField ? Role::kFieldValue : role,
                                       isSigned ? "signature dictionary of \"" + name + "\"" : "value of " + what, name);
        const Role appearance = isSigned ? Role::kSignedField
                                : signature ? Role::kSignatureAppearance
                                            : Role::kFieldAppearance;
        Reach(Key(node, "/AP"), appearance, "appearance of " + what, name, {"/P", "/Parent"});
        Reach(Key(node, "/Lock"), role, what, name, {});
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (!kids.isArray()) continue;
        for (int i = kids.getArrayNItems() - 1; i >= 0; --i) {
            QPDFObjectHandle kid = kids.getArrayItem(i);
            if (kid.isDictionary() && !kid.hasKey("/T")) {  // a widget of this field
                Assign(kid.getObjGen(), role, "widget of " + what, name);
                Reach(Key(kid, "/AP"), appearance, "appearance of " + what, name, {"/P", "/Parent"});
            } else {
                stack.push_back({kid, name, type, next.depth + 1});
            }
        }
    }
}

RevisionRoles::RevisionRoles(QPDF &qpdf) {
    QPDFObjectHandle root = qpdf.getRoot();
    catalog_ = root.getObjGen();
    Assign(catalog_, Role::kCatalog, "document catalog");
    PageTree tree = ReadPageTree(qpdf);
    for (QPDFObjectHandle node : tree.nodes) Assign(node.getObjGen(), Role::kPageTreeNode, "page tree node");
    for (std::size_t i = 0; i < tree.pages.size(); ++i)
        Assign(tree.pages[i].getObjGen(), Role::kPage, "page " + std::to_string(i + 1));
    // What a page shows: its contents, resources and everything they reach.
    for (std::size_t i = 0; i < tree.pages.size(); ++i) {
        const std::string page = "page " + std::to_string(i + 1);
        QPDFObjectHandle contents = tree.pages[i].getKey("/Contents");
        Reach(QPDFObjectHandle::newArray({contents}), Role::kContent, "content of " + page, "", {});
        Reach(tree.pages[i], Role::kContent, "resource of " + page, "", {"/Annots", "/Parent", "/Contents"});
    }
    for (QPDFObjectHandle node : tree.nodes) Reach(node, Role::kContent, "inherited page resource", "", {"/Kids", "/Parent"});
    QPDFObjectHandle form = root.getKey("/AcroForm");
    ReadFields(form);
    if (form.isIndirect()) Assign(form.getObjGen(), Role::kForm, "form");
    QPDFObjectHandle fieldList = Key(form, "/Fields");
    if (fieldList.isIndirect()) Assign(fieldList.getObjGen(), Role::kFieldList, "form field list");
    Reach(Key(form, "/DR"), Role::kFormResources, "form resources", "", {});
    // Annotations that are not form widgets, with their appearances.
    for (std::size_t i = 0; i < tree.pages.size(); ++i) {
        const std::string page = "page " + std::to_string(i + 1);
        QPDFObjectHandle annots = tree.pages[i].getKey("/Annots");
        if (annots.isIndirect()) Assign(annots.getObjGen(), Role::kAnnotationList, "annotation list of " + page);
        if (!annots.isArray()) continue;
        for (int n = 0; n < annots.getArrayNItems(); ++n) {
            QPDFObjectHandle annot = annots.getArrayItem(n);
            if (!annot.isDictionary() || Find(annot.getObjGen())) continue;
            const bool widget = Subtype(annot) == "/Widget";
            const std::string what = (widget ? "widget on " : "annotation " + Subtype(annot) + " on ") + page;
            Assign(annot.getObjGen(), widget ? Role::kField : Role::kAnnotation, what);
            Reach(annot, widget ? Role::kFieldAppearance : Role::kAnnotationPart, "part of " + what, "",
                  {"/P", "/Parent"});
        }
    }
    Reach(Key(root, "/DSS"), Role::kValidationData, "validation data", "", {});
    QPDFObjectHandle info = qpdf.getTrailer().getKey("/Info");
    if (info.isIndirect()) Assign(info.getObjGen(), Role::kInformation, "document information");
    QPDFObjectHandle metadata = root.getKey("/Metadata");
    if (metadata.isIndirect()) Assign(metadata.getObjGen(), Role::kInformation, "document metadata");
    Reach(root, Role::kDocumentPart, "document part", "", {"/AcroForm", "/DSS", "/Pages"});
}

}  // namespace korvane::pdf
