#include "page_scan.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "file_range_source.h"
#include "page_tree.h"
#include "pdf_tokens.h"

namespace korvane::pdf {
namespace {

// An object, or one of its values, as far as the walk reads it.
struct Value {
    enum class Kind { kNull, kReference, kName, kArray, kDictionary, kOther } kind = Kind::kNull;
    QPDFObjGen reference;
    std::string name;
    std::vector<Value> items;                          // an array's
    std::vector<std::pair<std::string_view, Value>> keys;  // a dictionary's that the walk reads

    const Value *Key(std::string_view key) const {
        for (const auto &[k, v] : keys)
            if (k == key) return &v;
        return nullptr;
    }
};

// The keys the walk reads; the values of others are read through, for
// their syntax, and not kept.
constexpr std::string_view kWalkKeys[] = {"/Pages", "/Kids", "/Type", "/Annots", "/FT", "/Parent"};

std::optional<std::string_view> WalkKey(std::string_view key) {
    for (std::string_view k : kWalkKeys)
        if (k == key) return k;
    return std::nullopt;
}

// Anything the reader cannot read exactly as libqpdf would.
struct NotExact {};

// Whether an object is dense: numbered below `numbers`, at generation 0
// (nearly every object).
bool Dense(QPDFObjGen og, std::size_t numbers) {
    return og.getGen() == 0 && og.getObj() >= 0 && static_cast<std::size_t>(og.getObj()) < numbers;
}

// Which part of the walk asked about each dense object first, shared by the
// parts on their threads: a part that asks about another's object stops them
// all at once (only the walk in order answers then), so that parts sharing
// much (one /Kids array under every node) do not each walk it all.
class Claims {
public:
    explicit Claims(std::size_t numbers) : owners_(numbers) {}
    void Claim(std::size_t at, std::uint8_t part) {
        if (met_.load(std::memory_order_relaxed)) throw NotExact{};
        std::uint8_t owner = 0;
        if (!owners_[at].compare_exchange_strong(owner, part, std::memory_order_relaxed) && owner != part) {
            met_.store(true, std::memory_order_relaxed);
            throw NotExact{};
        }
    }

private:
    std::vector<std::atomic<std::uint8_t>> owners_;  // 0: no part yet
    std::atomic<bool> met_{false};
};

// Every object a part of the walk asked about, when the walk is in parts.
class Touched {
public:
    Touched(std::size_t numbers, Claims *claims, std::uint8_t part)
        : words_((numbers + 63) / 64), numbers_(numbers), claims_(claims), part_(part) {}
    void Add(QPDFObjGen og) {
        if (!Dense(og, numbers_)) {
            rest_.insert(og);
            return;
        }
        const auto at = static_cast<std::size_t>(og.getObj());
        if (claims_) claims_->Claim(at, part_);
        words_[at / 64] |= std::uint64_t{1} << (at % 64);
    }
    // Adds `other`'s objects; false when one of them was here already.
    bool Join(const Touched &other) {
        bool apart = true;
        for (std::size_t i = 0; i < words_.size(); ++i) {
            if (words_[i] & other.words_[i]) apart = false;
            words_[i] |= other.words_[i];
        }
        for (QPDFObjGen og : other.rest_) apart = rest_.insert(og).second && apart;
        return apart;
    }

private:
    std::vector<std::uint64_t> words_;
    std::size_t numbers_;
    Claims *claims_;
    std::uint8_t part_;
    std::set<QPDFObjGen> rest_;
};

// A set of objects: a bit for each dense one, an ordered set for the rest.
// Each object asked about goes to `touched`, if any.
class ObjectSet {
public:
    ObjectSet(std::size_t numbers, Touched *touched) : bits_(numbers), touched_(touched) {}
    std::size_t count(QPDFObjGen og) const {
        if (touched_) touched_->Add(og);
        if (Dense(og, bits_.size())) return bits_[static_cast<std::size_t>(og.getObj())] ? 1 : 0;
        return rest_.count(og);
    }
    // True when it was not in the set.
    bool insert(QPDFObjGen og) {
        if (touched_) touched_->Add(og);
        if (!Dense(og, bits_.size())) return rest_.insert(og).second;
        const auto at = static_cast<std::size_t>(og.getObj());
        if (bits_[at]) return false;
        bits_[at] = true;
        return true;
    }

private:
    std::vector<bool> bits_;
    std::set<QPDFObjGen> rest_;
    Touched *touched_;
};

// Where the objects are: the file's first `size` bytes, the document's
// cross-reference table as libqpdf has it, where "%PDF-" starts.
struct Reading {
    const std::string &path;
    std::int64_t size, headerOffset;
    const std::map<QPDFObjGen, QPDFXRefEntry> &entries;

