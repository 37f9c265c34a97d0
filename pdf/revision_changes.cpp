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

#include "change_rules.h"
#include "document_members.h"
#include "file_range_source.h"
#include "page_tree.h"
#include "pdf_document.h"
#include "revision_roles.h"
#include "reader_ambiguities.h"
#include "written_revision.h"

namespace korvane::pdf {
namespace {

using Level = ModificationLevel;

Level Max(Level a, Level b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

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
        if (!SameAsWritten(Key(before, key), Key(after, key))) changed.push_back(key);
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
    if (!before.isStream()) return SameAsWritten(before, after, true);
    if (!SameAsWritten(before.getDict(), after.getDict())) return false;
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
// (their references then resolve in it), so what it has read once is not
// read again, and every reference resolves to the object as that revision
// has it, as in the revision's own document; the roles follow by walking
// again only what the changed objects touch. A revision that names another
// catalog or information dictionary, or an object that cannot be written
// again, drops the document; it is opened again at the revision that next
// asks.
class SteppedRoles {
public:
    SteppedRoles(const std::string &path, const std::vector<Revision> &revisions, const RolesFocus *focus)
        : path_(path), revisions_(revisions), focus_(focus) {}

    // The document as revision `n` has it, opened again when it is not.
    QPDF &At(std::size_t n) {
        if (!document_ || at_ != n) {
            roles_.reset();
            document_ = OpenPrefix(path_, revisions_.at(n - 1).end);
            at_ = n;
        }
        return *document_;
    }
    bool SameTrailerNames(QPDFObjectHandle trailer) const {
        return document_ && SameNames(document_->getTrailer(), trailer);
    }

    // Follows revision `next` from the one before it, its objects taken from
    // the revision's own document.
    void Follow(std::size_t next, QPDF &newer, const std::map<QPDFObjGen, QPDFXRefEntry> &before,
                const std::map<QPDFObjGen, QPDFXRefEntry> &after) {
        if (!document_ || at_ + 1 != next || !SameNames(document_->getTrailer(), newer.getTrailer())) {
            Drop();
            return;
        }
        std::vector<ChangedObject> changes;
        for (const auto &[og, entry] : after) {
            const auto old = before.find(og);
            if (old != before.end() && SameEntry(old->second, entry)) continue;
            QPDFObjectHandle object = newer.getObject(og);
            if (roles_) changes.push_back(Change(og, old == before.end(), object));
            if (!Rewrite(og, object)) {
                Drop();
                return;
            }
        }
        for (const auto &[og, entry] : before) {
            if (after.count(og)) continue;
            if (roles_) changes.push_back({og, true, {}});
            document_->replaceObject(og, QPDFObjectHandle::newNull());
        }
        at_ = next;
        if (roles_) roles_->Update(*document_, changes);
    }

    // Follows revision `next` with the objects its table writes, parsed into
    // this document (At(next - 1)); false, with the document let go, when
    // they cannot be put in place.
    bool FollowWritten(std::size_t next, RevisionReader &reader, const std::vector<WrittenObject> &objects,
                       const std::vector<bool> &added) {
        // The objects as they were, kept apart: a reference in a new object
        // resolves only once every object of the revision is in place.
        std::vector<KeptValue> was;
        if (roles_)
            for (std::size_t i = 0; i < objects.size(); ++i)
                was.push_back(added[i] ? KeptValue{} : Keep(document_->getObject(objects[i].object)));
        if (!reader.Install(*document_, objects)) {
            Drop();
            return false;
        }
        at_ = next;
        if (!roles_) return true;
        std::vector<ChangedObject> changes;
        for (std::size_t i = 0; i < objects.size(); ++i)
            changes.push_back(added[i] ? ChangedObject{objects[i].object, true, {}}
                                       : Difference(objects[i].object, was[i], View(document_->getObject(objects[i].object))));
        roles_->Update(*document_, changes);
        return true;
    }

    const RevisionRoles &RolesAt(std::size_t n) {
        At(n);
        if (!roles_) roles_.emplace(*document_, focus_);
        return *roles_;
    }

private:
    void Drop() {
        roles_.reset();
        document_.reset();
    }

    // How the object differs from the one it replaces, taken before that is rewritten.
    ChangedObject Change(QPDFObjGen og, bool added, QPDFObjectHandle object) {
        if (added) return {og, true, {}};
        return Difference(og, Keep(document_->getObject(og)), View(object));
    }

    // An object's value as a walk reads it, kept apart from the object so
    // that it stays as it is when the object is replaced.
    struct KeptValue {
        bool stream = false;
        QPDFObjectHandle dictionary;  // a dictionary's or a stream's keys
        std::string text;             // any other value, as written
    };
    // Its keys are copied and their values shared: an object replaced takes
    // values parsed anew and changes none of those it had.
    static KeptValue Keep(QPDFObjectHandle object) {
        if (object.isStream()) return {true, object.getDict().unsafeShallowCopy(), {}};
        if (object.isDictionary()) return {false, object.unsafeShallowCopy(), {}};
        return {false, QPDFObjectHandle(), object.unparseResolved()};
    }
    // The same without a copy, for a value compared before anything replaces it.
    static KeptValue View(QPDFObjectHandle object) {
        if (object.isStream()) return {true, object.getDict(), {}};
        if (object.isDictionary()) return {false, object, {}};
        return {false, QPDFObjectHandle(), object.unparseResolved()};
    }

    static ChangedObject Difference(QPDFObjGen og, const KeptValue &was, const KeptValue &is) {
        ChangedObject change{og, false, {}};
        if (was.stream != is.stream) change.whole = true;
        else if (was.dictionary.isInitialized() && is.dictionary.isInitialized())
            change.keys = ChangedKeys(was.dictionary, is.dictionary);
        else change.whole = was.dictionary.isInitialized() || is.dictionary.isInitialized() || was.text != is.text;
        return change;
    }

    static bool SameNames(QPDFObjectHandle was, QPDFObjectHandle is) {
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
            ReplaceObject(*document_, og, stream);
            return true;
        } catch (const std::exception &) {
            return false;  // read from the revision's own document instead
        }
    }

    const std::string &path_;
    const std::vector<Revision> &revisions_;
    std::unique_ptr<QPDF> document_;
    std::size_t at_ = 0;                  // the revision document_ stands for
    std::optional<RevisionRoles> roles_;  // of document_, once asked for
    const RolesFocus *focus_;             // what its roles are walked for, or none: everything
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

// An object whose entry differs between two revisions.
struct EntryChange {
    QPDFObjGen object;
    bool added = false, removed = false;
    // Added under a number the older revision uses with another generation:
    // readers then differ on what the references to that number name.
    bool renumbered = false;
    // Where the newer revision has it: an offset as written, else the object
    // stream that holds it.
    std::int64_t offset = -1;
    int objectStream = 0, streamIndex = 0;
    bool keyTwice = false;  // a dictionary in it names a key twice
    bool misplaced = false;  // its object stream's header names it differently
    bool unended = false;  // it does not end before the next object written
};

EntryChange Placed(EntryChange change, const QPDFXRefEntry &entry) {
    if (entry.getType() == 1) change.offset = entry.getOffset();
    else if (entry.getType() == 2) {
        change.objectStream = entry.getObjStreamNumber();
        change.streamIndex = entry.getObjStreamIndex();
    }
    return change;
}

bool UsesNumberOtherwise(const std::map<QPDFObjGen, QPDFXRefEntry> &entries, QPDFObjGen og) {
    for (auto it = entries.lower_bound(QPDFObjGen(og.getObj(), 0)); it != entries.end() && it->first.getObj() == og.getObj();
         ++it)
        if (it->first.getGen() != og.getGen()) return true;
    return false;
}

// The entries that differ, as the two tables have them: new and rewritten
// ones by object, then removed ones.
std::vector<EntryChange> EntryChanges(const std::map<QPDFObjGen, QPDFXRefEntry> &before,
                                      const std::map<QPDFObjGen, QPDFXRefEntry> &after) {
    std::vector<EntryChange> changes;
    for (const auto &[og, entry] : after) {
        const auto old = before.find(og);
        if (old == before.end()) changes.push_back(Placed({og, true, false, UsesNumberOtherwise(before, og)}, entry));
        else if (!SameEntry(old->second, entry)) changes.push_back(Placed({og, false, false}, entry));
    }
    for (const auto &[og, entry] : before)
        if (!after.count(og)) changes.push_back({og, false, true});
    return changes;
}

// How a list of references differs between two revisions, whoever judges it.
struct ItemsDiff {
    bool directDiffer = false;    // the items written in place differ
    bool moreDuplicates = false;  // it names an object twice more often than before
    bool differ = false;          // the lists differ at all, order included
    std::vector<QPDFObjGen> added, removed;  // in list order, as often as listed
};

// What two revisions' objects are, compared once for every signature that
// judges them: each signature then pays for what changed, not for the
// size of the lists that changed.
struct PairCache {
    std::map<QPDFObjGen, bool> unchanged, bringsAction;
    // The trailer's changes that concern no signature's own revision.
    std::optional<std::vector<ObjectChange>> trailer;
    std::map<QPDFObjGen, std::vector<std::string>> changedKeys;
    std::map<std::pair<QPDFObjGen, std::string>, ItemsDiff> items;
};

// Two consecutive revisions, and what every signature before them shares.
struct RevisionPair {
    QPDF &older, &newer;
    QPDFObjectHandle olderTrailer, newerTrailer;
    std::vector<EntryChange> changes;
    NewerRoles now;
    PairCache cache;
    bool trailerKeyTwice = false;  // the newer revision's trailer names a key twice
};

// The object streams a revision writes anew, counted within what is left of
// the budget before anything reads an object from one: libqpdf would hold
// each whole, and build every value its objects hold.
void CountObjectStreams(QPDF &newer, const std::map<QPDFObjGen, QPDFXRefEntry> &before,
                        const std::map<QPDFObjGen, QPDFXRefEntry> &after, std::uint64_t &left,
                        std::uint64_t &valuesLeft, const Budget &budget) {
    std::set<int> streams;
    for (const auto &[og, entry] : after) {
        if (entry.getType() != 2) continue;
        const auto was = before.find(og);
        if (was != before.end() && was->second.getType() == 2 &&
            was->second.getObjStreamNumber() == entry.getObjStreamNumber())
            continue;
        streams.insert(entry.getObjStreamNumber());
    }
    for (const int number : streams) {
        const auto at = after.find(QPDFObjGen(number, 0));
        const auto was = before.find(QPDFObjGen(number, 0));
        if (at == after.end() || (was != before.end() && SameEntry(was->second, at->second))) continue;
        QPDFObjectHandle stream = newer.getObjectByID(number, 0);
        if (!stream.isStream()) continue;
        if (!PredictorRowsFit(stream.getDict(), left))
            throw PdfError(InflatedBudgetText(budget.maxInflated), PdfError::Kind::kRefused,
                           PdfError::Setting::kMaxInflated);
        CountingSink counted(left, &valuesLeft);
        try {
            stream.pipeStreamData(&counted, nullptr, 0, qpdf_dl_generalized, true, false);
        } catch (const OverBudget &) {
        } catch (const std::exception &) {
            continue;  // what cannot be decoded, libqpdf refuses when it reads it
        }
        if (counted.over())
            throw PdfError(InflatedBudgetText(budget.maxInflated), PdfError::Kind::kRefused,
                           PdfError::Setting::kMaxInflated);
        if (counted.valuesOver())
            throw PdfError(ValuesBudgetText(budget.maxValues), PdfError::Kind::kRefused,
                           PdfError::Setting::kMaxValues);
    }
}

// Marks what the newer revision writes with a dictionary that names a key
// twice, its trailer included: readers take one value or the other.
void MarkKeysTwice(RevisionPair &pair, const std::string &path, std::int64_t headerOffset, const Revision &revision) {
    try {
        const auto source = std::make_shared<FileRangeSource>(path, revision.end);
        // A cross-reference stream's dictionary is its trailer.
        pair.trailerKeyTwice = revision.xrefStream ? ObjectNamesKeyTwice(source, revision.xrefOffset)
                                                   : TrailerNamesKeyTwice(source, revision.xrefOffset);
        // Each object stream read once, however many of its objects changed.
        struct StreamReading {
            bool keyTwice = false, numberTwice = false;
            std::vector<int> numbers;  // as its header names them, in order
        };
        std::map<int, std::optional<StreamReading>> streams;
        // Each object is read within its extent: up to the next place the
        // revision writes an object or its cross-reference section.
        std::set<std::int64_t> starts{revision.xrefOffset, revision.end};
        for (const EntryChange &entry : pair.changes)
            if (!entry.removed && entry.offset >= 0) starts.insert(headerOffset + entry.offset);
        std::map<std::int64_t, ObjectReading> read;  // by place, however many entries name it
        for (EntryChange &entry : pair.changes) {
            if (entry.removed) continue;
            if (entry.offset >= 0) {
                const std::int64_t at = headerOffset + entry.offset;
                auto [reading, fresh] = read.try_emplace(at);
                if (fresh) {
                    const auto next = starts.upper_bound(at);
                    reading->second = ReadObjectWithin(source, at, next == starts.end() ? revision.end : *next);
                }
                entry.keyTwice = reading->second.keyTwice;
                entry.unended = entry.unended || reading->second.unended;
                continue;
            }
            if (entry.objectStream == 0) continue;
            auto [at, fresh] = streams.try_emplace(entry.objectStream);
            if (fresh) {
                QPDFObjectHandle stream = pair.newer.getObjectByID(entry.objectStream, 0);
                QPDFObjectHandle first = stream.isStream() ? stream.getDict().getKey("/First") : QPDFObjectHandle();
                QPDFObjectHandle count = stream.isStream() ? stream.getDict().getKey("/N") : QPDFObjectHandle();
                if (first.isInteger() && count.isInteger()) {
                    std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
                    const std::string decoded(reinterpret_cast<const char *>(data->getBuffer()), data->getSize());
                    StreamReading reading;
                    reading.keyTwice = ObjectStreamNamesKeyTwice(decoded, first.getIntValue());
                    reading.numbers = ObjectStreamNumbers(decoded, count.getIntValue());
                    std::vector<int> sorted = reading.numbers;
                    std::sort(sorted.begin(), sorted.end());
                    reading.numberTwice = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
                    at->second = std::move(reading);
                }
            }
            if (!at->second) continue;
            const StreamReading &reading = *at->second;
            const std::size_t index = static_cast<std::size_t>(entry.streamIndex);
            entry.keyTwice = reading.keyTwice;
            entry.misplaced = reading.numberTwice ||
                              (index < reading.numbers.size() && reading.numbers[index] != entry.object.getObj());
        }
    } catch (const std::exception &) {
        // What cannot be read here, libqpdf reads or refuses.
    }
}

// One revision compared with the one before it, for one signature.
class Judge {
public:
    Judge(RevisionPair &pair, const RevisionRoles &base, const SignatureField &signature)
        : pair_(pair), older_(pair.older), newer_(pair.newer), base_(base), now_(pair.now), signature_(signature) {}

    // The changes of the last Compare that draw an unsigned signature field:
    // indexes into its changes with the field's widget, judged against the
    // last revision once known.
    const std::vector<std::pair<std::size_t, QPDFObjGen>> &DrawnUnsigned() const { return drawnUnsigned_; }

    RevisionChanges Compare() {
        RevisionChanges result;
        dssNamed_ = false;
        for (const EntryChange &entry : pair_.changes) {
            if (entry.removed) continue;
            const QPDFObjGen og = entry.object;
            // What libqpdf reads of it is one reader's view, and may be
            // the object as it was.
            if (entry.misplaced) {
                result.changes.push_back({og, NameOf(og) + " placed in an object stream that readers read differently "
                                          "(its header names a number twice, or another at its place)", Level::kOther, {}});
                continue;
            }
            if (entry.unended) {
                result.changes.push_back({og, NameOf(og) + " written so that it does not end before the next object, "
                                          "which readers read differently", Level::kOther, {}});
                continue;
            }
            if (entry.keyTwice) {
                result.changes.push_back({og, NameOf(og) + " written with a key named twice, which readers take differently",
                                          Level::kOther, {}});
                continue;
            }
            QPDFObjectHandle object = newer_.getObject(og);
            // A cross-reference stream, or a new object stream, only carries
            // entries or objects, judged one by one; one that anything uses
            // (a page draws whatever stream it names, whatever its /Type) is
            // judged as what uses it.
            const bool carrier = HasType(object, "/XRef") || (entry.added && HasType(object, "/ObjStm"));
            if (carrier && !Used(og)) continue;
            if (!entry.added && UnchangedObject(og, object)) continue;
            if (entry.renumbered) {
                result.changes.push_back({og, NameOf(og) + " written under the number of an object in use",
                                          Level::kOther, {}});
                continue;
            }
            if (HasType(object, "/ObjStm") && !entry.added) {
                // One rewritten would change what its old entries resolve to.
                result.changes.push_back({og, "object stream " + NameOf(og) + " rewritten", Level::kOther, {}});
                continue;
            }
            listedWidgets_.clear();
            judging_ = og;
            ObjectChange change = entry.added ? Added(og) : Changed(og);
            if (DrawsUnsignedField(og, object, change)) drawnUnsigned_.emplace_back(result.changes.size(), og);
            // A page that now lists a pending signature field's widget draws it.
            for (QPDFObjGen widget : listedWidgets_)
                if (change.level <= Level::kSignatures) drawnUnsigned_.emplace_back(result.changes.size(), widget);
            result.changes.push_back(std::move(change));
        }
        for (const EntryChange &entry : pair_.changes)
            if (entry.removed && (!HasType(older_.getObject(entry.object), "/XRef") || BaseRole(entry.object)))
                result.changes.push_back(Removed(entry.object));
        CompareTrailers(result);
        if (dssNamed_ || std::any_of(result.changes.begin(), result.changes.end(),
                                     [](const ObjectChange &c) { return c.part == Role::kValidationData; }))
            RequireOnlyValidationData(result);
        return result;
    }

private:
    bool UnchangedObject(QPDFObjGen og, QPDFObjectHandle object) {
        auto [at, added] = pair_.cache.unchanged.try_emplace(og, false);
        if (added) at->second = Unchanged(older_.getObject(og), object);
        return at->second;
    }

    const std::vector<std::string> &ObjectChangedKeys(QPDFObjGen og, QPDFObjectHandle before,
                                                      QPDFObjectHandle after) {
        auto [at, added] = pair_.cache.changedKeys.try_emplace(og);
        if (added) at->second = ChangedKeys(before, after);
        return at->second;
    }

    // The part an object played in the signed revision, or, when that
    // revision did not use it, the part it plays now.
    // A number the signed revision refers to without an object has the part
    // of what refers to it.
    const ObjectRole *BaseRole(QPDFObjGen og) const { return base_.Find(og); }

    // A /DSS holds certificates, revocation data and timestamps that nothing
    // else reaches: one that names what plays another part (a page, its
    // content, a field) holds what no rule explains there.
    void RequireOnlyValidationData(RevisionChanges &result) const {
        QPDFObjectHandle dss = newer_.getRoot().getKey("/DSS");
        std::vector<std::pair<QPDFObjectHandle, std::size_t>> stack{{dss, 0}};
        std::set<QPDFObjGen> seen;
        while (!stack.empty()) {
            auto [object, depth] = stack.back();
            stack.pop_back();
            if (object.isIndirect()) {
                if (!seen.insert(object.getObjGen()).second || object.isNull()) continue;
                const ObjectRole *role = now_.Get().Find(object.getObjGen());
                if (role && role->role != Role::kValidationData) {
                    result.changes.push_back({object.getObjGen(), "the /DSS names " + role->what +
                                                                      ", which is not validation data",
                                              Level::kOther, {}, role->role});
                    continue;
                }
            }
            if (depth >= kMaxTreeDepth) continue;
            QPDFObjectHandle holder = DictOf(object);
            if (holder.isArray())
                for (int i = 0; i < holder.getArrayNItems(); ++i) stack.emplace_back(holder.getArrayItem(i), depth + 1);
            else if (holder.isDictionary())
                for (const auto &[key, value] : holder.getDictAsMap()) stack.emplace_back(value, depth + 1);
        }
    }

    // Whether the signed revision or this one gives the object a part.
    bool Used(QPDFObjGen og) const { return BaseRole(og) || now_.Get().Find(og); }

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

    // A new object plays the strictest part it plays now or that a
    // reference of the signed revision gave its number before it existed.
    ObjectChange Added(QPDFObjGen og) const {
        const ObjectRole *now = now_.Get().Find(og), *before = base_.Find(og);
        const ObjectRole *role = !now ? before : !before ? now : Strictness(before->role) >= Strictness(now->role) ? before : now;
        if (!role) return {og, NameOf(og) + " added, used by nothing", Level::kSignatures, {}};
        ObjectChange change{og, role->what + " added", RuleFor(role->role).added, {}, role->role};
        if (role == before) change.description += " where the signed revision refers to it";
        if (change.level != Level::kOther && NewBringsAction(og)) {
            change.level = Level::kOther;
            change.description += " with an action";
        }
        return change;
    }

    ObjectChange Changed(QPDFObjGen og) {
        const ObjectRole *role = BaseRole(og);
        if (!role) {
            ObjectChange change = Added(og);
            const std::size_t at = change.description.rfind(" added");
            change.description.replace(at, 6, " changed");
            return change;
        }
        QPDFObjectHandle before = older_.getObject(og), after = newer_.getObject(og);
        ObjectChange change{og, role->what + " changed", Level::kOther, {}, role->role};
        const std::vector<std::string> &keys = ObjectChangedKeys(og, before, after);
        // Key rules are for dictionaries: a stream on either side, or its
        // data changed under the same keys, is no key's change.
        const bool dictionaries = before.isDictionary() && after.isDictionary() && !keys.empty();
        if (!keys.empty() && (DictOf(before).isDictionary() || DictOf(after).isDictionary()))
            change.description += " (" + Joined(keys) + ")";
        const RoleRule &rule = RuleFor(role->role);
        if (role->role == Role::kCatalog && std::find(keys.begin(), keys.end(), "/DSS") != keys.end()) dssNamed_ = true;
        if (rule.whole != Judged::kPlain && !before.isStream() && !after.isStream())
            change.level = JudgedLevel(rule.whole, rule.changed, before, after, "");
        else if (!rule.keys.empty() && dictionaries)
            change.level = KeysLevel(rule.keys, rule.changed, before, after, keys, "");
        else change.level = rule.keys.empty() ? rule.changed : Level::kOther;
        if (std::any_of(keys.begin(), keys.end(), [](const std::string &key) { return IsActionKey(key); }))
            change.level = Level::kOther;
        if (rule.locked) Lock(*role, change);
        if (RestylesLockedFields(role->role, before, after)) {
            change.level = Level::kOther;
            change.description += ", which restyles the fields the signature locks";
        }
        return change;
    }

    // The form's default appearance, resources and redrawing apply to every
    // field, those the signature locks among them.
    bool RestylesLockedFields(Role role, QPDFObjectHandle before, QPDFObjectHandle after) const {
        if (signature_.lock.action == FieldLock::Action::kNone) return false;
        if (role == Role::kFormResources) return true;
        if (role == Role::kCatalog) {
            before = Key(before, "/AcroForm");
            after = Key(after, "/AcroForm");
        } else if (role != Role::kForm) {
            return false;
        }
        for (const char *key : {"/DA", "/DR", "/NeedAppearances", "/Q"})
            if (!SameAsWritten(Key(before, key), Key(after, key))) return true;
        return false;
    }

    static bool IsActionKey(const std::string &key) {
        const std::vector<const char *> &actions = ActionKeys();
        return std::any_of(actions.begin(), actions.end(), [&](const char *action) { return key == action; });
    }

    bool NewBringsAction(QPDFObjGen og) const {
        auto [at, added] = pair_.cache.bringsAction.try_emplace(og, false);
        if (added) at->second = BringsAction(newer_.getObject(og));
        return at->second;
    }

    static bool BringsAction(QPDFObjectHandle object) {
        QPDFObjectHandle dictionary = DictOf(object);
        if (!dictionary.isDictionary()) return false;
        for (const char *key : ActionKeys())
            if (!dictionary.getKey(key).isNull()) return true;
        return false;
    }

    ObjectChange Removed(QPDFObjGen og) const {
        const ObjectRole *role = BaseRole(og);
        if (!role) return {og, NameOf(og) + " removed", Level::kSignatures, {}};
        return {og, role->what + " removed", RuleFor(role->role).removed, {}, role->role};
    }

    void Lock(const ObjectRole &role, ObjectChange &change) const {
        if (!role.field.empty() && signature_.lock.Locks(role.field)) change.lockedField = role.field;
    }

    // Every changed key must be one a rule names; the change is the highest
    // level among them, and `otherwise` when a key no rule names changed.
    // `where` names the value judged within the object, for the cache.
    Level KeysLevel(const std::vector<KeyRule> &rules, Level otherwise, QPDFObjectHandle before,
                    QPDFObjectHandle after, const std::vector<std::string> &keys, const std::string &where) const {
        Level level = Level::kNone;
        for (const std::string &key : keys) {
            const KeyRule *rule = FindKeyRule(rules, key);
            if (!rule) {
                level = Max(level, otherwise);
                continue;
            }
            level = Max(level, rule->judged == Judged::kPlain
                                   ? rule->level
                                   : JudgedLevel(rule->judged, rule->level, Key(before, key), Key(after, key),
                                                 where + key));
        }
        return level;
    }

    Level JudgedLevel(Judged judged, Level level, QPDFObjectHandle before, QPDFObjectHandle after,
                      const std::string &where) const {
        switch (judged) {
        case Judged::kAnnotationItems: return ItemsLevel(before, after, true, where);
        case Judged::kFieldItems: return ItemsLevel(before, after, false, where);
        case Judged::kFormKeys: return FormLevel(before, after, where);
        case Judged::kPlain: break;
        }
        return level;
    }

    // A form written in the catalog, or one that replaces none, judged by
    // its keys; one named by another reference is another form.
    Level FormLevel(QPDFObjectHandle before, QPDFObjectHandle after, const std::string &where) const {
        if (before.isIndirect() || after.isIndirect())
            return before.isNull() && after.isDictionary()
                       ? FormKeysLevel(QPDFObjectHandle::newDictionary(), after, where)
                       : Level::kOther;
        return FormKeysLevel(before.isDictionary() ? before : QPDFObjectHandle::newDictionary(), after, where);
    }

    Level FormKeysLevel(QPDFObjectHandle before, QPDFObjectHandle after, const std::string &where) const {
        if (!after.isDictionary()) return Level::kOther;
        return KeysLevel(FormKeyRules(), Level::kOther, before, after, ChangedKeys(before, after), where + " ");
    }

    // A list of annotations or of fields: what may be added or removed.
    Level ItemsLevel(QPDFObjectHandle before, QPDFObjectHandle after, bool annotations,
                     const std::string &where) const {
        auto [at, added] = pair_.cache.items.try_emplace({judging_, where});
        if (added) at->second = Differences(before, after);
        const ItemsDiff &diff = at->second;
        if (diff.directDiffer) return Level::kOther;
        // No writer lists an object twice; readers draw or count it twice.
        if (diff.moreDuplicates) return Level::kOther;
        Level level = Level::kNone;
        for (QPDFObjGen og : diff.added) {
            const ObjectRole *role = BaseRole(og);
            if (!role) role = now_.Get().Find(og);
            const Role r = role ? role->role : Role::kDocumentPart;
            if (annotations && r == Role::kSignatureField && Drawn(newer_.getObject(og))) listedWidgets_.push_back(og);
            if (r == Role::kSignatureField || r == Role::kSignedField) level = Max(level, Level::kSignatures);
            else if (annotations && IsAnnotation(r)) level = Max(level, Level::kAnnotations);
            else level = Level::kOther;
        }
        for (QPDFObjGen og : diff.removed) {
            const ObjectRole *role = BaseRole(og);
            level = annotations && role && IsAnnotation(role->role) ? Max(level, Level::kAnnotations) : Level::kOther;
        }
        if (level == Level::kNone && diff.differ) level = annotations ? Level::kAnnotations : Level::kSignatures;
        return level;
    }

    // A page lists an annotation's parts too: a note's popup is listed
    // beside the note and reached from it first.
    static bool IsAnnotation(Role role) { return role == Role::kAnnotation || role == Role::kAnnotationPart; }

    static ItemsDiff Differences(QPDFObjectHandle before, QPDFObjectHandle after) {
        std::vector<QPDFObjGen> was, is;
        std::string directBefore, directAfter;
        auto collect = [](QPDFObjectHandle list, std::vector<QPDFObjGen> &refs, std::string &direct) {
            if (!list.isArray()) return;
            for (QPDFObjectHandle &item : list.getArrayAsVector()) {
                if (item.isIndirect()) refs.push_back(item.getObjGen());
                else direct += item.unparse();
            }
        };
        collect(before, was, directBefore);
        collect(after, is, directAfter);
        ItemsDiff diff;
        diff.directDiffer = directBefore != directAfter;
        diff.differ = was != is;
        if (!diff.differ) return diff;
        // A list that grew by a few items at its end: each is searched for
        // in the list before it and among those added before it.
        constexpr std::size_t kFewAdded = 16;
        if (is.size() > was.size() && is.size() - was.size() <= kFewAdded &&
            std::equal(was.begin(), was.end(), is.begin())) {
            for (auto at = is.begin() + static_cast<std::ptrdiff_t>(was.size()); at != is.end(); ++at) {
                const bool listed = std::find(was.begin(), was.end(), *at) != was.end();
                if (listed || std::find(is.begin() + static_cast<std::ptrdiff_t>(was.size()), at, *at) != at)
                    diff.moreDuplicates = true;
                if (!listed) diff.added.push_back(*at);
            }
            return diff;
        }
        // Sorted copies, searched: a long list that grew by one costs a sort, no tree of nodes.
        std::vector<QPDFObjGen> wasSorted(was), isSorted(is);
        std::sort(wasSorted.begin(), wasSorted.end());
        std::sort(isSorted.begin(), isSorted.end());
        auto repeated = [](const std::vector<QPDFObjGen> &sorted) {
            std::size_t n = 0;
            for (std::size_t i = 1; i < sorted.size(); ++i)
                if (sorted[i] == sorted[i - 1]) ++n;
            return n;
        };
        diff.moreDuplicates = repeated(isSorted) > repeated(wasSorted);
        for (QPDFObjGen og : is)
            if (!std::binary_search(wasSorted.begin(), wasSorted.end(), og)) diff.added.push_back(og);
        for (QPDFObjGen og : was)
            if (!std::binary_search(isSorted.begin(), isSorted.end(), og)) diff.removed.push_back(og);
        return diff;
    }

    void CompareTrailers(RevisionChanges &result) const {
        QPDFObjectHandle before = pair_.olderTrailer, after = pair_.newerTrailer;
        if (pair_.trailerKeyTwice)
            result.changes.push_back({{}, "the trailer names a key twice, which readers take differently", Level::kOther, {}});
        if (after.getKey("/Root").getObjGen() != base_.catalog())
            result.changes.push_back({{}, "the trailer's /Root names another catalog", Level::kOther, {}});
        if (!pair_.cache.trailer) pair_.cache.trailer = TrailerChanges(before, after);
        result.changes.insert(result.changes.end(), pair_.cache.trailer->begin(), pair_.cache.trailer->end());
    }

    static std::vector<ObjectChange> TrailerChanges(QPDFObjectHandle before, QPDFObjectHandle after) {
        std::vector<ObjectChange> changes;
        if (before.getKey("/Encrypt").unparse() != after.getKey("/Encrypt").unparse())
            changes.push_back({{}, "the trailer's /Encrypt changed", Level::kOther, {}});
        QPDFObjectHandle infoBefore = before.getKey("/Info"), infoAfter = after.getKey("/Info");
        if (infoBefore.unparse() != infoAfter.unparse())
            changes.push_back({{},
                               infoAfter.isNull()    ? "the trailer's /Info was removed"
                               : infoBefore.isNull() ? "the trailer's /Info was added"
                                                     : "the trailer's /Info names another dictionary",
                               Level::kDocumentInformation,
                               {}});
        QPDFObjectHandle idBefore = before.getKey("/ID"), idAfter = after.getKey("/ID");
        if (idBefore.isArray() && idBefore.getArrayNItems() > 0 && idAfter.isArray() && idAfter.getArrayNItems() > 0 &&
            idAfter.getArrayItem(0).unparse() != idBefore.getArrayItem(0).unparse())
            changes.push_back({{}, "the trailer's permanent /ID changed", Level::kOther, {}});
        return changes;
    }

    RevisionPair &pair_;
    QPDF &older_, &newer_;
    const RevisionRoles &base_;
    NewerRoles &now_;
    const SignatureField &signature_;
    std::vector<std::pair<std::size_t, QPDFObjGen>> drawnUnsigned_;
    mutable std::vector<QPDFObjGen> listedWidgets_;  // pending signature widgets a list now holds
    mutable bool dssNamed_ = false;                   // the catalog names another /DSS
    QPDFObjGen judging_;                             // the object Compare judges
};

// A change that draws a signature field which no one has signed by the last
// revision puts on the page what no signature vouches for: an overlay,
// graded as an annotation. Signed by then, or no longer drawn (its
// appearance replaced), it stays a signature's part.
void MarkDrawnUnsigned(ObjectChange &change, QPDFObjGen widget, const RevisionRoles &last, LaterChanges &later) {
    if (change.level > Level::kSignatures) return;
    const ObjectRole *end = last.Find(widget);
    if (!end || (end->role != Role::kSignatureField && end->role != Role::kSignatureAppearance)) return;
    change.level = Level::kAnnotations;
    change.description += ", drawn on the page and signed by no one";
    later.level = Max(later.level, change.level);
}

// Judges revision `next` from the objects its table or cross-reference
// stream writes, read into the stepped document and copied afterwards into
// `older` (the revision before), which then stands for it. False, with nothing judged, when the revision must be
// opened as a document of its own.
// A stream made in a document reads every object its table names first
// (libqpdf numbers it after them all): `older`, opened as it is needed, pays
// that once, when enough revisions follow to make it cheaper than opening
// each of them whole (`worthReadingAll`). `olderRead` says whether it has paid.
constexpr std::size_t kRevisionsWorthReadingAll = 16;

// Counts the values an object parsed from the file holds (itself, and
// every direct value within it; a reference is one) off `left`; false once
// more than `left` have come.
bool CountValues(QPDFObjectHandle value, std::uint64_t &left) {
    std::vector<QPDFObjectHandle> waiting{std::move(value)};
    while (!waiting.empty()) {
        QPDFObjectHandle next = std::move(waiting.back());
        waiting.pop_back();
        if (left-- == 0) return false;
        if (next.isIndirect()) continue;
        if (next.isArray()) {
            for (QPDFObjectHandle item : next.aitems()) waiting.push_back(item);
        } else if (next.isDictionary()) {
            for (const auto &[key, item] : next.ditems()) waiting.push_back(item);
        }
    }
    return true;
}

// A revision whose section places several objects at one offset names
// objects that are not there (one header names one number): each would be
// read whole there, at a cost of their number times its size, and readers
// recover them differently. Refused.
void RequireOwnPlaces(const std::map<QPDFObjGen, QPDFXRefEntry> &before,
                      const std::map<QPDFObjGen, QPDFXRefEntry> &after, std::size_t revision) {
    std::set<std::int64_t> places;
    for (const auto &[og, entry] : after) {
        if (entry.getType() != 1) continue;
        const auto old = before.find(og);
        if (old != before.end() && SameEntry(old->second, entry)) continue;
        if (!places.insert(entry.getOffset()).second)
            throw PdfError("revision " + std::to_string(revision) +
                               " places several objects at one offset in the file, where only one can be",
                           PdfError::Kind::kRefused);
    }
}

template <typename JudgeAll>
bool JudgeWritten(std::size_t next, bool worthReadingAll, const Revision &revision, QPDF &whole,
                  RevisionReader &reader, std::map<QPDFObjGen, QPDFXRefEntry> &entries, QPDFObjectHandle &trailer,
                  std::unique_ptr<QPDF> &older, bool &olderRead, SteppedRoles &stepped, std::uint64_t &valuesLeft,
                  std::uint64_t maxValues, JudgeAll &&judgeAll) {
    // The trailer's references are read through the document as it ends,
    // which outlives every revision's.
    std::optional<WrittenSection> section = revision.xrefStream ? reader.Stream(whole, revision.xrefOffset)
                                                                : reader.Table(whole, revision.xrefOffset);
    if (!section) return false;
    QPDF &newer = stepped.At(next - 1);
    if (!stepped.SameTrailerNames(section->trailer)) return false;
    std::vector<EntryChange> changes;
    std::vector<WrittenObject> objects;
    std::vector<bool> added;
    std::vector<std::int64_t> offsets;
    for (const auto &[og, offset] : section->objects) {
        // Another generation of the same number: libqpdf would keep both.
        if (UsesNumberOtherwise(entries, og)) return false;
        const auto old = entries.find(og);
        if (old != entries.end() && SameEntry(old->second, QPDFXRefEntry(1, offset, 0))) continue;
        std::optional<WrittenObject> object = reader.Parse(newer, og, offset);
        if (!object) return false;
        if (!CountValues(object->value, valuesLeft))
            throw PdfError(ValuesBudgetText(maxValues), PdfError::Kind::kRefused, PdfError::Setting::kMaxValues);
        changes.push_back(Placed({og, old == entries.end(), false}, QPDFXRefEntry(1, offset, 0)));
        changes.back().unended = object->unended;
        added.push_back(old == entries.end());
        objects.push_back(std::move(*object));
        offsets.push_back(offset);
    }
    const bool streams = std::any_of(objects.begin(), objects.end(), [](const WrittenObject &o) { return o.stream; });
    if (streams && !olderRead && !worthReadingAll) return false;
    if (!stepped.FollowWritten(next, reader, objects, added)) return false;
    {
        RevisionPair pair{*older, newer, trailer, section->trailer, changes, NewerRoles(stepped, next), {}};
        judgeAll(pair, next);
    }
    // The same objects for `older`, copied rather than read from the file again.
    std::vector<WrittenObject> again;
    for (std::size_t i = 0; i < objects.size() && older; ++i) again.push_back(reader.Copy(*older, objects[i]));
    if (older && !reader.Install(*older, again)) older.reset();
    olderRead = older && (olderRead || streams);
    for (std::size_t i = 0; i < objects.size(); ++i) entries[objects[i].object] = QPDFXRefEntry(1, offsets[i], 0);
    trailer = section->trailer;
    return true;
}

}  // namespace

const RevisionRoles &Document::RolesOf(std::size_t n) {
    std::map<std::size_t, RevisionRoles> &roles = members_->roles;
    auto found = roles.find(n);
    if (found == roles.end()) found = roles.try_emplace(n, RevisionDocument(n)).first;
    return found->second;
}

bool ObjectChange::HoldsOthers() const {
    return part && (*part == Role::kCatalog || *part == Role::kPage || *part == Role::kAnnotationList ||
                    *part == Role::kForm || *part == Role::kFieldList);
}

LaterChanges Document::ChangesAfter(const SignatureField &signature) { return ChangesAfterEach({&signature}).front(); }

// One pass over the later revisions for every signature. A revision whose
// table or stream can be read from its own bytes is read so, into two documents kept
// in step (the revision before it and the revision itself); any other is
// opened as a document of its own. Either way only two revisions are held,
// whatever the number of revisions.
std::vector<LaterChanges> Document::ChangesAfterEachWith(const std::vector<const SignatureField *> &signatures,
                                                         const RolesFocus *focus) {
    struct Base {
        const SignatureField *signature;
        const RevisionRoles *roles = nullptr;
    };
    std::vector<LaterChanges> result(signatures.size());
    std::vector<Base> bases;
    std::vector<std::size_t> judged;  // indexes into result, parallel to bases
    struct DrawnChange {
        std::size_t result, revision, change;
        QPDFObjGen widget;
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
        SteppedRoles stepped(path_, revisions_, focus);
        // The earliest signed revision's roles are walked once, on the
        // document that then follows the later revisions.
        // Every other signed revision's are taken from it as it passes:
        // no revision is opened or walked whole again for its signatures.
        auto takeRoles = [&](std::size_t revision) {
            for (Base &base : bases) {
                if (base.roles || base.signature->revision != revision) continue;
                std::map<std::size_t, RevisionRoles> &roles = members_->roles;
                if (!roles.count(revision)) roles.emplace(revision, stepped.RolesAt(revision).Snapshot());
                base.roles = &roles.at(revision);
            }
        };
        takeRoles(first);
        // The revision before the one being judged: its entries, its trailer
        // and a document that stands for it (one of its own, or one kept in
        // step, opened when first needed).
        std::map<QPDFObjGen, QPDFXRefEntry> entries = RevisionDocument(first).getXRefTable();
        QPDFObjectHandle trailer = RevisionDocument(first).getTrailer();
        // The earliest signed revision's own document is needed no more (its
        // roles and entries are taken): it stands for the revision before the
        // first one judged.
        std::unique_ptr<QPDF> older = std::move(members_->revisionDocuments[first]);
        bool olderRead = false;
        members_->revisionDocuments.erase(first);
        RevisionReader reader(path_, headerOffset_);
        std::uint64_t inflatedLeft = budget_.maxInflated, valuesLeft = budget_.maxValues;
        // The first object a judged revision writes that does not end before
        // the next one, read here within its extent: what a signature made
        // since then covers is read differently by readers, and so is
        // whatever follows it.
        std::optional<std::pair<std::size_t, QPDFObjGen>> unended;
        auto judgeAll = [&](RevisionPair &pair, std::size_t next) {
            MarkKeysTwice(pair, path_, headerOffset_, revisions_[next - 1]);
            for (const EntryChange &entry : pair.changes)
                if (!unended && entry.unended) unended.emplace(next, entry.object);
            for (std::size_t b = 0; b < bases.size(); ++b) {
                if (bases[b].signature->revision >= next) continue;
                Judge judge(pair, *bases[b].roles, *bases[b].signature);
                RevisionChanges changes = judge.Compare();
                if (unended && bases[b].signature->revision >= unended->first) {
                    std::string text = "object ";
                    text += std::to_string(unended->second.getObj());
                    text += ' ';
                    text += std::to_string(unended->second.getGen());
                    text += " of revision ";
                    text += std::to_string(unended->first);
                    text += ", which the signature covers, does not end before the next object: readers read it, "
                            "and what later revisions change, differently";
                    changes.changes.push_back({unended->second, std::move(text), Level::kOther, {}});
                }
                for (const auto &[c, widget] : judge.DrawnUnsigned())
                    drawn.push_back({judged[b], result[judged[b]].revisions.size(), c, widget});
                changes.revision = next;
                changes.bytes = revisions_[next - 1].end - revisions_[next - 2].end;
                LaterChanges &later = result[judged[b]];
                for (const ObjectChange &change : changes.changes) {
                    later.level = Max(later.level, change.level);
                    if (!change.lockedField.empty()) later.lockedFieldsChanged.push_back(change.lockedField);
                }
                later.revisions.push_back(std::move(changes));
            }
        };
        for (std::size_t next = first + 1; next <= revisions_.size(); ++next) {
            const Revision &revision = revisions_[next - 1];
            takeRoles(next - 1);
            if (!older) {
                older = OpenPrefix(path_, revisions_[next - 2].end);
                olderRead = false;
            }
            reader.Limit(revision.end);
            // Each opening reads every cross-reference section again: where
            // they give far more numbers than objects are in use, one reading
            // of the objects costs less than a second opening.
            const std::size_t following = revisions_.size() - next + 1;
            const bool worthReadingAll =
                following >= kRevisionsWorthReadingAll ||
                (following >= 2 && members_->crossReferenceNumbers > 4 * std::max<std::size_t>(entries.size(), 1));
            if (JudgeWritten(next, worthReadingAll, revision, *qpdf_, reader, entries, trailer, older, olderRead,
                             stepped, valuesLeft, budget_.maxValues, judgeAll))
                continue;
            // Opened as a document of its own, which stands for it afterwards.
            std::unique_ptr<QPDF> newer = OpenPrefix(path_, revision.end);
            std::map<QPDFObjGen, QPDFXRefEntry> after = newer->getXRefTable();
            RequireOwnPlaces(entries, after, next);
            CountObjectStreams(*newer, entries, after, inflatedLeft, valuesLeft, budget_);
            stepped.Follow(next, *newer, entries, after);
            {
                RevisionPair pair{*older, *newer, trailer, newer->getTrailer(), EntryChanges(entries, after),
                                  NewerRoles(stepped, next), {}};
                judgeAll(pair, next);
            }
            entries = std::move(after);
            trailer = newer->getTrailer();
            older = std::move(newer);
            olderRead = false;
        }
        if (!drawn.empty()) {
            const RevisionRoles &last = RolesOf(revisions_.size());
            for (const DrawnChange &d : drawn)
                MarkDrawnUnsigned(result[d.result].revisions[d.revision].changes[d.change], d.widget, last,
                                  result[d.result]);
        }
    } catch (const OutOfFocus &) {
        throw;  // walked again with a wider focus
    } catch (...) {
        RethrowAsPdfError(path_);
    }
    return result;
}

}  // namespace korvane::pdf
