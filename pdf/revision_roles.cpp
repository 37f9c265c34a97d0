#include "revision_roles.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>

#include "field_tree.h"
#include "file_range_source.h"
#include "page_tree.h"
#include "pdf_error.h"
#include "pdf_tokens.h"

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
const KeyFilter kFormKeys{KeyFilter::Kind::kExcept, {"/DA", "/NeedAppearances", "/SigFlags", "/Q", "/CO"}};
const KeyFilter kCatalogRest{KeyFilter::Kind::kOnly, {"/DSS", "/Metadata"}};
const KeyFilter kPageParent{KeyFilter::Kind::kOnly, {"/Parent"}};
const KeyFilter kFieldParent{KeyFilter::Kind::kOnly, {"/T", "/Parent"}};
// The keys walks do not follow.
const KeyFilter kFollowAll{KeyFilter::Kind::kExcept, {}};
const KeyFilter kSkipPageLinks{KeyFilter::Kind::kExcept, {"/Annots", "/Parent", "/Contents"}};
const KeyFilter kSkipTreeLinks{KeyFilter::Kind::kExcept, {"/Kids", "/Parent"}};
const KeyFilter kSkipParents{KeyFilter::Kind::kExcept, {"/P", "/Parent"}};
// What a field or its widget shows, apart from its tree, its value and its actions.
const KeyFilter kSkipFieldLinks{KeyFilter::Kind::kExcept, {"/P", "/Parent", "/Kids", "/V", "/Lock", "/A", "/AA"}};
const KeyFilter kSkipCatalogParts{KeyFilter::Kind::kExcept, {"/AcroForm", "/DSS", "/Pages", "/Metadata"}};

bool Named(const std::vector<const char *> &keys, const std::string &key) {
    return std::any_of(keys.begin(), keys.end(), [&](const char *k) { return key == k; });
}

std::string Subtype(QPDFObjectHandle annotation) {
    QPDFObjectHandle dictionary = annotation.isStream() ? annotation.getDict() : annotation;
    QPDFObjectHandle subtype = dictionary.isDictionary() ? dictionary.getKey("/Subtype") : QPDFObjectHandle::newNull();
    return subtype.isName() ? subtype.getName() : "(no /Subtype)";
}

constexpr std::uint32_t kCatalogStep = 0, kPageTreeStep = 1, kFirstPageStep = 2;

}  // namespace

int Strictness(Role role) {
    switch (role) {
    case Role::kValidationData: return 1;
    case Role::kSignatureField:
    case Role::kSignatureAppearance: return 2;
    case Role::kField:
    case Role::kFieldValue:
    case Role::kFieldAppearance:
    case Role::kFormResources: return 3;
    case Role::kAnnotationList:
    case Role::kAnnotation:
    case Role::kAnnotationPart: return 4;
    case Role::kInformation: return 5;
    case Role::kForm:
    case Role::kFieldList: return 6;
    default: return 7;  // the catalog, pages and what they draw, signatures, actions and the rest
    }
}

bool HoldsSignature(QPDFObjectHandle value) {
    if (value.isNull()) return false;
    if (!value.isDictionary()) return true;
    QPDFObjectHandle contents = value.getKey("/Contents");
    if (!contents.isString()) return true;
    const std::string bytes = contents.getStringValue();
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return c != 0; });
}

namespace {

bool SameAsWrittenAt(QPDFObjectHandle a, QPDFObjectHandle b, std::size_t depth, bool asObjects = false) {
    if (!asObjects && (a.isIndirect() || b.isIndirect()))
        return a.isIndirect() && b.isIndirect() && a.getObjGen() == b.getObjGen();
    if (depth < kMaxTreeDepth && a.isArray() && b.isArray()) {
        const int count = a.getArrayNItems();
        if (count != b.getArrayNItems()) return false;
        for (int i = 0; i < count; ++i)
            if (!SameAsWrittenAt(a.getArrayItem(i), b.getArrayItem(i), depth + 1)) return false;
        return true;
    }
    if (depth < kMaxTreeDepth && a.isDictionary() && b.isDictionary()) {
        // As written, a dictionary leaves out its null values, as getKeys does.
        const std::set<std::string> keys = a.getKeys();
        if (keys != b.getKeys()) return false;
        for (const std::string &key : keys)
            if (!SameAsWrittenAt(a.getKey(key), b.getKey(key), depth + 1)) return false;
        return true;
    }
    if (asObjects) return a.shallowCopy().unparse() == b.shallowCopy().unparse();
    return a.unparse() == b.unparse();
}

}  // namespace

bool SameAsWritten(QPDFObjectHandle a, QPDFObjectHandle b, bool asObjects) {
    return SameAsWrittenAt(a, b, 0, asObjects);
}

namespace {

// One object's bytes, token by token, for the references in it. Whatever
// libqpdf would read otherwise or repair makes it unsure.
class ObjectLexer {
public:
    enum class Result { kDone, kMore, kUnsure };

    // Reads the object that `bytes` start with. What follows them is never
    // taken as their end: an object ending with them is read again with more.
    void Reset(std::string_view bytes) {
        tokens_ = ByteTokenizer(bytes, false);
        topDict_ = stream_ = page_ = kidsArray_ = false;
        plain_ = true;
        types_ = kidsKeys_ = topValues_ = 0;
        kids_.clear();
    }

