// What later revisions change, judged per signature: each revision after the
// one a signature covers is compared object by object with the revision
// before it, and each new, rewritten or removed object is graded by the part
// it played in the signed revision (an object that revision did not use is
// graded by the part it plays now). The rules of what each part may undergo
// are the tables below.
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "pdf_document.h"
#include "revision_roles.h"

namespace korvane::pdf {
namespace {

using Level = ModificationLevel;

Level Max(Level a, Level b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

bool SameEntry(const QPDFXRefEntry &a, const QPDFXRefEntry &b) {
    if (a.getType() != b.getType()) return false;
    if (a.getType() == 1) return a.getOffset() == b.getOffset();
    return a.getObjStreamNumber() == b.getObjStreamNumber() && a.getObjStreamIndex() == b.getObjStreamIndex();
}

std::string NameOf(QPDFObjGen og) { return "object " + std::to_string(og.getObj()) + " " + std::to_string(og.getGen()); }

QPDFObjectHandle DictOf(QPDFObjectHandle object) { return object.isStream() ? object.getDict() : object; }

QPDFObjectHandle Key(QPDFObjectHandle object, const std::string &key) {
    object = DictOf(object);
    return object.isDictionary() ? object.getKey(key) : QPDFObjectHandle::newNull();
}

// The keys whose values differ between two versions of a dictionary, each
// compared as written (references by number).
std::vector<std::string> ChangedKeys(QPDFObjectHandle before, QPDFObjectHandle after) {
    before = DictOf(before);
    after = DictOf(after);
    std::set<std::string> keys;
    if (after.isDictionary()) keys = after.getKeys();
    if (before.isDictionary())
        for (const std::string &key : before.getKeys()) keys.insert(key);
    std::vector<std::string> changed;
    for (const std::string &key : keys)
        if (Key(before, key).unparse() != Key(after, key).unparse()) changed.push_back(key);
    return changed;
}

std::string Joined(const std::vector<std::string> &keys) {
    std::string text;
    for (const std::string &key : keys) text += (text.empty() ? "" : " ") + key;
    return text;
}

constexpr std::size_t kLargestComparedStream = 8u << 20;

// Objects written again without a change are not changes.
bool Unchanged(QPDFObjectHandle before, QPDFObjectHandle after) {
    if (before.isStream() != after.isStream()) return false;
    // Compared as written: references inside by number, not followed.
    if (!before.isStream()) return before.shallowCopy().unparse() == after.shallowCopy().unparse();
    if (before.getDict().unparse() != after.getDict().unparse()) return false;
    const std::optional<long long> length = Key(before, "/Length").isInteger()
                                                ? std::optional<long long>(Key(before, "/Length").getIntValue())
                                                : std::nullopt;
    if (!length || *length < 0 || static_cast<std::size_t>(*length) > kLargestComparedStream) return false;
    // Each call reads the stream from the file again: once per side.
    const std::shared_ptr<Buffer> was = before.getRawStreamData(), is = after.getRawStreamData();
    return was->getSize() == is->getSize() &&
           std::equal(was->getBuffer(), was->getBuffer() + was->getSize(), is->getBuffer());
}

// A widget a reader draws: an appearance, a box with an area, and neither
// the hidden nor the no-view flag.
bool Drawn(QPDFObjectHandle widget) {
    widget = DictOf(widget);
    if (!widget.isDictionary() || !Key(widget, "/AP").isDictionary()) return false;
    QPDFObjectHandle rect = widget.getKey("/Rect");
    if (!rect.isArray() || rect.getArrayNItems() != 4) return false;
    double corner[4];
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle n = rect.getArrayItem(i);
        if (!n.isNumber()) return false;
        corner[i] = n.getNumericValue();
    }
    if (corner[0] == corner[2] || corner[1] == corner[3]) return false;
    const long long flags = widget.getKey("/F").isInteger() ? widget.getKey("/F").getIntValue() : 0;
    constexpr long long kHidden = 2, kNoView = 32;
    return (flags & (kHidden | kNoView)) == 0;
}

bool HasType(QPDFObjectHandle object, const char *type) {
    return object.isStream() && object.getDict().getKey("/Type").isNameAndEquals(type);
}

// The roles of each later revision, walked on one document kept in step with
// the revisions: a revision's new and rewritten objects are written into it
// again from their text (their references then resolve in it), so what it
// has read once is not read again, and every reference resolves to the
// object as that revision has it, as in the revision's own document. A
// revision that names another catalog or information dictionary, or an
// object that cannot be written again, drops it; it is opened again at the
// revision that next asks.
class SteppedRoles {
public:
    SteppedRoles(const std::string &path, const std::vector<Revision> &revisions)
        : path_(path), revisions_(revisions) {}

