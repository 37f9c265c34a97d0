// The part each object plays in one revision of a document: page, page
// content, form field, annotation, signature, validation data. What a later
// revision may do with an object depends on the part it played in the
// revision a signature covers, never on what the later revision calls it.
//
// The parts are found by a walk in fixed steps (the page tree, each page's
// content, each node's inherited attributes, the form, each page's
// annotations, the rest). An object reached along several paths plays the
// strictest part of them all (a stream both drawn by a page and listed as
// validation data is page content), whatever step reached it first; a
// reference to a number that no object has takes the part of the object
// that makes it, so that whatever a later revision writes there plays that
// part. Each step records what it read, so that after a later revision
// changes a few objects only the steps that read one of them are walked
// again: the result is the one a walk of the whole revision gives, at the
// cost of what changed.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "role.h"

namespace korvane::pdf {

// How strict a part is: an object reached along several paths plays the
// strictest one. Parts a page draws or that act on the document rank
// highest; then the form's own lists, the document information,
// annotations, form fields, signature fields and validation data.
int Strictness(Role role);

// Whether a signature field's value holds a signature, good or bad: any
// value but a placeholder whose /Contents is all zeros. A value that only
// looks signed is a signature that must verify.
bool HoldsSignature(QPDFObjectHandle value);

// Whether two values are written alike (their unparse texts are equal),
// found without writing them: references by number, arrays and
// dictionaries item by item. `asObjects` compares two objects' values
// rather than the references to them.
bool SameAsWritten(QPDFObjectHandle a, QPDFObjectHandle b, bool asObjects = false);

struct ObjectRole {
    Role role;
    std::string what;   // "page 1", "form field \"Name\"", "annotation /Text on page 1"
    std::string field;  // the fully qualified field name, for fields and their parts
};

// How one object differs between two revisions, as far as a walk can tell.
struct ChangedObject {
    QPDFObjGen object;
    // Added, removed, or not a dictionary (or stream) on both sides: every
    // reader of it may read something else now.
    bool whole = false;
    std::vector<std::string> keys;  // otherwise the dictionary keys whose values differ
};

struct ObjGenHash {
    std::size_t operator()(QPDFObjGen og) const {
        return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(og.getObj()) << 20) ^
                                          static_cast<std::uint64_t>(og.getGen()));
    }
};

// Who refers to which object in one revision, read from its objects' bytes:
// every reference libqpdf would read in them, and perhaps a few more (it is
// only ever used to find all that may lead to an object).
class ReferenceIndex {
public:
    struct Referrer {
        QPDFObjGen object;
        bool underParent = false;  // written under a /Parent key
    };
    // From the objects `entries` places in the first `end` bytes of the
    // file; null when one is not read here as libqpdf reads it (an object in
    // an object stream, a header that names another object, a word or a
    // nesting libqpdf would repair).
    static std::optional<ReferenceIndex> FromBytes(const std::string &path, std::int64_t end, std::int64_t headerOffset,
                                                   const std::map<QPDFObjGen, QPDFXRefEntry> &entries);
    // The same from where each object starts in the file, in any order.
    static std::optional<ReferenceIndex> FromBytes(const std::string &path, std::int64_t end,
                                                   std::vector<std::pair<std::int64_t, QPDFObjGen>> placed);
    // Where `entries` place their objects in the file; null when one is in
    // an object stream or outside the first `end` bytes.
    static std::optional<std::vector<std::pair<std::int64_t, QPDFObjGen>>> Placed(
        const std::map<QPDFObjGen, QPDFXRefEntry> &entries, std::int64_t end, std::int64_t headerOffset);
    // The objects whose bytes refer to `object`.
    std::vector<Referrer> ReferrersOf(QPDFObjGen object) const;

    // One reference, `from` to `to`.
    struct Edge {
        std::int32_t to, from;
        std::uint16_t toGen, fromGen;
        bool underParent;
    };

    // What the page tree's walk reads of a dictionary with a /Type or /Kids:
    // whether /Type is /Page, and its /Kids when written as an array of
    // references. `plain` is false when either is written otherwise (twice,
    // as a reference, a name with escapes, kids that are not references).
    struct TreeEntry {
        bool plain = true;
        bool page = false;
        bool kidsArray = false;
        std::uint32_t kidsFrom = 0, kidsCount = 0;
    };
    const TreeEntry *TreeEntryOf(QPDFObjGen object) const;
    QPDFObjGen Kid(const TreeEntry &entry, std::uint32_t i) const { return kids_[entry.kidsFrom + i]; }

private:
    std::vector<Edge> edges_;  // by `to`
    std::unordered_map<QPDFObjGen, TreeEntry, ObjGenHash> tree_;
    std::vector<QPDFObjGen> kids_;
};