    // What the page tree's walk reads of the object, once Read is done:
    // whether it is a dictionary with /Type or /Kids at all.
    bool treeKeys() const { return topDict_ && (types_ > 0 || kidsKeys_ > 0); }
    ReferenceIndex::TreeEntry tree(std::uint32_t kidsFrom) const {
        ReferenceIndex::TreeEntry entry;
        entry.plain = plain_ && types_ <= 1 && kidsKeys_ <= 1 && !stream_;
        entry.page = page_;
        entry.kidsArray = kidsArray_;
        entry.kidsFrom = kidsFrom;
        entry.kidsCount = static_cast<std::uint32_t>(kids_.size());
        return entry;
    }
    const std::vector<QPDFObjGen> &kids() const { return kids_; }

    Result Read(QPDFObjGen og, std::vector<ReferenceIndex::Edge> &edges) {
        const Token n = tokens_.Next(), g = tokens_.Next(), obj = tokens_.Next();
        for (const Token &t : {n, g, obj})
            if (t.kind == Kind::kMore || t.kind == Kind::kEnd) return Result::kMore;
        if (n.Plain(0x7FFFFFFF) != og.getObj() || g.Plain(65535) != og.getGen() || !obj.IsWord("obj"))
            return Result::kUnsure;
        std::vector<Frame> &frames = frames_;
        frames.assign(1, Frame{});
        for (;;) {
            const Token t = tokens_.Next();
            if (t.kind == Kind::kMore || t.kind == Kind::kEnd) return Result::kMore;
            if (t.kind == Kind::kUnsure) return Result::kUnsure;
            // libqpdf reads an integer past 64 bits as an error.
            if (t.kind == Kind::kInteger && !t.Fits()) return Result::kUnsure;
            if (t.kind == Kind::kWord) {
                if (t.text == "endobj" || t.text == "stream") {
                    stream_ = t.text == "stream";
                    return frames.size() == 1 ? Result::kDone : Result::kUnsure;
                }
                if (t.text != "R") return Result::kUnsure;
            }
            // Anything after the object's own dictionary: libqpdf reads the first value only.
            if (frames.size() == 1 && ++topValues_ > 1) plain_ = false;
            Frame &f = frames.back();
            const bool isR = t.kind == Kind::kWord && t.text == "R";
            const bool top = frames.size() == 2 && frames[1].dict;  // in the object's own dictionary
            if (f.dict) {
                switch (f.state) {
                case State::kKey:
                    if (t.kind == Kind::kName) {
                        Key(f, t.text, top);
                    } else if (t.kind == Kind::kDictClose) {
                        frames.pop_back();
                    } else {
                        return Result::kUnsure;
                    }
                    break;
                case State::kValue:
                    if (top && f.key == "/Type") {
                        if (t.kind == Kind::kName) page_ = t.text == "/Page";
                        else plain_ = false;
                    }
                    if (top && f.key == "/Kids") {
                        if (t.kind == Kind::kArrayOpen) kidsArray_ = true;
                        else plain_ = false;
                    }
                    if (t.kind == Kind::kInteger) {
                        f.a = t;
                        f.state = State::kInt1;
                    } else if (t.kind == Kind::kName || t.kind == Kind::kString || t.kind == Kind::kReal ||
                               t.kind == Kind::kBool || t.kind == Kind::kNull) {
                        f.state = State::kKey;
                    } else if (t.kind == Kind::kArrayOpen || t.kind == Kind::kDictOpen) {
                        f.state = State::kKey;
                        const bool kids = top && f.key == "/Kids";  // `f` moves with the push
                        if (!Push(frames, t.kind == Kind::kDictOpen)) return Result::kUnsure;
                        frames.back().kids = kids;
                    } else {
                        return Result::kUnsure;
                    }
                    break;
                case State::kInt1:
                    if (t.kind == Kind::kInteger) {
                        f.b = t;
                        f.state = State::kInt2;
                    } else if (t.kind == Kind::kName) {
                        Key(f, t.text, top);
                    } else if (t.kind == Kind::kDictClose) {
                        frames.pop_back();
                    } else {
                        return Result::kUnsure;
                    }
                    break;
                case State::kInt2:
                    if (!isR || !Record(og, f.a, f.b, f.key, edges)) return Result::kUnsure;
                    f.state = State::kKey;
                    break;
                }
                continue;
            }
            if (frames.size() == 1 && t.kind == Kind::kDictOpen) topDict_ = true;
            // The kids of the object's own /Kids: references only.
            if (f.kids && t.kind != Kind::kInteger && !isR && t.kind != Kind::kArrayClose) plain_ = false;
            // An array, or the object's own value.
            if (t.kind == Kind::kInteger) {
                f.a = f.b;
                f.b = t;
                f.ints = std::min(f.ints + 1, 2);
                continue;
            }
            if (isR) {
                if (f.ints < 2 || !Record(og, f.a, f.b, KeyAbove(frames), edges)) return Result::kUnsure;
                if (f.kids)
                    kids_.emplace_back(static_cast<int>(*f.a.Plain(0x7FFFFFFF)), static_cast<int>(*f.b.Plain(65535)));
                f.ints = 0;
                continue;
            }
            f.ints = 0;
            if (t.kind == Kind::kArrayOpen || t.kind == Kind::kDictOpen) {
                if (!Push(frames, t.kind == Kind::kDictOpen)) return Result::kUnsure;
            } else if (t.kind == Kind::kArrayClose) {
                if (frames.size() == 1) return Result::kUnsure;
                frames.pop_back();
            } else if (t.kind == Kind::kDictClose) {
                return Result::kUnsure;
            }
        }
    }

private:
    using Kind = ByteTokenizer::Kind;
    using Token = ByteTokenizer::Token;
    enum class State { kKey, kValue, kInt1, kInt2 };
    struct Frame {
        bool dict = false;
        bool kids = false;  // the object's own /Kids array
        State state = State::kKey;
        std::string_view key;
        int ints = 0;
        Token a, b;
    };