    // The object numbers kept densely: up to the largest in the table, but
    // no more than twice as many as it holds (a table may name object
    // 2,000,000,000 alone).
    std::size_t Numbers() const {
        if (entries.empty()) return 0;
        const auto largest = static_cast<std::size_t>(std::max(entries.rbegin()->first.getObj(), 0));
        return std::min(largest + 1, 2 * entries.size() + 64);
    }
};

// An object's bytes ran past the part of the file held: it is read again
// with more.
struct NeedMoreBytes {};

// Objects read through a window of the file's bytes, which moves on as
// objects further on are read (a walk reads them mostly in file order).
class ObjectBytes {
public:
    using Tokenizer = ByteTokenizer;
    using Kind = ByteTokenizer::Kind;

    ObjectBytes(const Reading &reading, const ObjectSet &released, Touched *touched)
        : source_(reading.path, reading.size), size_(reading.size), headerOffset_(reading.headerOffset),
          entries_(reading.entries), released_(released), touched_(touched), next_(reading.entries.begin()) {}

    // A value as the walk reads it: a reference is followed to its object
    // (one let go, or none, is null).
    Value Resolve(const Value &value) {
        if (value.kind != Value::Kind::kReference) return value;
        if (touched_) touched_->Add(value.reference);
        if (released_.count(value.reference)) return {};
        const auto entry = Entry(value.reference);
        if (entry == entries_.end()) return {};
        next_ = entry;
        if (entry->second.getType() != 1) throw NotExact{};  // in an object stream
        return Read(value.reference, entry->second.getOffset());
    }

private:
    using Entries = std::map<QPDFObjGen, QPDFXRefEntry>;

    // The entry of `og`, looked for first a few entries after the last one
    // found: a walk reads its pages mostly in the order of their numbers.
    Entries::const_iterator Entry(QPDFObjGen og) {
        auto at = next_;
        for (int step = 0; step < 8 && at != entries_.end() && at->first < og; ++step) ++at;
        if (at != entries_.end() && next_->first < og) {
            if (at->first == og) return at;
            if (og < at->first) return entries_.end();  // between two neighbours
        }
        return entries_.find(og);
    }

    // About a page tree node's kids with their objects; larger objects are
    // read with a window as large.
    static constexpr std::size_t kWindow = 64 * 1024;

    Value Read(QPDFObjGen og, qpdf_offset_t offset) {
        if (offset < 0 || offset >= size_ - headerOffset_) throw NotExact{};
        const std::int64_t at = headerOffset_ + offset;
        for (std::size_t want = 4096;; want = 2 * (windowEnd() - static_cast<std::size_t>(at))) {
            Cover(at, want);
            try {
                return ReadHeld(og, static_cast<std::size_t>(at - windowStart_));
            } catch (const NeedMoreBytes &) {
                if (last_) throw NotExact{};  // cannot be: the tokenizer knew it had the end
            }
        }
    }

    std::size_t windowEnd() const { return static_cast<std::size_t>(windowStart_) + held_; }

    // Holds at least [at, at + want) of the file, or up to its end.
    void Cover(std::int64_t at, std::size_t want) {
        const bool held = at >= windowStart_ && static_cast<std::size_t>(at) < windowEnd() &&
                          (last_ || windowEnd() - static_cast<std::size_t>(at) >= want);
        if (held) return;
        const std::size_t length = std::min<std::size_t>(std::max(want, kWindow), static_cast<std::size_t>(size_ - at));
        if (window_.size() < length) window_.resize(length);
        source_.seek(at, SEEK_SET);
        held_ = source_.read(window_.data(), length);
        windowStart_ = at;
        last_ = held_ < length || at + static_cast<std::int64_t>(held_) >= size_;
    }

    Tokenizer::Token Next() {
        if (!pending_.empty()) {
            const Tokenizer::Token token = pending_.back();
            pending_.pop_back();
            return token;
        }
        const Tokenizer::Token token = tokenizer_.Next();
        if (token.kind == Kind::kMore) throw NeedMoreBytes{};
        return token;
    }

