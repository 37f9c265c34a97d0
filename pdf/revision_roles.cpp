#include "revision_roles.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "page_tree.h"
#include "pdf_error.h"

namespace korvane::pdf {
namespace {

using KeyFilter = RevisionRoles::KeyFilter;

// What each step reads of an object.
const KeyFilter kPresence{KeyFilter::Kind::kPresence, {}};
const KeyFilter kWhole{KeyFilter::Kind::kAll, {}};
const KeyFilter kTreeNode{KeyFilter::Kind::kOnly, {"/Kids", "/Type"}};
const KeyFilter kCatalogPages{KeyFilter::Kind::kOnly, {"/Pages"}};
const KeyFilter kCatalogForm{KeyFilter::Kind::kOnly, {"/AcroForm"}};
const KeyFilter kPageContents{KeyFilter::Kind::kOnly, {"/Contents"}};
const KeyFilter kPageAnnotations{KeyFilter::Kind::kOnly, {"/Annots"}};
const KeyFilter kSubtype{KeyFilter::Kind::kOnly, {"/Subtype"}};
const KeyFilter kFieldNode{KeyFilter::Kind::kOnly, {"/T", "/FT", "/V", "/AP", "/Lock", "/Kids"}};
const KeyFilter kFieldKid{KeyFilter::Kind::kOnly, {"/T", "/AP"}};
const KeyFilter kSignatureContents{KeyFilter::Kind::kOnly, {"/Contents"}};
const KeyFilter kFormKeys{KeyFilter::Kind::kOnly, {"/Fields", "/DR"}};
const KeyFilter kCatalogRest{KeyFilter::Kind::kOnly, {"/DSS", "/Metadata"}};
// The keys walks do not follow.
const KeyFilter kFollowAll{KeyFilter::Kind::kExcept, {}};
const KeyFilter kSkipPageLinks{KeyFilter::Kind::kExcept, {"/Annots", "/Parent", "/Contents"}};
const KeyFilter kSkipTreeLinks{KeyFilter::Kind::kExcept, {"/Kids", "/Parent"}};
const KeyFilter kSkipParents{KeyFilter::Kind::kExcept, {"/P", "/Parent"}};
const KeyFilter kSkipCatalogParts{KeyFilter::Kind::kExcept, {"/AcroForm", "/DSS", "/Pages"}};

bool Named(const std::vector<const char *> &keys, const std::string &key) {
    return std::any_of(keys.begin(), keys.end(), [&](const char *k) { return key == k; });
}

std::string Subtype(QPDFObjectHandle annotation) {
    QPDFObjectHandle dictionary = annotation.isStream() ? annotation.getDict() : annotation;
    QPDFObjectHandle subtype = dictionary.isDictionary() ? dictionary.getKey("/Subtype") : QPDFObjectHandle::newNull();
    return subtype.isName() ? subtype.getName() : "(no /Subtype)";
}

bool IsSigned(QPDFObjectHandle value) {
    if (!value.isDictionary()) return false;
    QPDFObjectHandle contents = value.getKey("/Contents");
    if (!contents.isString()) return false;
    const std::string bytes = contents.getStringValue();
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return c != 0; });
}

constexpr std::uint32_t kCatalogStep = 0, kPageTreeStep = 1, kFirstPageStep = 2;

}  // namespace

bool RevisionRoles::KeyFilter::Affected(const ChangedObject &change) const {
    if (change.whole) return true;
    switch (kind) {
    case Kind::kPresence: return false;
    case Kind::kAll: return !change.keys.empty();
    case Kind::kExcept:
        return std::any_of(change.keys.begin(), change.keys.end(), [&](const std::string &k) { return !Named(keys, k); });
    case Kind::kOnly:
        return std::any_of(change.keys.begin(), change.keys.end(), [&](const std::string &k) { return Named(keys, k); });
    }
    return true;
}

RevisionRoles::RevisionRoles(QPDF &qpdf) { Build(qpdf); }

RevisionRoles RevisionRoles::Snapshot() const {
    RevisionRoles copy;
    copy.catalog_ = catalog_;
    copy.roles_ = roles_;
    return copy;
}

const ObjectRole *RevisionRoles::Find(QPDFObjGen og) const {
    const auto found = roles_.find(og);
    return found == roles_.end() ? nullptr : &found->second.role;
}