    void Key(Frame &f, std::string_view key, bool top) {
        f.key = key;
        f.state = State::kValue;
        if (top && key == "/Type") ++types_;
        if (top && key == "/Kids") ++kidsKeys_;
    }

    static bool Push(std::vector<Frame> &frames, bool dict) {
        if (frames.size() > kMaxTreeDepth) return false;
        Frame frame;
        frame.dict = dict;
        frames.push_back(frame);
        return true;
    }
    static std::string_view KeyAbove(const std::vector<Frame> &frames) {
        for (auto f = frames.rbegin(); f != frames.rend(); ++f)
            if (f->dict) return f->key;
        return {};
    }
    static bool Record(QPDFObjGen from, const Token &number, const Token &generation, std::string_view key,
                       std::vector<ReferenceIndex::Edge> &edges) {
        const std::optional<std::int64_t> to = number.Plain(0x7FFFFFFF), toGen = generation.Plain(65535);
        if (!to || !toGen) return false;
        if (*to == 0) return true;  // names no object
        edges.push_back({static_cast<std::int32_t>(*to), from.getObj(), static_cast<std::uint16_t>(*toGen),
                         static_cast<std::uint16_t>(from.getGen()), key == "/Parent"});
        return true;
    }

    ByteTokenizer tokens_{{}, false};
    std::vector<Frame> frames_;
    bool topDict_ = false, stream_ = false, plain_ = true, page_ = false, kidsArray_ = false;
    int types_ = 0, kidsKeys_ = 0, topValues_ = 0;
    std::vector<QPDFObjGen> kids_;
};

bool EdgeBefore(const ReferenceIndex::Edge &a, const ReferenceIndex::Edge &b) {
    return a.to != b.to ? a.to < b.to : a.toGen < b.toGen;
}

}  // namespace

std::optional<std::vector<std::pair<std::int64_t, QPDFObjGen>>> ReferenceIndex::Placed(
    const std::map<QPDFObjGen, QPDFXRefEntry> &entries, std::int64_t end, std::int64_t headerOffset) {
    std::vector<std::pair<std::int64_t, QPDFObjGen>> placed;
    placed.reserve(entries.size());
    for (const auto &[og, entry] : entries) {
        if (entry.getType() == 0) continue;
        if (entry.getType() != 1) return std::nullopt;
        const std::int64_t at = headerOffset + entry.getOffset();
        if (entry.getOffset() < 0 || at >= end) return std::nullopt;
        placed.emplace_back(at, og);
    }
    return placed;
}

std::optional<ReferenceIndex> ReferenceIndex::FromBytes(const std::string &path, std::int64_t end,
                                                        std::int64_t headerOffset,
                                                        const std::map<QPDFObjGen, QPDFXRefEntry> &entries) {
    std::optional<std::vector<std::pair<std::int64_t, QPDFObjGen>>> placed = Placed(entries, end, headerOffset);
    if (!placed) return std::nullopt;
    return FromBytes(path, end, std::move(*placed));
}

std::optional<ReferenceIndex> ReferenceIndex::FromBytes(const std::string &path, std::int64_t end,
                                                        std::vector<std::pair<std::int64_t, QPDFObjGen>> placed) {
    std::sort(placed.begin(), placed.end());
    ReferenceIndex index;
    try {
        FileRangeSource source(path, end);
        std::string window;
        std::int64_t windowStart = 0;
        constexpr std::size_t kWindow = std::size_t{4} << 20;
        auto fill = [&](std::int64_t at, std::size_t size) {
            window.resize(static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size), end - at)));
            source.seek(at, SEEK_SET);
            window.resize(source.read(window.data(), window.size()));
            windowStart = at;
        };
        ObjectLexer lexer;
        for (const auto &[at, og] : placed) {
            std::size_t size = kWindow;
            if (at < windowStart || at >= windowStart + static_cast<std::int64_t>(window.size())) fill(at, size);
            for (;;) {
                const std::size_t from = static_cast<std::size_t>(at - windowStart);
                const std::size_t before = index.edges_.size();
                lexer.Reset(std::string_view(window).substr(from));
                const ObjectLexer::Result result = lexer.Read(og, index.edges_);
                if (result == ObjectLexer::Result::kDone) {
                    if (lexer.treeKeys()) {
                        index.tree_.emplace(og, lexer.tree(static_cast<std::uint32_t>(index.kids_.size())));
                        index.kids_.insert(index.kids_.end(), lexer.kids().begin(), lexer.kids().end());
                    }
                    break;
                }
                index.edges_.resize(before);
                const bool atEnd = windowStart + static_cast<std::int64_t>(window.size()) >= end;
                if (result == ObjectLexer::Result::kUnsure || atEnd) return std::nullopt;
                size = std::max(size, window.size() - from) * 2;
                fill(at, size);
            }
        }
    } catch (const std::exception &) {
        return std::nullopt;
    }
    std::sort(index.edges_.begin(), index.edges_.end(), EdgeBefore);
    index.edges_.shrink_to_fit();
    return index;
}

const ReferenceIndex::TreeEntry *ReferenceIndex::TreeEntryOf(QPDFObjGen object) const {
    const auto found = tree_.find(object);
    return found == tree_.end() ? nullptr : &found->second;
}

std::vector<ReferenceIndex::Referrer> ReferenceIndex::ReferrersOf(QPDFObjGen object) const {
    const Edge key{object.getObj(), 0, static_cast<std::uint16_t>(object.getGen()), 0, false};
    std::vector<Referrer> referrers;
    if (object.getGen() < 0 || object.getGen() > 65535) return referrers;
    for (auto [at, last] = std::equal_range(edges_.begin(), edges_.end(), key, EdgeBefore); at != last; ++at)
        referrers.push_back({QPDFObjGen(at->from, at->fromGen), at->underParent});
    return referrers;
}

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