    // Follows revision `next` from the one before it.
    void Follow(std::size_t next, QPDF &newer, const std::map<QPDFObjGen, QPDFXRefEntry> &before,
                const std::map<QPDFObjGen, QPDFXRefEntry> &after) {
        roles_.reset();
        if (!document_ || at_ + 1 != next || !SameTrailerNames(document_->getTrailer(), newer.getTrailer())) {
            document_.reset();
            return;
        }
        for (const auto &[og, entry] : after) {
            const auto old = before.find(og);
            if (old != before.end() && SameEntry(old->second, entry)) continue;
            if (!Rewrite(og, newer.getObject(og))) {
                document_.reset();
                return;
            }
        }
        for (const auto &[og, entry] : before)
            if (!after.count(og)) document_->replaceObject(og, QPDFObjectHandle::newNull());
        at_ = next;
    }

    const RevisionRoles &RolesAt(std::size_t n) {
        if (roles_ && rolesAt_ == n) return *roles_;
        roles_.reset();
        if (!document_ || at_ != n) {
            document_ = OpenPrefix(path_, revisions_.at(n - 1).end);
            at_ = n;
        }
        roles_.emplace(*document_);
        rolesAt_ = n;
        return *roles_;
    }

private:
    static bool SameTrailerNames(QPDFObjectHandle was, QPDFObjectHandle is) {
        return was.getKey("/Root").unparse() == is.getKey("/Root").unparse() &&
               was.getKey("/Info").unparse() == is.getKey("/Info").unparse();
    }

    // A stream is written as its dictionary alone: the walk reads no data.
    bool Rewrite(QPDFObjGen og, QPDFObjectHandle object) {
        try {
            if (!object.isStream()) {
                document_->replaceObject(og, QPDFObjectHandle::parse(document_.get(), object.unparseResolved()));
                return true;
            }
            QPDFObjectHandle stream = QPDFObjectHandle::newStream(document_.get());
            stream.replaceDict(QPDFObjectHandle::parse(document_.get(), object.getDict().unparseResolved()));
            // Made under a number of its own, then swapped into place; that
            // number is left as no object, as it is in the revision.
            const QPDFObjGen made = stream.getObjGen();
            document_->replaceObject(og, QPDFObjectHandle::newNull());
            document_->swapObjects(og, made);
            document_->replaceObject(made, QPDFObjectHandle::newNull());
            return true;
        } catch (const std::exception &) {
            return false;  // read from the revision's own document instead
        }
    }

    const std::string &path_;
    const std::vector<Revision> &revisions_;
    std::unique_ptr<QPDF> document_;
    std::size_t at_ = 0;  // the revision document_ stands for
    std::optional<RevisionRoles> roles_;
    std::size_t rolesAt_ = 0;
};

// The roles of the newer revision of a pair, found only when an object the
// signed revision did not use asks for one: walking a revision reads every
// object it reaches.
class NewerRoles {
public:
    NewerRoles(SteppedRoles &stepped, std::size_t revision) : stepped_(stepped), revision_(revision) {}
    const RevisionRoles &Get() { return stepped_.RolesAt(revision_); }

private:
    SteppedRoles &stepped_;
    std::size_t revision_;
};

// Two consecutive revisions, and what every signature before them shares.
struct RevisionPair {
    QPDF &older, &newer;
    std::map<QPDFObjGen, QPDFXRefEntry> before, after;
    NewerRoles now;
    RevisionPair(QPDF &o, QPDF &n, SteppedRoles &stepped, std::size_t revision)
        : older(o), newer(n), before(o.getXRefTable()), after(n.getXRefTable()), now(stepped, revision) {
        stepped.Follow(revision, newer, before, after);
    }
};

// One revision compared with the one before it, for one signature.
class Judge {
public:
    Judge(RevisionPair &pair, const RevisionRoles &base, const std::map<QPDFObjGen, QPDFXRefEntry> &baseXref,
          const SignatureField &signature)
        : older_(pair.older), newer_(pair.newer), before_(pair.before), after_(pair.after), base_(base),
          baseXref_(baseXref), now_(pair.now), signature_(signature) {}