// The objects whose parts a walk must find exactly, and who refers to whom
// in the revision it starts from: a walk in focus takes only the steps and
// objects that may lead to them.
struct RolesFocus {
    ReferenceIndex index;
    std::set<QPDFObjGen> targets;
};

// Thrown by Find for an object a walk in focus did not find exactly.
struct OutOfFocus {
    QPDFObjGen object;
};

class RevisionRoles {
public:
    // PdfError when the page or field tree is too deep.
    explicit RevisionRoles(QPDF &qpdf);
    // In focus: Find answers for the focus's targets, whatever may lead to
    // them, the catalog and the page tree, as the whole walk would, and
    // throws OutOfFocus for any other object. `focus` outlives the roles.
    RevisionRoles(QPDF &qpdf, const RolesFocus *focus);
    bool focused() const { return focus_ != nullptr; }

    QPDFObjGen catalog() const { return catalog_; }
    // Null when the revision does not use the object.
    const ObjectRole *Find(QPDFObjGen og) const;
    std::size_t size() const { return taken_ ? takenSize_ : roles_.size(); }

    // The parts alone, without what is needed to follow later revisions.
    // The snapshots of one walk share the parts they have in common: each
    // costs what changed since the one before, not the whole revision again.
    RevisionRoles Snapshot() const;

    // Follows `qpdf` after the objects in `changes` changed in it (the same
    // document, or one that reads as it did except for them).
    void Update(QPDF &qpdf, const std::vector<ChangedObject> &changes);

    // Which keys of an object a step reads.
    struct KeyFilter {
        enum class Kind { kPresence, kAll, kExcept, kOnly } kind;
        std::vector<const char *> keys;
        bool Affected(const ChangedObject &change) const;
    };

private:
    RevisionRoles() = default;
    struct Contribution {
        ObjectRole role;
        std::uint32_t step;      // the step that gave the part
        bool inherited = false;  // role.field is another part's
    };
    // The strictest part any step gave (the earliest among equals), and the
    // parts other steps gave, kept so that walking a step again can take its
    // own part back.
    struct Entry {
        Contribution best;
        std::vector<Contribution> others;
        // The best part names the field of the strictest part that names one.
        void SettleField();
    };
    struct Visit {
        QPDFObjGen object;
        const KeyFilter *filter;
    };
    struct Step {
        std::vector<Visit> visits;
        std::vector<std::pair<QPDFObjGen, Role>> assigned;
        // An annotation step's list as it read it: the list's object (none
        // when written in the page) and each item as written.
        QPDFObjGen list;
        struct Listed {
            bool reference = false;
            QPDFObjGen object;   // a reference's
            std::string direct;  // any other item's text
        };
        std::vector<Listed> listed;
        // The list is one an earlier page's step reads: it gives nothing more here.
        bool sharedList = false;
    };
    struct Reader {
        std::uint32_t step;
        const KeyFilter *filter;
    };

    void Build(QPDF &qpdf);
    // Walks step `n` again; the objects whose having a part changed go to `moved`.
    void Rerun(QPDF &qpdf, std::uint32_t n, std::vector<QPDFObjGen> &moved);
    void RunStep(QPDF &qpdf, std::uint32_t n);

    void ReadCatalog(QPDF &qpdf);
    void ReadPageTree(QPDF &qpdf);
    void ReadPageContent(QPDF &qpdf, std::size_t page);
    void ReadInheritedResources(QPDF &qpdf, std::size_t node);
    void ReadForm(QPDF &qpdf);
    // From item `from` on: a list that only grew at its end is read on
    // from where the step stopped.
    void ReadAnnotations(QPDF &qpdf, std::size_t page, std::size_t from = 0);
    // Whether step `n` reads annotations, and its page.
    bool IsAnnotationStep(std::uint32_t n, std::size_t &page) const;
    // Reads on an annotation step whose list only grew; false when it did not.
    bool ReadOn(QPDF &qpdf, std::uint32_t n, std::vector<QPDFObjGen> &moved);
    void ReadTheRest(QPDF &qpdf);
    QPDFObjectHandle PageAt(QPDF &qpdf, std::size_t page);
    QPDFObjectHandle NodeAt(QPDF &qpdf, std::size_t node);

