// What later revisions change: each revision is opened as a document of its
// own (the file's first bytes up to its end), and its cross-reference entries
// are compared with those of the revision before it. Each new or rewritten
// object is then named by the part it plays in the newer revision.
#include <qpdf/QPDFExc.hh>

#include <map>
#include <set>

#include "pdf_document.h"

namespace korvane::pdf {
namespace {

// Entries match when they point at the same place in the file, so no object has to be read. An
// object rewritten by an update lands in the appended bytes: one that moves from offset 5000 to
// 48200 differs here. An object inside an object stream has no offset of its own and is told by
// stream and index.
bool SameEntry(const QPDFXRefEntry &a, const QPDFXRefEntry &b) {
    if (a.getType() != b.getType()) return false;
    if (a.getType() == 1) return a.getOffset() == b.getOffset();
    return a.getObjStreamNumber() == b.getObjStreamNumber() && a.getObjStreamIndex() == b.getObjStreamIndex();
}

std::string NameOf(QPDFObjGen og) { return "object " + std::to_string(og.getObj()) + " " + std::to_string(og.getGen()); }

// The parts objects play in one revision.
struct Roles {
    // A default QPDFObjGen, 0 0, stands for a part that is missing or is a direct object. No
    // object in use has number 0, so it matches nothing.
    QPDFObjGen catalog, acroForm, fieldList;
    std::map<QPDFObjGen, int> pages, contents, annotLists;
    std::map<QPDFObjGen, std::string> annotations, fields;
    std::set<QPDFObjGen> appearances, signatures, security;
};

void AddIfIndirect(QPDFObjectHandle object, std::set<QPDFObjGen> &to) {
    if (object.isIndirect()) to.insert(object.getObjGen());
}

// Every indirect object reachable from `object` through dictionaries and
// arrays (stream data is not read).
void Reach(QPDFObjectHandle object, std::set<QPDFObjGen> &to) {
    // The insertion doubles as the visited check: an object met before ends the walk, so
    // references that form a cycle cannot recurse forever.
    if (object.isIndirect() && !to.insert(object.getObjGen()).second) return;
    if (object.isStream()) object = object.getDict();
    if (object.isArray()) {
        for (QPDFObjectHandle item : object.getArrayAsVector()) Reach(item, to);
    } else if (object.isDictionary()) {
        for (auto &[key, value] : object.getDictAsMap()) Reach(value, to);
    }
}

// Walks the field tree depth first, building the full name on the way down: parent "form" and /T
// "sign" give "form.sign", and a kid without /T is recorded under its parent's name. A field
// already recorded is skipped, which also stops a loop in /Kids.
void CollectFields(QPDFObjectHandle field, const std::string &parent, Roles &roles) {
    if (!field.isDictionary() || roles.fields.count(field.getObjGen())) return;
    std::string name = parent;
    if (field.getKey("/T").isString()) name = (name.empty() ? "" : name + ".") + field.getKey("/T").getUTF8Value();
    if (field.isIndirect()) roles.fields[field.getObjGen()] = name;
    if (field.getKey("/V").isDictionary() && field.getKey("/V").isIndirect() &&
        field.getKey("/V").getKey("/Type").isNameAndEquals("/Sig"))
        roles.signatures.insert(field.getKey("/V").getObjGen());
    QPDFObjectHandle kids = field.getKey("/Kids");
    if (kids.isArray())
        for (QPDFObjectHandle kid : kids.getArrayAsVector()) CollectFields(kid, name, roles);
}

Roles RolesIn(QPDF &qpdf) {
    Roles roles;
    QPDFObjectHandle root = qpdf.getRoot();
    roles.catalog = root.getObjGen();
    int number = 0;
    for (QPDFObjectHandle page : qpdf.getAllPages()) {
        ++number;
        roles.pages[page.getObjGen()] = number;
        QPDFObjectHandle contents = page.getKey("/Contents");
        if (contents.isIndirect()) roles.contents[contents.getObjGen()] = number;
        if (contents.isArray())
            for (QPDFObjectHandle part : contents.getArrayAsVector())
                if (part.isIndirect()) roles.contents[part.getObjGen()] = number;
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (annots.isIndirect()) roles.annotLists[annots.getObjGen()] = number;
        if (!annots.isArray()) continue;
        for (QPDFObjectHandle annot : annots.getArrayAsVector()) {
            if (!annot.isDictionary() || !annot.isIndirect()) continue;
            const std::string subtype = annot.getKey("/Subtype").isName() ? annot.getKey("/Subtype").getName() : "";
            roles.annotations[annot.getObjGen()] = subtype + " on page " + std::to_string(number);
            QPDFObjectHandle appearance = annot.getKey("/AP");
            if (appearance.isDictionary())
                for (auto &[key, value] : appearance.getDictAsMap()) {
                    AddIfIndirect(value, roles.appearances);
                    // An entry of /AP is either one stream or a dictionary of streams by state,
                    // such as on and off for a check box; both levels are recorded.
                    if (value.isDictionary() && !value.isStream())
                        for (auto &[state, stream] : value.getDictAsMap()) AddIfIndirect(stream, roles.appearances);
                }
        }
    }
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (form.isIndirect()) roles.acroForm = form.getObjGen();
    if (form.isDictionary()) {
        QPDFObjectHandle list = form.getKey("/Fields");
        if (list.isIndirect()) roles.fieldList = list.getObjGen();
        if (list.isArray())
            for (QPDFObjectHandle field : list.getArrayAsVector()) CollectFields(field, "", roles);
    }
    QPDFObjectHandle security = root.getKey("/DSS");
    if (security.isDictionary()) Reach(security, roles.security);
    return roles;
}

// The keys whose values differ between two versions of a dictionary.
std::string ChangedKeys(QPDFObjectHandle before, QPDFObjectHandle after, const std::set<std::string> &allowed,
                        bool *onlyAllowed) {
    // A key removed in the newer version counts as well as one added: getKey gives null for a
    // missing key, which then differs from the other side's value.
    std::set<std::string> keys = after.getKeys();
    for (const std::string &key : before.getKeys()) keys.insert(key);
    std::string list;
    *onlyAllowed = true;
    for (const std::string &key : keys) {
        // References are compared as written, such as "12 0 R", without being followed. A change
        // inside the object referred to is therefore not a change of this dictionary; that object
        // is compared under its own cross-reference entry.
        if (before.getKey(key).unparse() == after.getKey(key).unparse()) continue;
        list += (list.empty() ? "" : " ") + key;
        if (!allowed.count(key)) *onlyAllowed = false;
    }
    return list;
}

// Non-stream objects written again without a change are not changes.
bool Unchanged(QPDFObjectHandle before, QPDFObjectHandle after) {
    // A stream counts as changed once its entry differs, since its data is not compared. The text
    // libqpdf gives for a stream is just its reference, which would be equal on both sides.
    if (before.isStream() || after.isStream()) return false;
    return before.unparseResolved() == after.unparseResolved();
}

// The first branch that matches names the object, so their order is a precedence: a widget that is
// both a form field and an annotation is called a form field. `allowed` starts true and stays so
// in the branches that do not set it.
ObjectChange Describe(QPDFObjGen og, bool added, QPDF &older, QPDF &newer, const Roles &roles) {
    ObjectChange change{og, "", true};
    const std::string verb = added ? " added" : " changed";
    QPDFObjectHandle object = newer.getObject(og);
    QPDFObjectHandle dictionary = object.isStream() ? object.getDict() : object;
    auto at = [](const auto &map, QPDFObjGen key) { return map.find(key); };
    if (og == roles.catalog) {
        bool onlyAllowed = false;
        // Changes to /AcroForm and /Pages, for example, give "document catalog changed (/AcroForm
        // /Pages)", and /Pages, being outside the allowed set, makes the whole change not allowed.
        const std::string keys = ChangedKeys(older.getObject(og), object, {"/AcroForm", "/DSS", "/Perms"}, &onlyAllowed);
        change.description = "document catalog" + verb + (keys.empty() ? "" : " (" + keys + ")");
        change.allowed = added ? false : onlyAllowed;
    } else if (auto page = at(roles.pages, og); page != roles.pages.end()) {
        bool onlyAllowed = false;
        // A page that was already there may change only its /Annots, which can gain an entry when
        // a signature widget is placed on it. An added page is not allowed.
        const std::string keys = added ? "" : ChangedKeys(older.getObject(og), object, {"/Annots"}, &onlyAllowed);
        change.description = "page " + std::to_string(page->second) + verb + (keys.empty() ? "" : " (" + keys + ")");
        change.allowed = !added && onlyAllowed;
    } else if (auto content = at(roles.contents, og); content != roles.contents.end()) {
        change.description = "content of page " + std::to_string(content->second) + verb;
        change.allowed = false;
    } else if (auto list = at(roles.annotLists, og); list != roles.annotLists.end()) {
        change.description = "annotation list of page " + std::to_string(list->second) + verb;
    } else if (auto field = at(roles.fields, og); field != roles.fields.end()) {
        change.description = "form field \"" + field->second + "\"" + verb;
    } else if (auto annot = at(roles.annotations, og); annot != roles.annotations.end()) {
        change.description = "annotation " + annot->second + verb;
    } else if (og == roles.acroForm || og == roles.fieldList) {
        change.description = "form field list" + verb;
    } else if (roles.signatures.count(og)) {
        change.description = "signature dictionary" + verb;
    } else if (roles.appearances.count(og)) {
        change.description = "annotation appearance" + verb;
    } else if (roles.security.count(og)) {
        change.description = "document security data" + verb;
    } else {
        const std::string type = dictionary.isDictionary() && dictionary.getKey("/Type").isName()
                                     ? " (" + dictionary.getKey("/Type").getName() + ")"
                                     : "";
        change.description = NameOf(og) + type + verb;
        change.allowed = false;
    }
    return change;
}

// Objects that only carry other objects or the cross-reference itself.
bool IsContainer(QPDF &qpdf, QPDFObjGen og) {
    // Objects inside an object stream have entries of their own and are compared through those, so
    // reporting the stream as well would count them twice.
    QPDFObjectHandle object = qpdf.getObject(og);
    if (!object.isStream()) return false;
    QPDFObjectHandle type = object.getDict().getKey("/Type");
    return type.isNameAndEquals("/XRef") || type.isNameAndEquals("/ObjStm");
}

// Entries are compared first, and the text of objects only where an entry differs. Roles come from
// the newer revision, so an object that is gone from it can be named only by its number.
RevisionChanges Compare(QPDF &older, QPDF &newer) {
    RevisionChanges result;
    const std::map<QPDFObjGen, QPDFXRefEntry> before = older.getXRefTable();
    const std::map<QPDFObjGen, QPDFXRefEntry> after = newer.getXRefTable();
    const Roles roles = RolesIn(newer);
    for (const auto &[og, entry] : after) {
        auto old = before.find(og);
        const bool added = old == before.end();
        if (!added && SameEntry(old->second, entry)) continue;
        if (IsContainer(newer, og)) continue;
        if (!added && Unchanged(older.getObject(og), newer.getObject(og))) continue;
        result.changes.push_back(Describe(og, added, older, newer, roles));
    }
    // An object missing from the newer table is a change that is not allowed. IsContainer asks
    // `older`, the revision that still has the object.
    for (const auto &[og, entry] : before)
        if (!after.count(og) && !IsContainer(older, og))
            result.changes.push_back({og, NameOf(og) + " removed", false});
    return result;
}

}  // namespace

// Compares neighbours in turn: with three revisions, asking for 1 compares 1 with 2, then 2 with
// 3. The last revision gives an empty list, as do 0 and a number past the end.
std::vector<RevisionChanges> Document::ChangesAfter(std::size_t revision) {
    std::vector<RevisionChanges> all;
    if (revision == 0 || revision > revisions_.size()) return all;
    try {
        std::unique_ptr<QPDF> older = OpenPrefix(path_, revisions_[revision - 1].end);
        for (std::size_t next = revision; next < revisions_.size(); ++next) {
            std::unique_ptr<QPDF> newer = OpenPrefix(path_, revisions_[next].end);
            RevisionChanges changes = Compare(*older, *newer);
            // `next` is an index from 0 while revisions count from 1, so index 1 is revision 2. If
            // it ends at 48200 and the one before at 45000, it appends 3200 bytes.
            changes.revision = next + 1;
            changes.bytes = revisions_[next].end - revisions_[next - 1].end;
            all.push_back(std::move(changes));
            // The newer revision becomes the older side of the next comparison, so each one is
            // opened once.
            older = std::move(newer);
        }
    } catch (const QPDFExc &e) {
        throw PdfError(e.what());
    }
    return all;
}

}  // namespace korvane::pdf