    // The changes of the last Compare that draw an unsigned signature field:
    // indexes into its changes, judged against the last revision once known.
    const std::vector<std::size_t> &DrawnUnsigned() const { return drawnUnsigned_; }

    RevisionChanges Compare() {
        RevisionChanges result;
        const std::map<QPDFObjGen, QPDFXRefEntry> &before = before_, &after = after_;
        for (const auto &[og, entry] : after) {
            const auto old = before.find(og);
            const bool added = old == before.end();
            if (!added && SameEntry(old->second, entry)) continue;
            QPDFObjectHandle object = newer_.getObject(og);
            if (HasType(object, "/XRef")) continue;
            if (!added && Unchanged(older_.getObject(og), object)) continue;
            if (HasType(object, "/ObjStm")) {
                // A new object stream only carries objects, judged one by one;
                // one rewritten would change what its old entries resolve to.
                if (added) continue;
                result.changes.push_back({og, "object stream " + NameOf(og) + " rewritten", Level::kOther, {}});
                continue;
            }
            ObjectChange change = added ? Added(og) : Changed(og);
            if (DrawsUnsignedField(og, object, change)) drawnUnsigned_.push_back(result.changes.size());
            result.changes.push_back(std::move(change));
        }
        for (const auto &[og, entry] : before)
            if (!after.count(og) && !HasType(older_.getObject(og), "/XRef")) result.changes.push_back(Removed(og));
        CompareTrailers(result);
        return result;
    }

private:
    // The part an object played in the signed revision, or, when that
    // revision did not use it, the part it plays now.
    const ObjectRole *BaseRole(QPDFObjGen og) const {
        return baseXref_.count(og) ? base_.Find(og) : nullptr;
    }

    // An unsigned signature field's widget that a reader draws, or its
    // appearance, graded as a signature's part: it is an overlay unless
    // someone signs the field (see MarkDrawnUnsigned).
    bool DrawsUnsignedField(QPDFObjGen og, QPDFObjectHandle object, const ObjectChange &change) {
        if (change.level != Level::kSignatures) return false;
        const ObjectRole *role = BaseRole(og);
        if (!role) role = now_.Get().Find(og);
        if (!role) return false;
        return (role->role == Role::kSignatureField && Drawn(object)) || role->role == Role::kSignatureAppearance;
    }

    ObjectChange Added(QPDFObjGen og) const {
        const ObjectRole *role = now_.Get().Find(og);
        if (!role) return {og, NameOf(og) + " added, used by nothing", Level::kSignatures, {}};
        return {og, role->what + " added", NewObjectLevel(role->role), {}};
    }

    static Level NewObjectLevel(Role role) {
        switch (role) {
        case Role::kSignature:
        case Role::kSignatureField:
        case Role::kSignedField:
        case Role::kSignatureAppearance:
        case Role::kValidationData:
        case Role::kForm:
        case Role::kFieldList: return Level::kSignatures;
        case Role::kFieldValue:
        case Role::kFieldAppearance:
        case Role::kFormResources: return Level::kFormFilling;
        case Role::kAnnotation:
        case Role::kAnnotationPart:
        case Role::kAnnotationList: return Level::kAnnotations;
        case Role::kInformation: return Level::kSignatures;
        default: return Level::kOther;
        }
    }