    // "N G obj", a value and "endobj", from `from` in the window.
    Value ReadHeld(QPDFObjGen og, std::size_t from) {
        tokenizer_ = Tokenizer(std::string_view(window_.data(), held_).substr(from), last_);
        pending_.clear();
        const Tokenizer::Token n = Next(), g = Next(), obj = Next();
        if (n.Plain(0x7FFFFFFF) != og.getObj() || g.Plain(65535) != og.getGen() || !obj.IsWord("obj"))
            throw NotExact{};
        keyNames_.clear();
        Value value = Parse(1, true);
        if (value.kind == Value::Kind::kReference) throw NotExact{};
        // A stream, or anything but "endobj" (libqpdf then looks further).
        if (!Next().IsWord("endobj")) throw NotExact{};
        return value;
    }

    // A value; unless `keep`, only its kind: it is read for its syntax.
    Value Parse(std::size_t depth, bool keep) {
        if (depth > kMaxTreeDepth) throw NotExact{};
        const Tokenizer::Token token = Next();
        Value value;
        switch (token.kind) {
        case Kind::kInteger: return Integer(token);
        case Kind::kReal:
        case Kind::kString:
        case Kind::kBool: value.kind = Value::Kind::kOther; return value;
        case Kind::kNull: return value;
        case Kind::kName:
            value.kind = Value::Kind::kName;
            if (keep) value.name = token.text;
            return value;
        case Kind::kArrayOpen:
            value.kind = Value::Kind::kArray;
            for (;;) {
                const Tokenizer::Token next = Next();
                if (next.kind == Kind::kArrayClose) return value;
                pending_.push_back(next);
                Value item = Parse(depth + 1, keep);
                if (keep) value.items.push_back(std::move(item));
            }
        case Kind::kDictOpen: {
            value.kind = Value::Kind::kDictionary;
            if (keep) value.keys.reserve(4);
            // The keys of this dictionary, after those of the ones around it.
            const std::size_t first = keyNames_.size();
            for (;;) {
                const Tokenizer::Token key = Next();
                if (key.kind == Kind::kDictClose) break;
                if (key.kind != Kind::kName ||
                    std::find(keyNames_.begin() + static_cast<std::ptrdiff_t>(first), keyNames_.end(), key.text) !=
                        keyNames_.end())
                    throw NotExact{};
                keyNames_.push_back(key.text);
                const std::optional<std::string_view> walkKey = keep ? WalkKey(key.text) : std::nullopt;
                Value item = Parse(depth + 1, walkKey.has_value());
                if (walkKey) value.keys.emplace_back(*walkKey, std::move(item));
            }
            keyNames_.resize(first);
            return value;
        }
        default: throw NotExact{};  // a word, a closer out of place, the end, what libqpdf may read otherwise
        }
    }

    // An integer, or the first of "N G R".
    Value Integer(const Tokenizer::Token &token) {
        // libqpdf reads an integer that does not fit 64 bits as an error.
        if (!token.Fits()) throw NotExact{};
        Value value;
        const Tokenizer::Token g = Next();
        if (g.kind == Kind::kInteger) {
            const Tokenizer::Token r = Next();
            if (r.IsWord("R")) {
                const std::optional<std::int64_t> number = token.Plain(0x7FFFFFFF), generation = g.Plain(65535);
                if (!number || *number == 0 || !generation) throw NotExact{};
                value.kind = Value::Kind::kReference;
                value.reference = QPDFObjGen(static_cast<int>(*number), static_cast<int>(*generation));
                return value;
            }
            pending_.push_back(r);
        }
        pending_.push_back(g);
        value.kind = Value::Kind::kOther;
        return value;
    }

    FileRangeSource source_;
    std::int64_t size_, headerOffset_;
    const Entries &entries_;
    const ObjectSet &released_;
    Touched *touched_;
    Entries::const_iterator next_;  // the last entry found
    std::vector<char> window_;
    std::size_t held_ = 0;  // bytes of window_ that hold the file's
    std::int64_t windowStart_ = 0;
    bool last_ = false;
    Tokenizer tokenizer_{{}, false};
    std::vector<Tokenizer::Token> pending_;  // read ahead, the next last
    std::vector<std::string_view> keyNames_;  // of the dictionaries being read
};

const Value kNull;

const Value &KeyOf(const Value &dictionary, const char *key) {
    if (dictionary.kind != Value::Kind::kDictionary) return kNull;
    const Value *value = dictionary.Key(key);
    return value ? *value : kNull;
}

using Node = std::pair<Value, std::size_t>;  // a page tree node's handle and its depth

// The same walk as ScanPagesOpened, step by step, over the values read from
// the bytes. Each object is let go (released) once read, as the other
// reader lets go of its handles, and what is let go reads as null.
class PageWalk {
public:
    // `touched`, if any, gets every object the walk asks about.
    PageWalk(const Reading &reading, Touched *touched)
        : released_(reading.Numbers(), touched), orphans_(reading.Numbers(), touched),
          seen_(reading.Numbers(), touched), expanded_(reading.Numbers(), touched),
          walkedLists_(reading.Numbers(), touched), objects_(reading, released_, touched) {}