QPDFObjectHandle RevisionRoles::Seen(QPDFObjectHandle object, const KeyFilter &filter) {
    if (object.isIndirect()) {
        steps_[current_].visits.push_back({object.getObjGen(), &filter});
        readers_[object.getObjGen()].push_back({current_, &filter});
    }
    return object;
}

// A value read whole, as a walk decides by it (a name, a string, an array).
QPDFObjectHandle RevisionRoles::SeenKey(QPDFObjectHandle holder, const char *key) {
    if (holder.isStream()) holder = holder.getDict();
    return Seen(holder.isDictionary() ? holder.getKey(key) : QPDFObjectHandle::newNull(), kWhole);
}

bool RevisionRoles::Present(QPDFObjGen og) const {
    const auto found = roles_.find(og);
    return found != roles_.end() && found->second.step <= current_;
}

void RevisionRoles::Assign(QPDFObjGen og, Role role, const std::string &what, const std::string &field) {
    if (og.getObj() == 0) return;
    steps_[current_].visits.push_back({og, &kPresence});
    readers_[og].push_back({current_, &kPresence});
    auto [at, added] = roles_.try_emplace(og, Entry{ObjectRole{role, what, field}, current_});
    if (!added) {
        if (at->second.step <= current_) return;  // an earlier step gave it its part
        // A later step's part, given before this step was walked again: that
        // step reads the object and is walked again too.
        at->second = Entry{ObjectRole{role, what, field}, current_};
    }
    steps_[current_].assigned.push_back(og);
}