    ObjectChange Changed(QPDFObjGen og) const {
        const ObjectRole *role = BaseRole(og);
        if (!role) {
            ObjectChange change = Added(og);
            const std::size_t at = change.description.rfind(" added");
            change.description.replace(at, 6, " changed");
            return change;
        }
        QPDFObjectHandle before = older_.getObject(og), after = newer_.getObject(og);
        ObjectChange change{og, role->what + " changed", Level::kOther, {}};
        const std::vector<std::string> keys = ChangedKeys(before, after);
        if (!keys.empty() && (DictOf(before).isDictionary() || DictOf(after).isDictionary()))
            change.description += " (" + Joined(keys) + ")";
        switch (role->role) {
        case Role::kCatalog: change.level = CatalogLevel(before, after, keys); break;
        case Role::kPage:
            change.level = Level::kNone;
            for (const std::string &key : keys)
                change.level = key == "/Annots"
                                   ? Max(change.level, ItemsLevel(Key(before, key), Key(after, key), true))
                                   : Level::kOther;
            break;
        case Role::kAnnotationList: change.level = ItemsLevel(before, after, true); break;
        case Role::kForm: change.level = FormLevel(before, after); break;
        case Role::kFieldList: change.level = ItemsLevel(before, after, false); break;
        case Role::kField:
            change.level = KeysLevel(keys, {"/V", "/AS", "/AP", "/RV", "/MK"}, Level::kFormFilling);
            Lock(*role, change);
            break;
        case Role::kFieldValue:
        case Role::kFieldAppearance:
            change.level = Level::kFormFilling;
            Lock(*role, change);
            break;
        case Role::kFormResources: change.level = Level::kFormFilling; break;
        case Role::kSignatureField: change.level = KeysLevel(keys, {"/V", "/AP", "/AS"}, Level::kSignatures); break;
        case Role::kSignatureAppearance:
        case Role::kValidationData: change.level = Level::kSignatures; break;
        case Role::kAnnotation:
        case Role::kAnnotationPart: change.level = Level::kAnnotations; break;
        // Signers update the information dictionary and the metadata stream
        // (dates, producer) as they sign; neither is drawn on a page.
        case Role::kInformation: change.level = Level::kSignatures; break;
        default: change.level = Level::kOther;  // pages' content, the page tree, signatures, the rest
        }
        return change;
    }

    ObjectChange Removed(QPDFObjGen og) const {
        const ObjectRole *role = BaseRole(og);
        if (!role) return {og, NameOf(og) + " removed", Level::kSignatures, {}};
        const bool annotation = role->role == Role::kAnnotation || role->role == Role::kAnnotationPart;
        return {og, role->what + " removed", annotation ? Level::kAnnotations : Level::kOther, {}};
    }

    void Lock(const ObjectRole &role, ObjectChange &change) const {
        if (!role.field.empty() && signature_.lock.Locks(role.field)) change.lockedField = role.field;
    }

    // `allowedLevel` when every changed key is one of `allowed`, else other.
    static Level KeysLevel(const std::vector<std::string> &keys, std::initializer_list<const char *> allowed,
                           Level allowedLevel) {
        for (const std::string &key : keys)
            if (std::none_of(allowed.begin(), allowed.end(), [&](const char *a) { return key == a; }))
                return Level::kOther;
        return keys.empty() ? Level::kNone : allowedLevel;
    }

    Level CatalogLevel(QPDFObjectHandle before, QPDFObjectHandle after, const std::vector<std::string> &keys) const {
        Level level = Level::kNone;
        for (const std::string &key : keys) {
            if (key == "/DSS" || key == "/Metadata") {
                level = Max(level, Level::kSignatures);
            } else if (key == "/AcroForm") {
                QPDFObjectHandle was = Key(before, key), is = Key(after, key);
                if (was.isNull()) level = Max(level, Level::kSignatures);  // a form for a first signature field
                else if (!was.isIndirect() && !is.isIndirect()) level = Max(level, FormLevel(was, is));
                else level = Level::kOther;
            } else {
                level = Level::kOther;
            }
        }
        return level;
    }