RevisionRoles::RevisionRoles(QPDF &qpdf, const RolesFocus *focus) : focus_(focus) { Build(qpdf); }

RevisionRoles RevisionRoles::Snapshot() const {
    RevisionRoles copy;
    copy.catalog_ = catalog_;
    // A walk in focus holds few parts: they are copied, with what tells
    // which objects they answer for.
    if (focus_) {
        copy.roles_ = roles_;
        copy.focus_ = focus_;
        copy.within_ = within_;
        copy.pages_ = pages_;
        copy.nodeSet_ = nodeSet_;
        return copy;
    }
    if (!history_) history_ = std::make_shared<History>();
    History &history = *history_;
    const std::uint32_t n = ++history.snapshots;
    for (const auto &[og, entry] : roles_) {
        auto &parts = history.parts[og];
        const ObjectRole *was = parts.empty() ? nullptr : parts.back().second.get();
        const ObjectRole &is = entry.best.role;
        if (!was || was->role != is.role || was->what != is.what || was->field != is.field)
            parts.emplace_back(n, std::make_shared<const ObjectRole>(is));
    }
    for (auto &[og, parts] : history.parts)
        if (parts.back().second && !roles_.count(og)) parts.emplace_back(n, nullptr);
    copy.taken_ = history_;
    copy.snapshot_ = n;
    copy.takenSize_ = roles_.size();
    return copy;
}

const ObjectRole *RevisionRoles::Find(QPDFObjGen og) const {
    if (taken_) {
        const auto found = taken_->parts.find(og);
        if (found == taken_->parts.end()) return nullptr;
        // The part the last snapshot up to this one took.
        const auto &parts = found->second;
        const auto after = std::upper_bound(parts.begin(), parts.end(), snapshot_,
                                            [](std::uint32_t n, const auto &part) { return n < part.first; });
        return after == parts.begin() ? nullptr : std::prev(after)->second.get();
    }
    const auto found = roles_.find(og);
    // The catalog's and the page tree's steps are walked whole, and no later
    // step outranks the parts they give.
    if (!focus_ || within_.count(og)) return found == roles_.end() ? nullptr : &found->second.best.role;
    if (found != roles_.end() && found->second.best.step <= kPageTreeStep) return &found->second.best.role;
    // A page or node outside the focus: the tree's walk gives it its part,
    // which no later step outranks.
    const auto given = treeParts_.find(og);
    if (given != treeParts_.end()) return &given->second;
    if (nodeSet_.count(og))
        return &treeParts_.emplace(og, ObjectRole{Role::kPageTreeNode, "page tree node", {}}).first->second;
    if (pageOrder_.empty() && !pages_.empty()) {
        for (std::uint32_t i = 0; i < pages_.size(); ++i) pageOrder_.emplace_back(pages_[i], i);
        std::sort(pageOrder_.begin(), pageOrder_.end());
    }
    const auto page = std::lower_bound(pageOrder_.begin(), pageOrder_.end(), std::make_pair(og, std::uint32_t{0}));
    if (page != pageOrder_.end() && page->first == og)
        return &treeParts_.emplace(og, ObjectRole{Role::kPage, "page " + std::to_string(page->second + 1), {}})
                    .first->second;
    throw OutOfFocus{og};
}

// Backwards from the targets through whoever refers to them. A tree node's
// children name it under /Parent, which only the tree's own walk follows to
// a node (every other step stops at a node, or leaves it to its own step):
// those references lead nowhere else.
void RevisionRoles::Focus() {
    within_.clear();
    std::vector<QPDFObjGen> queue;
    auto add = [&](QPDFObjGen og) {
        if (within_.insert(og).second) queue.push_back(og);
    };
    for (QPDFObjGen og : focus_->targets) add(og);
    for (QPDFObjGen og : written_) add(og);
    while (!queue.empty()) {
        const QPDFObjGen og = queue.back();
        queue.pop_back();
        const bool node = nodeSet_.count(og) > 0;
        for (const ReferenceIndex::Referrer &referrer : focus_->index.ReferrersOf(og))
            if (!(referrer.underParent && node)) add(referrer.object);
    }
}

// A step whose object leads to no target gives them nothing. A page or node
// written inside its parent has no number of its own: its steps are walked.
bool RevisionRoles::StepWithin(std::uint32_t n) const {
    if (!focus_ || n < kFirstPageStep) return true;
    const std::size_t pages = pages_.size(), nodes = nodes_.size();
    std::size_t at = n - kFirstPageStep;
    if (at < pages) return directPages_.count(at) > 0 || within_.count(pages_[at]) > 0;
    at -= pages;
    if (at < nodes) return directNodes_.count(at) > 0 || within_.count(nodes_[at]) > 0;
    at -= nodes;
    if (at == 0) return true;
    at -= 1;
    if (at < pages) return directPages_.count(at) > 0 || within_.count(pages_[at]) > 0;
    return true;
}