void RevisionRoles::Reach(QPDFObjectHandle from, Role role, const std::string &what, const std::string &field,
                          const KeyFilter &skip) {
    std::vector<std::pair<QPDFObjectHandle, bool>> stack{{from, true}};
    while (!stack.empty()) {
        auto [object, start] = stack.back();
        stack.pop_back();
        if (object.isIndirect()) {
            Seen(object, kPresence);
            if (object.isNull()) continue;  // a reference to no object
            if (!start && Present(object.getObjGen())) continue;
            Assign(object.getObjGen(), role, what, field);  // the start keeps a part it has
            Seen(object, skip);
        }
        QPDFObjectHandle holder = object.isStream() ? object.getDict() : object;
        // Only what can lead to an object is followed.
        auto follow = [&stack](QPDFObjectHandle value) {
            if (value.isIndirect() || value.isArray() || value.isDictionary()) stack.emplace_back(value, false);
        };
        if (holder.isArray()) {
            for (int i = holder.getArrayNItems() - 1; i >= 0; --i) follow(holder.getArrayItem(i));
        } else if (holder.isDictionary()) {
            for (const std::string &key : holder.getKeys())
                if (!Named(skip.keys, key)) follow(holder.getKey(key));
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
    QPDFObjectHandle list = SeenKey(form, "/Fields");
    if (!list.isArray()) return;
    for (int i = list.getArrayNItems() - 1; i >= 0; --i) stack.push_back({list.getArrayItem(i), "", "", 1});
    while (!stack.empty()) {
        Pending next = std::move(stack.back());
        stack.pop_back();
        QPDFObjectHandle node = Seen(next.node, kFieldNode);
        if (!node.isDictionary() || (node.isIndirect() && Present(node.getObjGen()))) continue;
        if (next.depth > kMaxTreeDepth)
            throw PdfError("the field tree is deeper than " + std::to_string(kMaxTreeDepth) + " levels",
                           PdfError::Kind::kRefused);
        std::string name = next.parentName;
        QPDFObjectHandle title = SeenKey(node, "/T");
        if (title.isString()) name = (name.empty() ? "" : name + ".") + title.getUTF8Value();
        QPDFObjectHandle typeName = SeenKey(node, "/FT");
        const std::string type = typeName.isName() ? typeName.getName() : next.inheritedType;
        const bool signature = type == "/Sig";
        QPDFObjectHandle value = Seen(node.getKey("/V"), kSignatureContents);
        if (signature && value.isDictionary()) SeenKey(value, "/Contents");
        const bool isSigned = signature && IsSigned(value);
        const Role role = isSigned ? Role::kSignedField : signature ? Role::kSignatureField : Role::kField;
        const std::string what = (signature ? "signature field \"" : "form field \"") + name + "\"";
        Assign(node.getObjGen(), role, what, name);
        if (isSigned) Reach(value, Role::kSignature, "signature dictionary of \"" + name + "\"", name, kSkipParents);
        if (value.isIndirect()) Assign(value.getObjGen(), isSigned ? Role::kSignature : role == Role::kField ? Role::kFieldValue : role,
                                       isSigned ? "signature dictionary of \"" + name + "\"" : "value of " + what, name);
        const Role appearance = isSigned ? Role::kSignedField
                                : signature ? Role::kSignatureAppearance
                                            : Role::kFieldAppearance;
        Reach(node.getKey("/AP"), appearance, "appearance of " + what, name, kSkipParents);
        Reach(node.getKey("/Lock"), role, what, name, kFollowAll);
        QPDFObjectHandle kids = SeenKey(node, "/Kids");
        if (!kids.isArray()) continue;
        for (int i = kids.getArrayNItems() - 1; i >= 0; --i) {
            QPDFObjectHandle kid = Seen(kids.getArrayItem(i), kFieldKid);
            if (kid.isDictionary() && !kid.hasKey("/T")) {  // a widget of this field
                Assign(kid.getObjGen(), role, "widget of " + what, name);
                Reach(kid.getKey("/AP"), appearance, "appearance of " + what, name, kSkipParents);
            } else {
                stack.push_back({kid, name, type, next.depth + 1});
            }
        }
    }
}

void RevisionRoles::ReadCatalog(QPDF &qpdf) {
    catalog_ = qpdf.getRoot().getObjGen();
    Assign(catalog_, Role::kCatalog, "document catalog");
}

void RevisionRoles::ReadPageTree(QPDF &qpdf) {
    Seen(qpdf.getRoot(), kCatalogPages);
    std::vector<QPDFObjectHandle> pages, nodes;
    WalkPageTree(
        qpdf,
        [this](QPDFObjectHandle node) {
            Seen(node, kTreeNode);
            if (node.isDictionary()) {
                SeenKey(node, "/Kids");
                SeenKey(node, "/Type");
            }
            return true;
        },
        [&](QPDFObjectHandle node, bool isPage) { (isPage ? pages : nodes).push_back(node); });
    SeenKey(qpdf.getRoot(), "/Pages");
    for (QPDFObjectHandle node : nodes) Assign(node.getObjGen(), Role::kPageTreeNode, "page tree node");
    for (std::size_t i = 0; i < pages.size(); ++i)
        Assign(pages[i].getObjGen(), Role::kPage, "page " + std::to_string(i + 1));
    pages_.clear();
    nodes_.clear();
    for (QPDFObjectHandle page : pages) pages_.push_back(page.getObjGen());
    for (QPDFObjectHandle node : nodes) nodes_.push_back(node.getObjGen());
    // A page written inside its parent has no number: it is found again
    // through the tree when its step is walked.
    directPages_.clear();
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (!pages[i].isIndirect()) directPages_.emplace(i, pages[i]);
    directNodes_.clear();
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (!nodes[i].isIndirect()) directNodes_.emplace(i, nodes[i]);
}

// What a page shows: its contents, resources and everything they reach.
void RevisionRoles::ReadPageContent(QPDF &qpdf, std::size_t i) {
    QPDFObjectHandle page = PageAt(qpdf, i);
    const std::string name = "page " + std::to_string(i + 1);
    Seen(page, kPageContents);
    QPDFObjectHandle contents = page.getKey("/Contents");
    Reach(QPDFObjectHandle::newArray({contents}), Role::kContent, "content of " + name, "", kFollowAll);
    Reach(page, Role::kContent, "resource of " + name, "", kSkipPageLinks);
}

void RevisionRoles::ReadInheritedResources(QPDF &qpdf, std::size_t j) {
    Reach(NodeAt(qpdf, j), Role::kContent, "inherited page resource", "", kSkipTreeLinks);
}

void RevisionRoles::ReadForm(QPDF &qpdf) {
    Seen(qpdf.getRoot(), kCatalogForm);
    QPDFObjectHandle form = Seen(qpdf.getRoot().getKey("/AcroForm"), kFormKeys);
    ReadFields(form);
    if (form.isIndirect()) Assign(form.getObjGen(), Role::kForm, "form");
    QPDFObjectHandle fieldList = SeenKey(form, "/Fields");
    if (fieldList.isIndirect()) Assign(fieldList.getObjGen(), Role::kFieldList, "form field list");
    Reach(form.isDictionary() ? form.getKey("/DR") : QPDFObjectHandle::newNull(), Role::kFormResources,
          "form resources", "", kFollowAll);
}

// Annotations that are not form widgets, with their appearances.
void RevisionRoles::ReadAnnotations(QPDF &qpdf, std::size_t i, std::size_t from) {
    QPDFObjectHandle page = Seen(PageAt(qpdf, i), kPageAnnotations);
    const std::string name = "page " + std::to_string(i + 1);
    QPDFObjectHandle annots = Seen(page.getKey("/Annots"), kWhole);
    Step &step = steps_[current_];
    if (from == 0) {
        step.list = annots.isIndirect() ? annots.getObjGen() : QPDFObjGen();
        step.listed.clear();
        if (annots.isIndirect()) Assign(annots.getObjGen(), Role::kAnnotationList, "annotation list of " + name);
    }
    if (!annots.isArray()) return;
    const int count = annots.getArrayNItems();
    for (int n = static_cast<int>(from); n < count; ++n) {
        QPDFObjectHandle annot = Seen(annots.getArrayItem(n), kSubtype);
        steps_[current_].listed.push_back(annot.unparse());
        if (!annot.isDictionary() || Present(annot.getObjGen())) continue;
        const std::string subtype = Subtype(annot);
        SeenKey(annot, "/Subtype");
        const bool widget = subtype == "/Widget";
        const std::string what = (widget ? "widget on " : "annotation " + subtype + " on ") + name;
        Assign(annot.getObjGen(), widget ? Role::kField : Role::kAnnotation, what);
        Reach(annot, widget ? Role::kFieldAppearance : Role::kAnnotationPart, "part of " + what, "", kSkipParents);
    }
}

bool RevisionRoles::IsAnnotationStep(std::uint32_t n, std::size_t &page) const {
    const std::size_t first = kFirstPageStep + pages_.size() + nodes_.size() + 1;
    if (n < first || n >= first + pages_.size()) return false;
    page = n - first;
    return true;
}

// The items read before are read as they were: what they gave is kept, and
// only the new items are walked, as a walk of the whole list would walk them
// after the old ones.
bool RevisionRoles::ReadOn(QPDF &qpdf, std::uint32_t n, std::vector<QPDFObjGen> &moved) {
    std::size_t page = 0;
    if (!IsAnnotationStep(n, page)) return false;
    Step &step = steps_[n];
    QPDFObjectHandle annots = PageAt(qpdf, page);
    annots = annots.isDictionary() ? annots.getKey("/Annots") : QPDFObjectHandle::newNull();
    if ((annots.isIndirect() ? annots.getObjGen() : QPDFObjGen()) != step.list || !annots.isArray()) return false;
    const std::size_t count = static_cast<std::size_t>(annots.getArrayNItems());
    if (count < step.listed.size()) return false;
    for (std::size_t i = 0; i < step.listed.size(); ++i)
        if (annots.getArrayItem(static_cast<int>(i)).unparse() != step.listed[i]) return false;
    const std::size_t assignedBefore = step.assigned.size();
    current_ = n;
    ReadAnnotations(qpdf, page, step.listed.size());
    moved.insert(moved.end(), steps_[n].assigned.begin() + static_cast<std::ptrdiff_t>(assignedBefore),
                 steps_[n].assigned.end());
    return true;
}

void RevisionRoles::ReadTheRest(QPDF &qpdf) {
    QPDFObjectHandle root = Seen(qpdf.getRoot(), kCatalogRest);
    Reach(root.getKey("/DSS"), Role::kValidationData, "validation data", "", kFollowAll);
    QPDFObjectHandle info = qpdf.getTrailer().getKey("/Info");
    if (info.isIndirect()) Assign(info.getObjGen(), Role::kInformation, "document information");
    QPDFObjectHandle metadata = root.getKey("/Metadata");
    if (metadata.isIndirect()) Assign(metadata.getObjGen(), Role::kInformation, "document metadata");
    Reach(root, Role::kDocumentPart, "document part", "", kSkipCatalogParts);
}

QPDFObjectHandle RevisionRoles::PageAt(QPDF &qpdf, std::size_t i) {
    const auto direct = directPages_.find(i);
    return direct != directPages_.end() ? direct->second : qpdf.getObject(pages_[i]);
}

QPDFObjectHandle RevisionRoles::NodeAt(QPDF &qpdf, std::size_t j) {
    const auto direct = directNodes_.find(j);
    return direct != directNodes_.end() ? direct->second : qpdf.getObject(nodes_[j]);
}

// Steps: the catalog, the page tree, each page's content, each node's
// inherited resources, the form, each page's annotations, the rest.
void RevisionRoles::RunStep(QPDF &qpdf, std::uint32_t n) {
    const std::size_t pages = pages_.size(), nodes = nodes_.size();
    if (n == kCatalogStep) return ReadCatalog(qpdf);
    if (n == kPageTreeStep) return ReadPageTree(qpdf);
    std::size_t at = n - kFirstPageStep;
    if (at < pages) return ReadPageContent(qpdf, at);
    at -= pages;
    if (at < nodes) return ReadInheritedResources(qpdf, at);
    at -= nodes;
    if (at == 0) return ReadForm(qpdf);
    at -= 1;
    if (at < pages) return ReadAnnotations(qpdf, at);
    ReadTheRest(qpdf);
}

void RevisionRoles::Build(QPDF &qpdf) {
    roles_.clear();
    readers_.clear();
    steps_.assign(2, Step{});
    current_ = kCatalogStep;
    RunStep(qpdf, kCatalogStep);
    current_ = kPageTreeStep;
    RunStep(qpdf, kPageTreeStep);
    steps_.resize(kFirstPageStep + 2 * pages_.size() + nodes_.size() + 2);
    for (std::uint32_t n = kFirstPageStep; n < steps_.size(); ++n) {
        current_ = n;
        RunStep(qpdf, n);
    }
}

void RevisionRoles::Rerun(QPDF &qpdf, std::uint32_t n, std::vector<QPDFObjGen> &moved) {
    Step &step = steps_[n];
    for (const Visit &visit : step.visits) {
        const auto found = readers_.find(visit.object);
        if (found == readers_.end()) continue;
        std::vector<Reader> &readers = found->second;
        readers.erase(std::remove_if(readers.begin(), readers.end(), [n](const Reader &r) { return r.step == n; }),
                      readers.end());
        if (found->second.empty()) readers_.erase(found);
    }
    step.visits.clear();
    std::vector<QPDFObjGen> before = std::move(step.assigned);
    step.assigned.clear();
    for (QPDFObjGen og : before) {
        const auto found = roles_.find(og);
        if (found != roles_.end() && found->second.step == n) roles_.erase(found);
    }
    current_ = n;
    RunStep(qpdf, n);
    std::vector<QPDFObjGen> after = steps_[n].assigned;
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(moved));
}

void RevisionRoles::Update(QPDF &qpdf, const std::vector<ChangedObject> &changes) {
    // Each step to walk again, and whether only its list of annotations
    // changed (and may be read on from where it stopped).
    std::map<std::uint32_t, bool> dirty;
    auto mark = [&dirty](std::uint32_t step, bool listOnly) {
        auto [at, added] = dirty.try_emplace(step, listOnly);
        if (!added) at->second = at->second && listOnly;
    };
    for (const ChangedObject &change : changes) {
        const auto found = readers_.find(change.object);
        if (found == readers_.end()) continue;
        for (const Reader &reader : found->second)
            if (reader.filter->Affected(change))
                mark(reader.step, (reader.filter == &kPageAnnotations && !change.whole) ||
                                      ((reader.filter == &kWhole || reader.filter == &kPresence) &&
                                       change.object == steps_[reader.step].list && change.object.getObj() != 0));
    }
    // The page tree decides every later step's place: it is walked whole.
    if (!dirty.empty() && dirty.begin()->first <= kPageTreeStep) return Build(qpdf);
    std::vector<QPDFObjGen> moved;
    while (!dirty.empty()) {
        const auto [n, listOnly] = *dirty.begin();
        dirty.erase(dirty.begin());
        moved.clear();
        if (!listOnly || !ReadOn(qpdf, n, moved)) {
            moved.clear();
            Rerun(qpdf, n, moved);
        }
        // Whether an object has a part decides what later steps walk.
        for (QPDFObjGen og : moved) {
            const auto found = readers_.find(og);
            if (found == readers_.end()) continue;
            for (const Reader &reader : found->second)
                if (reader.step > n) mark(reader.step, false);
        }
    }
    current_ = static_cast<std::uint32_t>(steps_.size());
}

}  // namespace korvane::pdf