    Level FormLevel(QPDFObjectHandle before, QPDFObjectHandle after) const {
        Level level = Level::kNone;
        for (const std::string &key : ChangedKeys(before, after)) {
            if (key == "/Fields") level = Max(level, ItemsLevel(Key(before, key), Key(after, key), false));
            else if (key == "/SigFlags") level = Max(level, Level::kSignatures);
            else if (key == "/NeedAppearances" || key == "/DA" || key == "/DR")
                // Default resources and appearance given for a first field's
                // appearance (signers add them); changed ones restyle fields.
                level = Max(level, Key(before, key).isNull() ? Level::kSignatures : Level::kFormFilling);
            else level = Level::kOther;
        }
        return level;
    }

    // A list of annotations or of fields: what may be added or removed.
    Level ItemsLevel(QPDFObjectHandle before, QPDFObjectHandle after, bool annotations) const {
        std::vector<QPDFObjGen> was, is;
        std::string directBefore, directAfter;
        auto collect = [](QPDFObjectHandle list, std::vector<QPDFObjGen> &refs, std::string &direct) {
            if (!list.isArray()) return;
            for (int i = 0; i < list.getArrayNItems(); ++i) {
                QPDFObjectHandle item = list.getArrayItem(i);
                if (item.isIndirect()) refs.push_back(item.getObjGen());
                else direct += item.unparse();
            }
        };
        collect(before, was, directBefore);
        collect(after, is, directAfter);
        if (directBefore != directAfter) return Level::kOther;
        Level level = Level::kNone;
        for (QPDFObjGen og : is) {
            if (std::find(was.begin(), was.end(), og) != was.end()) continue;
            const ObjectRole *role = BaseRole(og);
            if (!role) role = now_.Get().Find(og);
            const Role r = role ? role->role : Role::kDocumentPart;
            if (r == Role::kSignatureField || r == Role::kSignedField) level = Max(level, Level::kSignatures);
            else if (annotations && r == Role::kAnnotation) level = Max(level, Level::kAnnotations);
            else level = Level::kOther;
        }
        for (QPDFObjGen og : was) {
            if (std::find(is.begin(), is.end(), og) != is.end()) continue;
            const ObjectRole *role = BaseRole(og);
            level = annotations && role && role->role == Role::kAnnotation ? Max(level, Level::kAnnotations)
                                                                           : Level::kOther;
        }
        if (level == Level::kNone && was != is) level = annotations ? Level::kAnnotations : Level::kSignatures;
        return level;
    }

    void CompareTrailers(RevisionChanges &result) const {
        QPDFObjectHandle before = older_.getTrailer(), after = newer_.getTrailer();
        if (after.getKey("/Root").getObjGen() != base_.catalog())
            result.changes.push_back({{}, "the trailer's /Root names another catalog", Level::kOther, {}});
        if (before.getKey("/Encrypt").unparse() != after.getKey("/Encrypt").unparse())
            result.changes.push_back({{}, "the trailer's /Encrypt changed", Level::kOther, {}});
        if (before.getKey("/Info").unparse() != after.getKey("/Info").unparse())
            result.changes.push_back({{}, "the trailer's /Info names another dictionary", Level::kSignatures, {}});
        QPDFObjectHandle idBefore = before.getKey("/ID"), idAfter = after.getKey("/ID");
        if (idBefore.isArray() && idBefore.getArrayNItems() > 0 && idAfter.isArray() && idAfter.getArrayNItems() > 0 &&
            idAfter.getArrayItem(0).unparse() != idBefore.getArrayItem(0).unparse())
            result.changes.push_back({{}, "the trailer's permanent /ID changed", Level::kOther, {}});
    }