QPDFObjectHandle RevisionRoles::Seen(QPDFObjectHandle object, const KeyFilter &filter) {
    if (object.isIndirect() && !focus_) {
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
    if (found == roles_.end()) return false;
    if (found->second.best.step <= current_) return true;
    return std::any_of(found->second.others.begin(), found->second.others.end(),
                       [this](const Contribution &c) { return c.step <= current_; });
}

bool RevisionRoles::HasPartAsStrict(QPDFObjGen og, Role role) const {
    const auto found = roles_.find(og);
    if (found == roles_.end()) return false;
    const int wanted = Strictness(role);
    auto asStrict = [&](const Contribution &c) { return c.step <= current_ && Strictness(c.role.role) >= wanted; };
    return asStrict(found->second.best) ||
           std::any_of(found->second.others.begin(), found->second.others.end(), asStrict);
}

namespace {

// Whether `a` is the part to play over `b`: stricter, or as strict and given first.
template <typename Contribution>
bool Outranks(const Contribution &a, const Contribution &b) {
    const int x = Strictness(a.role.role), y = Strictness(b.role.role);
    return x != y ? x > y : a.step < b.step;
}

}  // namespace

// A widget keeps the name of its field whatever part it plays; what a
// walk of the revision gives whatever order the steps were walked in.
void RevisionRoles::Entry::SettleField() {
    if (!best.inherited && !best.role.field.empty()) return;
    const Contribution *named = nullptr;
    for (const Contribution &c : others)
        if (!c.role.field.empty() && (!named || Outranks(c, *named))) named = &c;
    best.inherited = named != nullptr;
    best.role.field = named ? named->role.field : std::string();
}

// Each step gives an object one part, its strictest; the object plays the
// strictest part any step gave it. A part given by a later step, before this
// one was walked again, stays: that step reads the object and is walked
// again too.
void RevisionRoles::Assign(QPDFObjGen og, Role role, const std::string &what, const std::string &field) {
    if (og.getObj() == 0) return;
    if (!focus_) {
        steps_[current_].visits.push_back({og, &kPresence});
        readers_[og].push_back({current_, &kPresence});
    }
    Contribution mine{ObjectRole{role, what, field}, current_};
    const auto found = roles_.find(og);
    if (found != roles_.end()) {
        if (HasPartAsStrict(og, role)) return;
        // A weaker part this step gave before: this part names its field unless it names one.
        Entry &entry = found->second;
        if (mine.role.field.empty()) {
            if (entry.best.step == current_ && !entry.best.inherited) mine.role.field = entry.best.role.field;
            for (const Contribution &c : entry.others)
                if (c.step == current_) mine.role.field = c.role.field;
        }
        Withdraw(og, current_);
    }
    auto [at, added] = roles_.try_emplace(og, Entry{mine, {}});
    if (!added) {
        Entry &entry = at->second;
        if (Outranks(mine, entry.best)) {
            entry.others.push_back(std::move(entry.best));
            Contribution &demoted = entry.others.back();
            if (demoted.inherited) demoted.role.field.clear();
            demoted.inherited = false;
            entry.best = std::move(mine);
        } else {
            entry.others.push_back(std::move(mine));
        }
        entry.SettleField();
    }
    if (!focus_) steps_[current_].assigned.emplace_back(og, role);
}

void RevisionRoles::Withdraw(QPDFObjGen og, std::uint32_t n) {
    const auto found = roles_.find(og);
    if (found == roles_.end()) return;
    Entry &entry = found->second;
    entry.others.erase(std::remove_if(entry.others.begin(), entry.others.end(),
                                      [n](const Contribution &c) { return c.step == n; }),
                       entry.others.end());
    if (entry.best.step == n) {
        if (entry.others.empty()) {
            roles_.erase(found);
            return;
        }
        auto next = std::max_element(entry.others.begin(), entry.others.end(),
                                     [](const Contribution &a, const Contribution &b) { return Outranks(b, a); });
        entry.best = std::move(*next);
        entry.others.erase(next);
    }
    entry.SettleField();
}

void RevisionRoles::Reach(QPDFObjectHandle from, Role role, const std::string &what, const std::string &field,
                          const KeyFilter &skip) {
    std::vector<std::pair<QPDFObjectHandle, bool>> stack{{from, true}};
    while (!stack.empty()) {
        auto [object, start] = stack.back();
        stack.pop_back();
        if (object.isIndirect()) {
            if (!Within(object.getObjGen())) continue;  // leads to no target
            Seen(object, kPresence);
            // A reference to no object: whatever is written there later
            // plays the part of what refers to it.
            if (object.isNull()) {
                Assign(object.getObjGen(), role, what, field);
                continue;
            }
            if (!start && HasPartAsStrict(object.getObjGen(), role)) continue;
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
            // With the keys whose reference names no object: libqpdf lists
            // only keys with a value, and what a later revision writes there
            // takes this part.
            for (const auto &[key, value] : holder.getDictAsMap())
                if (!Named(skip.keys, key)) follow(value);
        }
    }
}

// Fields from /AcroForm /Fields through /Kids, without recursion; a field's
// widgets and appearances take the field's part.
void RevisionRoles::ReadFields(QPDFObjectHandle form) {
    QPDFObjectHandle list = SeenKey(form, "/Fields");
    if (!list.isArray()) return;
    // A /Kids array that several fields share is walked again only for a
    // field of a stricter part: any other would give its items nothing.
    std::map<QPDFObjGen, int> walkedKids;
    FieldTreeSteps steps;
    steps.enter = [this](QPDFObjectHandle item) {
        if (item.isIndirect() && !Within(item.getObjGen())) return QPDFObjectHandle::newNull();
        QPDFObjectHandle node = Seen(item, kFieldNode);
        if (!node.isDictionary() || (node.isIndirect() && Present(node.getObjGen()))) return QPDFObjectHandle::newNull();
        return node;
    };
    steps.key = [this](QPDFObjectHandle node, const char *key) { return SeenKey(node, key); };
    steps.visit = [&](const FieldVisit &visit) {
        QPDFObjectHandle node = visit.field;
        const std::string &name = visit.name;
        const bool signature = visit.type == "/Sig";
        QPDFObjectHandle value = Seen(node.getKey("/V"), kSignatureContents);
        if (signature && value.isDictionary()) SeenKey(value, "/Contents");
        if (signature && value.isNull() && value.isIndirect())
            Assign(value.getObjGen(), Role::kSignature, "signature dictionary of \"" + name + "\"", name);
        const bool isSigned = signature && HoldsSignature(value);
        const Role role = isSigned ? Role::kSignedField : signature ? Role::kSignatureField : Role::kField;
        const std::string what = (signature ? "signature field \"" : "form field \"") + name + "\"";
        Assign(node.getObjGen(), role, what, name);
        if (isSigned) Reach(value, Role::kSignature, "signature dictionary of \"" + name + "\"", name, kSkipParents);
        if (value.isIndirect()) Assign(value.getObjGen(), isSigned ? Role::kSignature : role == Role::kField ? Role::kFieldValue : role,
                                       isSigned ? "signature dictionary of \"" + name + "\"" : "value of " + what, name);
        const Role appearance = isSigned ? Role::kSignedField
                                : signature ? Role::kSignatureAppearance
                                            : Role::kFieldAppearance;
        Reach(node, appearance, "appearance of " + what, name, kSkipFieldLinks);
        ReachActions(node, what);
        Reach(node.getKey("/Lock"), role, what, name, kFollowAll);
        std::vector<QPDFObjectHandle> fieldKids;
        QPDFObjectHandle kids = SeenKey(node, "/Kids");
        if (!kids.isArray()) return fieldKids;
        if (kids.isIndirect()) {
            const auto [at, added] = walkedKids.try_emplace(kids.getObjGen(), Strictness(role));
            if (!added && Strictness(role) <= at->second) return fieldKids;
            at->second = std::max(at->second, Strictness(role));
        }
        // Read from the last, as the roles were always assigned.
        for (int i = kids.getArrayNItems() - 1; i >= 0; --i) {
            QPDFObjectHandle kid = Seen(kids.getArrayItem(i), kFieldKid);
            if (kid.isDictionary() && !kid.hasKey("/T")) {  // a widget of this field
                Assign(kid.getObjGen(), role, "widget of " + what, name);
                Reach(kid, appearance, "appearance of " + what, name, kSkipFieldLinks);
                ReachActions(kid, "widget of " + what);
            } else {
                fieldKids.push_back(kid);
            }
        }
        std::reverse(fieldKids.begin(), fieldKids.end());
        return fieldKids;
    };
    WalkFieldTree(list.getArrayAsVector(), steps);
}

void RevisionRoles::ReadCatalog(QPDF &qpdf) {
    catalog_ = qpdf.getRoot().getObjGen();
    Assign(catalog_, Role::kCatalog, "document catalog");
}

bool RevisionRoles::WalkTreeFromIndex(QPDF &qpdf, std::vector<QPDFObjGen> &pages,
                                      std::vector<QPDFObjGen> &nodes) const {
    QPDFObjectHandle root = qpdf.getRoot().getKey("/Pages");
    if (!root.isIndirect()) return false;
    std::unordered_set<QPDFObjGen, ObjGenHash> seen;
    std::vector<QPDFObjGen> kids;
    std::vector<std::pair<QPDFObjGen, std::size_t>> stack{{root.getObjGen(), 1}};
    while (!stack.empty()) {
        const auto [og, depth] = stack.back();
        stack.pop_back();
        bool page = false;
        kids.clear();
        if (written_.count(og)) {
            // As the later revision wrote it: libqpdf reads it.
            QPDFObjectHandle node = qpdf.getObject(og);
            if (!node.isDictionary()) {
                if (node.isNull() || node.isStream()) continue;
                return false;
            }
            QPDFObjectHandle list = node.getKey("/Kids");
            if (list.isIndirect()) return false;
            page = !list.isArray() || node.getKey("/Type").isNameAndEquals("/Page");
            if (!page)
                for (QPDFObjectHandle kid : list.getArrayAsVector()) {
                    if (!kid.isIndirect()) return false;
                    kids.push_back(kid.getObjGen());
                }
        } else {
            const ReferenceIndex::TreeEntry *entry = focus_->index.TreeEntryOf(og);
            if (!entry || !entry->plain) return false;
            page = !entry->kidsArray || entry->page;
            if (!page)
                for (std::uint32_t i = 0; i < entry->kidsCount; ++i) kids.push_back(focus_->index.Kid(*entry, i));
        }
        if (!seen.insert(og).second) continue;
        if (depth > kMaxTreeDepth)
            throw PdfError("the page tree is deeper than " + std::to_string(kMaxTreeDepth) + " levels",
                           PdfError::Kind::kRefused);
        (page ? pages : nodes).push_back(og);
        for (auto kid = kids.rbegin(); kid != kids.rend(); ++kid) stack.emplace_back(*kid, depth + 1);
    }
    return true;
}

void RevisionRoles::ReadPageTree(QPDF &qpdf) {
    std::vector<QPDFObjGen> pageNumbers, nodeNumbers;
    if (focus_ && WalkTreeFromIndex(qpdf, pageNumbers, nodeNumbers)) {
        pages_ = std::move(pageNumbers);
        nodes_ = std::move(nodeNumbers);
        nodeSet_.clear();
        nodeSet_.insert(nodes_.begin(), nodes_.end());
        directPages_.clear();
        directNodes_.clear();
        // Only the parts that may matter to the targets; the others are given as asked.
        within_.clear();
        Focus();
        for (QPDFObjGen node : nodes_)
            if (within_.count(node)) Assign(node, Role::kPageTreeNode, "page tree node");
        for (std::size_t i = 0; i < pages_.size(); ++i)
            if (within_.count(pages_[i])) Assign(pages_[i], Role::kPage, "page " + std::to_string(i + 1));
        return;
    }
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
    nodeSet_.clear();
    for (QPDFObjectHandle node : nodes)
        if (node.isIndirect()) nodeSet_.insert(node.getObjGen());
    // A page written inside its parent has no number: it is found again
    // through the tree when its step is walked.
    directPages_.clear();
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (!pages[i].isIndirect()) directPages_.emplace(i, pages[i]);
    directNodes_.clear();
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (!nodes[i].isIndirect()) directNodes_.emplace(i, nodes[i]);
    if (focus_) Focus();
}

// What a page shows: its contents, resources and everything they reach.
void RevisionRoles::ReadPageContent(QPDF &qpdf, std::size_t i) {
    QPDFObjectHandle page = PageAt(qpdf, i);
    const std::string name = "page " + std::to_string(i + 1);
    Seen(page, kPageContents);
    QPDFObjectHandle contents = page.getKey("/Contents");
    Reach(QPDFObjectHandle::newArray({contents}), Role::kContent, "content of " + name, "", kFollowAll);
    Reach(page, Role::kContent, "resource of " + name, "", kSkipPageLinks);
    ReadOffTreeAncestors(page, name);
}

void RevisionRoles::ReadOffTreeAncestors(QPDFObjectHandle page, const std::string &name) {
    std::set<QPDFObjGen> seen;
    QPDFObjectHandle node = page;
    for (std::size_t depth = 0; depth < kMaxTreeDepth; ++depth) {
        Seen(node, kPageParent);
        QPDFObjectHandle parent = node.isDictionary() ? node.getKey("/Parent") : QPDFObjectHandle::newNull();
        Seen(parent, kPresence);
        if (!parent.isIndirect()) {
            if (!parent.isDictionary()) return;
        } else if (nodeSet_.count(parent.getObjGen()) || !seen.insert(parent.getObjGen()).second) {
            return;  // a node of the tree: its own step reads what it passes on
        }
        Reach(parent, Role::kContent, "inherited attributes of " + name, "", kSkipTreeLinks);
        if (parent.isNull()) return;
        node = parent;
    }
}

void RevisionRoles::ReadInheritedResources(QPDF &qpdf, std::size_t j) {
    Reach(NodeAt(qpdf, j), Role::kContent, "inherited page resource", "", kSkipTreeLinks);
}

// A field's actions (its scripts among them) act on the document: nothing
// explains a change to them.
void RevisionRoles::ReachActions(QPDFObjectHandle node, const std::string &what) {
    for (const char *key : {"/A", "/AA"}) Reach(node.getKey(key), Role::kDocumentPart, "action of " + what, "", kFollowAll);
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
    // What else the form holds (an XFA form's packets, say) is no field's:
    // readers that show it show it as the document.
    if (!form.isDictionary()) return;
    for (const auto &[key, value] : form.getDictAsMap())
        if (!Named({"/Fields", "/DR", "/DA", "/NeedAppearances", "/SigFlags", "/Q", "/CO"}, key))
            Reach(value, Role::kDocumentPart, "form part " + key, "", kFollowAll);
}

// Annotations that are not form widgets, with their appearances.
void RevisionRoles::ReadAnnotations(QPDF &qpdf, std::size_t i, std::size_t from) {
    QPDFObjectHandle page = Seen(PageAt(qpdf, i), kPageAnnotations);
    const std::string name = "page " + std::to_string(i + 1);
    QPDFObjectHandle annots = Seen(page.getKey("/Annots"), kWhole);
    Step &step = StepAt(current_);
    if (from == 0) {
        SetList(current_, annots.isIndirect() ? annots.getObjGen() : QPDFObjGen());
        step.listed.clear();
        step.sharedList = false;
        if (annots.isIndirect()) Assign(annots.getObjGen(), Role::kAnnotationList, "annotation list of " + name);
        // Every item of a list an earlier page lists was walked there and
        // took its part there: walked again here, none would take another.
        if (annots.isIndirect() && *listSteps_.at(annots.getObjGen()).begin() < current_) {
            step.sharedList = true;
            return;
        }
    }
    if (!annots.isArray()) return;
    const int count = annots.getArrayNItems();
    for (int n = static_cast<int>(from); n < count; ++n) {
        QPDFObjectHandle annot = Seen(annots.getArrayItem(n), kSubtype);
        if (annot.isIndirect()) StepAt(current_).listed.push_back({true, annot.getObjGen(), {}});
        else StepAt(current_).listed.push_back({false, {}, annot.unparse()});
        if (!annot.isDictionary() || (annot.isIndirect() && !Within(annot.getObjGen()))) continue;
        const std::string subtype = Subtype(annot);
        const bool widget = subtype == "/Widget";
        // The form's walk knows a widget's field better; anything else the
        // page shows is an annotation, unless it plays a stricter part.
        if (widget ? Present(annot.getObjGen()) : HasPartAsStrict(annot.getObjGen(), Role::kAnnotation)) continue;
        SeenKey(annot, "/Subtype");
        const std::string what = (widget ? "widget on " : "annotation " + subtype + " on ") + name;
        Assign(annot.getObjGen(), widget ? Role::kField : Role::kAnnotation, what, widget ? FieldNameOf(annot) : "");
        Reach(annot, widget ? Role::kFieldAppearance : Role::kAnnotationPart, "part of " + what, "", kSkipParents);
        ReachActions(annot, what);
        // What it carries to be opened (an attached file, a sound, a film,
        // media, a 3D model) is a document of its own, not a comment.
        for (const char *key : {"/FS", "/Sound", "/Movie", "/RichMediaContent", "/3DD"})
            Reach(annot.getKey(key), Role::kDocumentPart, "attachment of " + what, "", kFollowAll);
    }
}

// A widget listed by a page but not by its field's /Kids still belongs to
// the field its /Parent names, as readers show it: it is locked with it.
std::string RevisionRoles::FieldNameOf(QPDFObjectHandle widget) {
    std::vector<std::string> parts;
    std::set<QPDFObjGen> seen;
    QPDFObjectHandle node = widget;
    for (std::size_t depth = 0; depth < kMaxTreeDepth && node.isDictionary(); ++depth) {
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
        Seen(node, kFieldParent);
        QPDFObjectHandle title = node.getKey("/T");
        if (title.isString()) parts.push_back(title.getUTF8Value());
        node = node.getKey("/Parent");
    }
    std::string name;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) name += (name.empty() ? "" : ".") + *part;
    return name;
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
    if (step.sharedList) return false;
    QPDFObjectHandle annots = PageAt(qpdf, page);
    annots = annots.isDictionary() ? annots.getKey("/Annots") : QPDFObjectHandle::newNull();
    if ((annots.isIndirect() ? annots.getObjGen() : QPDFObjGen()) != step.list || !annots.isArray()) return false;
    const std::size_t count = static_cast<std::size_t>(annots.getArrayNItems());
    if (count < step.listed.size()) return false;
    const std::vector<QPDFObjectHandle> items = annots.getArrayAsVector();
    for (std::size_t i = 0; i < step.listed.size(); ++i) {
        QPDFObjectHandle item = items[i];
        const Step::Listed &was = step.listed[i];
        if (item.isIndirect() != was.reference) return false;
        if (was.reference ? item.getObjGen() != was.object : item.unparse() != was.direct) return false;
    }
    const std::size_t assignedBefore = step.assigned.size();
    current_ = n;
    ReadAnnotations(qpdf, page, step.listed.size());
    for (auto at = steps_[n].assigned.begin() + static_cast<std::ptrdiff_t>(assignedBefore);
         at != steps_[n].assigned.end(); ++at)
        moved.push_back(at->first);
    return true;
}