    // The catalog's /Pages node to walk from; null when it is no dictionary
    // (the document has no pages).
    std::optional<Value> Start(QPDFObjGen root) {
        Value handle;
        handle.kind = Value::Kind::kReference;
        handle.reference = root;
        const Value catalog = objects_.Resolve(handle);
        if (catalog.kind != Value::Kind::kDictionary) throw NotExact{};
        const Value &pages = KeyOf(catalog, "/Pages");
        if (objects_.Resolve(pages).kind != Value::Kind::kDictionary) return std::nullopt;
        return pages;
    }

    // Every page in order from the nodes on `stack`, the next last; stops
    // once the stack holds `most` nodes, leaving them there. False when the
    // walk met a node let go.
    bool Walk(std::vector<Node> &stack, std::size_t most) {
        while (!stack.empty() && stack.size() < most) {
            Node node = std::move(stack.back());
            stack.pop_back();
            if (IsReleased(node.first)) return false;
            WalkNode(node, stack);
        }
        return true;
    }

    // The pages and widgets found; `complete` false when the walk stopped
    // at a node let go.
    PageScan Result(bool walked) {
        if (!walked) result_.complete = false;
        if (!result_.complete) return PageScan{false, {}, {}};
        return std::move(result_);
    }

private:
    bool IsReleased(const Value &h) const {
        return h.kind == Value::Kind::kReference && released_.count(h.reference) > 0;
    }

    // `annot` read: a signature widget without /Parent.
    bool IsOrphanDictionary(const Value &annot) {
        if (annot.kind != Value::Kind::kDictionary) return false;
        const Value type = objects_.Resolve(KeyOf(annot, "/FT"));
        if (type.kind != Value::Kind::kName || type.name != "/Sig") return false;
        return objects_.Resolve(KeyOf(annot, "/Parent")).kind == Value::Kind::kNull;
    }

    bool IsOrphan(const Value &h) { return IsOrphanDictionary(objects_.Resolve(h)); }

    // One node: a page is visited, an inner node's kids are pushed.
    void WalkNode(const Node &at, std::vector<Node> &stack) {
        const auto &[handle, depth] = at;
        const bool indirect = handle.kind == Value::Kind::kReference;
        // Only a dictionary is seen: one seen before is not read again.
        if (indirect && seen_.count(handle.reference)) return;
        const Value node = objects_.Resolve(handle);
        if (node.kind != Value::Kind::kDictionary || (indirect && !seen_.insert(handle.reference))) return;
        if (depth > kMaxTreeDepth) throw NotExact{};  // refused by the other reader, in its words
        const Value &kidsHandle = KeyOf(node, "/Kids");
        const Value type = objects_.Resolve(KeyOf(node, "/Type"));
        const bool page = type.kind == Value::Kind::kName && type.name == "/Page";
        // A shared array pushed before is an array still, unless let go.
        const bool pushed = !page && kidsHandle.kind == Value::Kind::kReference && !IsReleased(kidsHandle) &&
                            expanded_.count(kidsHandle.reference);
        if (pushed) return;
        Value kids = objects_.Resolve(kidsHandle);
        if (kids.kind != Value::Kind::kArray || page) {
            VisitPage(handle, node);
            return;
        }
        if (kidsHandle.kind == Value::Kind::kReference) expanded_.insert(kidsHandle.reference);
        for (auto kid = kids.items.rbegin(); kid != kids.items.rend(); ++kid) stack.emplace_back(std::move(*kid), depth + 1);
    }

    void VisitPage(const Value &h, const Value &page) {
        if (!result_.complete) return;
        if (h.kind != Value::Kind::kReference) {
            result_.complete = false;
            return;
        }
        result_.pages.push_back(h.reference);
        const Value &annotsHandle = KeyOf(page, "/Annots");
        if (IsReleased(annotsHandle)) result_.complete = false;
        const bool walkedBefore =
            annotsHandle.kind == Value::Kind::kReference && !walkedLists_.insert(annotsHandle.reference);
        if (result_.complete && !walkedBefore) WalkAnnotations(annotsHandle);
        // Met again in some /Annots. The page reads as it did unless its own
        // list let it go.
        if (!IsReleased(h) && IsOrphanDictionary(page)) orphans_.insert(h.reference);
        released_.insert(h.reference);
    }