    QPDF &older_, &newer_;
    const std::map<QPDFObjGen, QPDFXRefEntry> &before_, &after_;
    const RevisionRoles &base_;
    const std::map<QPDFObjGen, QPDFXRefEntry> &baseXref_;
    NewerRoles &now_;
    const SignatureField &signature_;
    std::vector<std::size_t> drawnUnsigned_;
};

// A change that draws a signature field which no one has signed by the last
// revision puts on the page what no signature vouches for: an overlay,
// graded as an annotation. Signed by then, or no longer drawn (its
// appearance replaced), it stays a signature's part.
void MarkDrawnUnsigned(ObjectChange &change, const RevisionRoles &last, LaterChanges &later) {
    const ObjectRole *end = last.Find(change.object);
    if (!end || (end->role != Role::kSignatureField && end->role != Role::kSignatureAppearance)) return;
    change.level = Level::kAnnotations;
    change.description += ", drawn on the page and signed by no one";
    later.level = Max(later.level, change.level);
}

}  // namespace

const RevisionRoles &Document::RolesOf(std::size_t n) {
    auto found = roles_.find(n);
    if (found == roles_.end()) found = roles_.try_emplace(n, RevisionDocument(n)).first;
    return found->second;
}

LaterChanges Document::ChangesAfter(const SignatureField &signature) { return ChangesAfterEach({&signature}).front(); }

// One pass over the later revisions for every signature: each revision is
// opened once and only it and the one before it are held, whatever the
// number of revisions.
std::vector<LaterChanges> Document::ChangesAfterEach(const std::vector<const SignatureField *> &signatures) {
    struct Base {
        const SignatureField *signature;
        const RevisionRoles *roles = nullptr;
        std::map<QPDFObjGen, QPDFXRefEntry> xref;
    };
    std::vector<LaterChanges> result(signatures.size());
    std::vector<Base> bases;
    std::vector<std::size_t> judged;  // indexes into result, parallel to bases
    struct DrawnChange {
        std::size_t result, revision, change;
    };
    std::vector<DrawnChange> drawn;  // changes that draw an unsigned signature field
    std::size_t first = revisions_.size();
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        const std::size_t base = signatures[i]->revision;
        if (base == 0 || base > revisions_.size()) continue;
        LaterChanges &later = result[i];
        later.trailingBytes = size_ - revisions_.back().end;
        if (later.trailingBytes > 0) later.level = Level::kOther;
        if (base == revisions_.size()) continue;  // nothing follows: no revision is opened
        bases.push_back({signatures[i]});
        judged.push_back(i);
        first = std::min(first, base);
    }
    if (bases.empty()) return result;
    try {
        for (Base &base : bases) {
            base.xref = RevisionDocument(base.signature->revision).getXRefTable();
            base.roles = &RolesOf(base.signature->revision);
        }
        // A signed revision's document stays cached; the others live only
        // while they are one of the pair.
        std::unique_ptr<QPDF> olderOwned, newerOwned;
        QPDF *older = &RevisionDocument(first);
        SteppedRoles stepped(path_, revisions_);
        for (std::size_t next = first + 1; next <= revisions_.size(); ++next) {
            QPDF *newer = nullptr;
            if (revisionDocuments_.count(next) || (next == revisions_.size() && revisions_.back().end == size_)) {
                newer = &RevisionDocument(next);
            } else {
                newerOwned = OpenPrefix(path_, revisions_[next - 1].end);
                newer = newerOwned.get();
            }
            {  // the pair ends before its older document is let go
                RevisionPair pair(*older, *newer, stepped, next);
                for (std::size_t b = 0; b < bases.size(); ++b) {
                    if (bases[b].signature->revision >= next) continue;
                    Judge judge(pair, *bases[b].roles, bases[b].xref, *bases[b].signature);
                    RevisionChanges changes = judge.Compare();
                    for (std::size_t c : judge.DrawnUnsigned())
                        drawn.push_back({judged[b], result[judged[b]].revisions.size(), c});
                    changes.revision = next;
                    changes.bytes = revisions_[next - 1].end - revisions_[next - 2].end;
                    LaterChanges &later = result[judged[b]];
                    for (const ObjectChange &change : changes.changes) {
                        later.level = Max(later.level, change.level);
                        if (!change.lockedField.empty()) later.lockedFieldsChanged.push_back(change.lockedField);
                    }
                    later.revisions.push_back(std::move(changes));
                }
            }
            olderOwned = std::move(newerOwned);
            older = newer;
        }
        if (!drawn.empty()) {
            const RevisionRoles &last = RolesOf(revisions_.size());
            for (const DrawnChange &d : drawn)
                MarkDrawnUnsigned(result[d.result].revisions[d.revision].changes[d.change], last, result[d.result]);
        }
    } catch (...) {
        RethrowAsPdfError(path_);
    }
    return result;
}

}  // namespace korvane::pdf