    // Records that the current step read `object` (when it is indirect) through `filter`.
    QPDFObjectHandle Seen(QPDFObjectHandle object, const KeyFilter &filter);
    QPDFObjectHandle SeenKey(QPDFObjectHandle holder, const char *key);
    bool Present(QPDFObjGen og) const;
    // Whether a step up to this one gave the object a part at least as strict as `role`.
    bool HasPartAsStrict(QPDFObjGen og, Role role) const;
    // Takes back the part step `n` gave the object.
    void Withdraw(QPDFObjGen og, std::uint32_t n);
    // The fully qualified name of the field a widget belongs to, through /Parent.
    std::string FieldNameOf(QPDFObjectHandle widget);
    // A page's ancestors outside the page tree, whose inherited attributes
    // (resources, boxes, rotation) readers take through /Parent.
    void ReadOffTreeAncestors(QPDFObjectHandle page, const std::string &name);
    void Assign(QPDFObjGen og, Role role, const std::string &what, const std::string &field = {});
    // Every indirect object reachable from `from` that has no part yet takes
    // `role`; keys named in `skip` are not followed, nor objects that already
    // have a part.
    void Reach(QPDFObjectHandle from, Role role, const std::string &what, const std::string &field,
               const KeyFilter &skip);
    void ReadFields(QPDFObjectHandle form);
    void ReachActions(QPDFObjectHandle node, const std::string &what);

    QPDFObjGen catalog_;
    std::vector<QPDFObjGen> pages_, nodes_;
    std::unordered_set<QPDFObjGen, ObjGenHash> nodeSet_;
    // Pages and nodes written inside their parents, by their place.
    std::map<std::size_t, QPDFObjectHandle> directPages_, directNodes_;
    std::unordered_map<QPDFObjGen, Entry, ObjGenHash> roles_;
    std::vector<Step> steps_;
    std::unordered_map<QPDFObjGen, std::vector<Reader>, ObjGenHash> readers_;
    // The annotation steps that read each list (an object of its own).
    std::unordered_map<QPDFObjGen, std::set<std::uint32_t>, ObjGenHash> listSteps_;
    void SetList(std::uint32_t n, QPDFObjGen list);
    std::uint32_t current_ = 0;

    // In focus: every object that may lead to a target, found backwards
    // through the index. What a later revision writes is a target too, as
    // the index knows only what it referred to before.
    const RolesFocus *focus_ = nullptr;
    std::unordered_set<QPDFObjGen, ObjGenHash> within_;
    std::set<QPDFObjGen> written_;
    void Focus();
    bool Within(QPDFObjGen og) const { return !focus_ || within_.count(og) > 0; }
    bool StepWithin(std::uint32_t n) const;
    // The page tree's walk from the index (and what later revisions wrote,
    // from `qpdf`); false when an object it reads is not plain there.
    bool WalkTreeFromIndex(QPDF &qpdf, std::vector<QPDFObjGen> &pages, std::vector<QPDFObjGen> &nodes) const;
    // In focus only the steps taken are kept, and nothing to follow changes by.
    std::uint32_t stepCount_ = 0;
    std::unordered_map<std::uint32_t, Step> takenSteps_;
    Step &StepAt(std::uint32_t n) { return focus_ ? takenSteps_[n] : steps_[n]; }
    // The parts of pages and nodes outside the focus, given as asked.
    mutable std::unordered_map<QPDFObjGen, ObjectRole, ObjGenHash> treeParts_;
    mutable std::vector<std::pair<QPDFObjGen, std::uint32_t>> pageOrder_;

    // Each object's parts as the snapshots of a walk took them, in order:
    // the snapshot that first took a part (null: none from then on), and it.
    struct History {
        std::unordered_map<QPDFObjGen, std::vector<std::pair<std::uint32_t, std::shared_ptr<const ObjectRole>>>,
                           ObjGenHash>
            parts;
        std::uint32_t snapshots = 0;
    };
    mutable std::shared_ptr<History> history_;  // a walk's, from its first snapshot
    std::shared_ptr<const History> taken_;      // a snapshot's: the parts it reads
    std::uint32_t snapshot_ = 0;                // which of them it is
    std::size_t takenSize_ = 0;
};

}  // namespace korvane::pdf