    void WalkAnnotations(const Value &annotsHandle) {
        const Value annots = objects_.Resolve(annotsHandle);
        // The list is read again at each item, as libqpdf reads it: let go,
        // it is no list any more.
        auto listed = [&] { return annots.kind == Value::Kind::kArray && !IsReleased(annotsHandle); };
        for (std::size_t i = 0; result_.complete && listed() && i < annots.items.size(); ++i) {
            const Value &annot = annots.items[i];
            if (IsReleased(annot)) {
                if (orphans_.count(annot.reference)) result_.orphans.push_back(annot.reference);
                continue;
            }
            const bool orphan = IsOrphan(annot);
            if (annot.kind != Value::Kind::kReference) {
                if (orphan) result_.complete = false;
                continue;
            }
            if (orphan) {
                result_.orphans.push_back(annot.reference);
                orphans_.insert(annot.reference);
            }
            released_.insert(annot.reference);
        }
    }

    PageScan result_;
    // Lists that several nodes or pages share are walked once.
    ObjectSet released_, orphans_, seen_, expanded_, walkedLists_;
    ObjectBytes objects_;
};

// The whole walk, node after node.
PageScan ScanInOrder(const Reading &reading, QPDFObjGen root) {
    PageWalk walk(reading, nullptr);
    const std::optional<Value> pages = walk.Start(root);
    if (!pages) return walk.Result(true);
    std::vector<Node> stack{{*pages, 1}};
    const bool walked = walk.Walk(stack, std::numeric_limits<std::size_t>::max());
    return walk.Result(walked);
}

// One part of the walk in parts: the subtrees below some nodes.
struct Part {
    Part(std::size_t numbers, Claims &claims, std::uint8_t id) : touched(numbers, &claims, id) {}
    std::vector<Node> stack;  // the next last
    Touched touched;
    bool walked = false, failed = false;
    PageScan scan;
};

void WalkPart(const Reading &reading, Part &part) {
    try {
        PageWalk walk(reading, &part.touched);
        part.walked = walk.Walk(part.stack, std::numeric_limits<std::size_t>::max());
        part.scan = walk.Result(part.walked);
    } catch (const NotExact &) {
        part.failed = true;
    } catch (const std::exception &) {
        part.failed = true;
    }
}

// Threads joined as they go out of scope.
struct Workers {
    Workers() = default;
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;
    ~Workers() {
        for (std::thread &thread : threads)
            if (thread.joinable()) thread.join();
    }
    std::vector<std::thread> threads;
};

// Whether no object was asked about by two parts: each part then reads as
// it does in the walk in order, which reaches its objects in no other part.
bool Disjoint(const std::vector<Part> &parts, std::size_t numbers) {
    Touched all(numbers, nullptr, 0);
    for (const Part &part : parts)
        if (!all.Join(part.touched)) return false;
    return true;
}

// Parts of the walk on several threads, for documents that large.
constexpr std::int64_t kPartsFrom = 8 << 20;
constexpr std::size_t kMostThreads = 8;

// The walk in parts: in order until some nodes are pending, then the
// subtree below each of them on threads of their own, the pages put
// together in order. Null when a part failed or two parts asked about the
// same object: only the walk in order answers then.
std::optional<PageScan> ScanInParts(const Reading &reading, QPDFObjGen root, std::size_t threads) {
    Claims claims(reading.Numbers());
    std::vector<Part> parts;
    parts.reserve(1 + 2 * threads);  // `top` stays where it is
    parts.emplace_back(reading.Numbers(), claims, 1);
    Part &top = parts[0];
    std::vector<Node> pending;
    {
        PageWalk walk(reading, &top.touched);
        const std::optional<Value> pages = walk.Start(root);
        if (!pages) return walk.Result(true);
        pending.emplace_back(*pages, 1);
        top.walked = walk.Walk(pending, 2 * threads);
        top.scan = walk.Result(top.walked);
    }
    // Walked to its end, or stopped: the walk in order does the same.
    if (!top.walked || pending.empty()) return std::move(top.scan);
    // The pending nodes in the order they are walked, in runs.
    std::reverse(pending.begin(), pending.end());
    const std::size_t runs = std::min(pending.size(), 2 * threads);
    for (std::size_t r = 0; r < runs; ++r) {
        Part part(reading.Numbers(), claims, static_cast<std::uint8_t>(parts.size() + 1));
        const std::size_t from = pending.size() * r / runs, to = pending.size() * (r + 1) / runs;
        for (std::size_t i = to; i > from; --i) part.stack.push_back(std::move(pending[i - 1]));
        parts.push_back(std::move(part));
    }
    {
        std::atomic<std::size_t> next{1};
        Workers workers;
        for (std::size_t t = 0; t < threads; ++t)
            workers.threads.emplace_back([&] {
                for (std::size_t p = next++; p < parts.size(); p = next++) WalkPart(reading, parts[p]);
            });
    }
    for (const Part &part : parts)
        if (part.failed) return std::nullopt;
    if (!Disjoint(parts, reading.Numbers())) return std::nullopt;
    PageScan scan;
    for (Part &part : parts) {
        if (!part.scan.complete) return PageScan{false, {}, {}};
        scan.pages.insert(scan.pages.end(), part.scan.pages.begin(), part.scan.pages.end());
        scan.orphans.insert(scan.orphans.end(), part.scan.orphans.begin(), part.scan.orphans.end());
    }
    return scan;
}

}  // namespace

bool IsOrphanSignature(QPDFObjectHandle annot) {
    return annot.isDictionary() && annot.getKey("/FT").isNameAndEquals("/Sig") && !annot.hasKey("/Parent");
}

std::optional<PageScan> ScanPagesFromBytes(const std::string &path, std::int64_t size, std::int64_t headerOffset,
                                           const std::map<QPDFObjGen, QPDFXRefEntry> &entries, QPDFObjGen root) {
    if (root.getObj() == 0) return std::nullopt;
    const Reading reading{path, size, headerOffset, entries};
    try {
        const std::size_t threads = std::min<std::size_t>(std::thread::hardware_concurrency(), kMostThreads);
        if (size >= kPartsFrom && threads > 1)
            if (std::optional<PageScan> scan = ScanInParts(reading, root, threads)) return scan;
        return ScanInOrder(reading, root);
    } catch (const NotExact &) {
        return std::nullopt;
    } catch (const std::exception &) {
        return std::nullopt;  // a read that failed: the other reader says why
    }
}

PageScan ScanPagesOpened(const std::string &path, std::int64_t size) {
    PageScan result;
    std::unique_ptr<QPDF> scan = OpenPrefix(path, size);
    std::set<QPDFObjGen> released, orphans, walkedLists;  // an /Annots array that pages share is walked once
    auto isReleased = [&released](QPDFObjectHandle h) { return h.isIndirect() && released.count(h.getObjGen()) > 0; };
    auto release = [&](QPDFObjectHandle h) {
        released.insert(h.getObjGen());
        scan->replaceObject(h.getObjGen(), QPDFObjectHandle::newNull());
    };
    auto visit = [&](QPDFObjectHandle page, bool isPage) {
        if (!isPage || !result.complete) return;
        if (!page.isIndirect()) {
            result.complete = false;
            return;
        }
        result.pages.push_back(page.getObjGen());
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (isReleased(annots)) result.complete = false;
        const bool walkedBefore = annots.isIndirect() && !walkedLists.insert(annots.getObjGen()).second;
        for (int i = 0; result.complete && !walkedBefore && annots.isArray() && i < annots.getArrayNItems(); ++i) {
            QPDFObjectHandle annot = annots.getArrayItem(i);
            if (isReleased(annot)) {
                if (orphans.count(annot.getObjGen())) result.orphans.push_back(annot.getObjGen());
                continue;
            }
            const bool orphan = IsOrphanSignature(annot);
            if (!annot.isIndirect()) {
                if (orphan) result.complete = false;
                continue;
            }
            if (orphan) {
                result.orphans.push_back(annot.getObjGen());
                orphans.insert(annot.getObjGen());
            }
            release(annot);
        }
        if (IsOrphanSignature(page)) orphans.insert(page.getObjGen());  // met again in some /Annots
        release(page);
    };
    const bool walked = WalkPageTree(*scan, [&](QPDFObjectHandle node) { return !isReleased(node); }, visit);
    result.complete = result.complete && walked;
    if (!result.complete) result = PageScan{false, {}, {}};
    return result;
}

}  // namespace korvane::pdf