void RevisionRoles::ReadTheRest(QPDF &qpdf) {
    QPDFObjectHandle root = Seen(qpdf.getRoot(), kCatalogRest);
    Reach(root.getKey("/DSS"), Role::kValidationData, "validation data", "", kFollowAll);
    QPDFObjectHandle info = qpdf.getTrailer().getKey("/Info");
    if (info.isIndirect()) Assign(info.getObjGen(), Role::kInformation, "document information");
    QPDFObjectHandle metadata = root.getKey("/Metadata");
    if (metadata.isIndirect()) Assign(metadata.getObjGen(), Role::kInformation, "document metadata");
    // Each named by the catalog's key it hangs from (/OpenAction, /Names, /OCProperties...).
    Seen(root, kSkipCatalogParts);
    for (const auto &[key, value] : root.getDictAsMap())
        if (!Named(kSkipCatalogParts.keys, key)) Reach(value, Role::kDocumentPart, "document part " + key, "", kFollowAll);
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

void RevisionRoles::SetList(std::uint32_t n, QPDFObjGen list) {
    const QPDFObjGen was = StepAt(n).list;
    if (was.getObj() != 0) {
        const auto found = listSteps_.find(was);
        if (found != listSteps_.end() && found->second.erase(n) && found->second.empty()) listSteps_.erase(found);
    }
    StepAt(n).list = list;
    if (list.getObj() != 0) listSteps_[list].insert(n);
}

void RevisionRoles::Build(QPDF &qpdf) {
    roles_.clear();
    readers_.clear();
    listSteps_.clear();
    takenSteps_.clear();
    treeParts_.clear();
    pageOrder_.clear();
    steps_.assign(2, Step{});
    current_ = kCatalogStep;
    RunStep(qpdf, kCatalogStep);
    current_ = kPageTreeStep;
    RunStep(qpdf, kPageTreeStep);
    stepCount_ = static_cast<std::uint32_t>(kFirstPageStep + 2 * pages_.size() + nodes_.size() + 2);
    if (!focus_) steps_.resize(stepCount_);
    for (std::uint32_t n = kFirstPageStep; n < stepCount_; ++n) {
        if (!StepWithin(n)) continue;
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
    std::vector<std::pair<QPDFObjGen, Role>> before = std::move(step.assigned);
    step.assigned.clear();
    for (const auto &[og, role] : before) Withdraw(og, n);
    const QPDFObjGen listBefore = step.list;
    current_ = n;
    RunStep(qpdf, n);
    // A page that lists another list, or no longer lists one: the pages
    // after it that share either read them otherwise now.
    if (steps_[n].list != listBefore) {
        if (listBefore.getObj() != 0) moved.push_back(listBefore);
        if (steps_[n].list.getObj() != 0) moved.push_back(steps_[n].list);
    }
    std::vector<std::pair<QPDFObjGen, Role>> after = steps_[n].assigned;
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    std::vector<std::pair<QPDFObjGen, Role>> differ;
    std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(differ));
    for (const auto &[og, role] : differ) moved.push_back(og);
}

void RevisionRoles::Update(QPDF &qpdf, const std::vector<ChangedObject> &changes) {
    // In focus, what changed becomes a target and the steps are taken again:
    // which steps lead to the targets may change with any object.
    if (focus_) {
        for (const ChangedObject &change : changes) written_.insert(change.object);
        Build(qpdf);
        current_ = stepCount_;
        return;
    }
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
