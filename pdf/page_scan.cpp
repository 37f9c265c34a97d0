#include "page_scan.h"

#include <qpdf/QPDFTokenizer.hh>

#include <charconv>
#include <memory>
#include <set>
#include <utility>

#include "file_range_source.h"
#include "page_tree.h"

namespace korvane::pdf {
namespace {

// An object, or one of its values, as far as the walk reads it.
struct Value {
    enum class Kind { kNull, kReference, kName, kArray, kDictionary, kOther } kind = Kind::kNull;
    QPDFObjGen reference;
    std::string name;
    std::vector<Value> items;                          // an array's
    std::vector<std::pair<std::string, Value>> keys;  // a dictionary's, as written

    const Value *Key(const std::string &key) const {
        for (const auto &[k, v] : keys)
            if (k == key) return &v;
        return nullptr;
    }
};

// Anything the reader cannot read exactly as libqpdf would.
struct NotExact {};

bool PlainNumber(const std::string &text, long long largest, long long &value) {
    if (text.empty() || text[0] == '+' || text[0] == '-') return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value <= largest;
}

bool FitsInteger(const std::string &text) {
    const std::size_t skip = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    long long value = 0;
    const char *begin = text.data() + skip, *end = text.data() + text.size();
    const auto [at, error] = std::from_chars(begin, end, value);
    return begin != end && error == std::errc() && at == end;
}

class ObjectBytes {
public:
    ObjectBytes(const std::string &path, std::int64_t size, std::int64_t headerOffset,
                const std::map<QPDFObjGen, QPDFXRefEntry> &entries, const std::set<QPDFObjGen> &released)
        : source_(std::make_shared<FileRangeSource>(path, size)), size_(size), headerOffset_(headerOffset),
          entries_(entries), released_(released) {}

    // A value as the walk reads it: a reference is followed to its object
    // (one let go, or none, is null).
    Value Resolve(const Value &value) {
        if (value.kind != Value::Kind::kReference) return value;
        if (released_.count(value.reference)) return {};
        const auto entry = entries_.find(value.reference);
        if (entry == entries_.end()) return {};
        if (entry->second.getType() != 1) throw NotExact{};  // in an object stream
        return Read(value.reference, entry->second.getOffset());
    }

private:
    QPDFTokenizer::Token Next() {
        if (!pending_.empty()) {
            QPDFTokenizer::Token token = pending_.back();
            pending_.pop_back();
            return token;
        }
        return tokenizer_.readToken(source_, "page scan", true);
    }

    Value Read(QPDFObjGen og, qpdf_offset_t offset) {
        if (offset < 0 || offset >= size_ - headerOffset_) throw NotExact{};
        const qpdf_offset_t at = headerOffset_ + offset;
        pending_.clear();
        source_->seek(at, SEEK_SET);
        long long number = 0, generation = 0;
        const QPDFTokenizer::Token n = Next(), g = Next(), obj = Next();
        if (n.getType() != QPDFTokenizer::tt_integer || g.getType() != QPDFTokenizer::tt_integer ||
            !PlainNumber(n.getValue(), 0x7FFFFFFF, number) || !PlainNumber(g.getValue(), 65535, generation) ||
            number != og.getObj() || generation != og.getGen() || !obj.isWord("obj"))
            throw NotExact{};
        Value value = Parse(1);
        if (value.kind == Value::Kind::kReference) throw NotExact{};
        // A stream, or anything but "endobj" (libqpdf then looks further).
        if (!Next().isWord("endobj")) throw NotExact{};
        return value;
    }

    Value Parse(std::size_t depth) {
        if (depth > kMaxTreeDepth) throw NotExact{};
        const QPDFTokenizer::Token token = Next();
        Value value;
        switch (token.getType()) {
        case QPDFTokenizer::tt_integer: {
            // libqpdf reads an integer that does not fit 64 bits as an error.
            if (!FitsInteger(token.getValue())) throw NotExact{};
            // "N G R" is a reference.
            const QPDFTokenizer::Token g = Next();
            if (g.getType() == QPDFTokenizer::tt_integer) {
                const QPDFTokenizer::Token r = Next();
                if (r.isWord("R")) {
                    long long number = 0, generation = 0;
                    if (!PlainNumber(token.getValue(), 0x7FFFFFFF, number) || number == 0 ||
                        !PlainNumber(g.getValue(), 65535, generation))
                        throw NotExact{};
                    value.kind = Value::Kind::kReference;
                    value.reference = QPDFObjGen(static_cast<int>(number), static_cast<int>(generation));
                    return value;
                }
                pending_.push_back(r);
            }
            pending_.push_back(g);
            value.kind = Value::Kind::kOther;
            return value;
        }
        case QPDFTokenizer::tt_real:
        case QPDFTokenizer::tt_string:
        case QPDFTokenizer::tt_bool: value.kind = Value::Kind::kOther; return value;
        case QPDFTokenizer::tt_null: return value;
        case QPDFTokenizer::tt_name:
            value.kind = Value::Kind::kName;
            value.name = token.getValue();
            return value;
        case QPDFTokenizer::tt_array_open:
            value.kind = Value::Kind::kArray;
            for (;;) {
                const QPDFTokenizer::Token next = Next();
                if (next.getType() == QPDFTokenizer::tt_array_close) return value;
                pending_.push_back(next);
                value.items.push_back(Parse(depth + 1));
            }
        case QPDFTokenizer::tt_dict_open:
            value.kind = Value::Kind::kDictionary;
            for (;;) {
                const QPDFTokenizer::Token key = Next();
                if (key.getType() == QPDFTokenizer::tt_dict_close) return value;
                if (key.getType() != QPDFTokenizer::tt_name || value.Key(key.getValue())) throw NotExact{};
                value.keys.emplace_back(key.getValue(), Parse(depth + 1));
            }
        default: throw NotExact{};  // a word, a brace, a closer out of place, the end
        }
    }

    std::shared_ptr<FileRangeSource> source_;
    std::int64_t size_, headerOffset_;
    const std::map<QPDFObjGen, QPDFXRefEntry> &entries_;
    const std::set<QPDFObjGen> &released_;
    QPDFTokenizer tokenizer_;
    std::vector<QPDFTokenizer::Token> pending_;  // read ahead, the next last
};

const Value kNull;

const Value &KeyOf(const Value &dictionary, const char *key) {
    if (dictionary.kind != Value::Kind::kDictionary) return kNull;
    const Value *value = dictionary.Key(key);
    return value ? *value : kNull;
}

}  // namespace

bool IsOrphanSignature(QPDFObjectHandle annot) {
    return annot.isDictionary() && annot.getKey("/FT").isNameAndEquals("/Sig") && !annot.hasKey("/Parent");
}

// The same walk as ScanPagesOpened, step by step, over the values read here.
std::optional<PageScan> ScanPagesFromBytes(const std::string &path, std::int64_t size, std::int64_t headerOffset,
                                           const std::map<QPDFObjGen, QPDFXRefEntry> &entries, QPDFObjGen root) {
    if (root.getObj() == 0) return std::nullopt;
    PageScan result;
    // Lists that several nodes or pages share are walked once.
    std::set<QPDFObjGen> released, orphans, seen, expanded, walkedLists;
    try {
        ObjectBytes objects(path, size, headerOffset, entries, released);
        auto isReleased = [&](const Value &h) {
            return h.kind == Value::Kind::kReference && released.count(h.reference) > 0;
        };
        auto isOrphan = [&](const Value &h) {
            const Value annot = objects.Resolve(h);
            if (annot.kind != Value::Kind::kDictionary) return false;
            const Value type = objects.Resolve(KeyOf(annot, "/FT"));
            if (type.kind != Value::Kind::kName || type.name != "/Sig") return false;
            return objects.Resolve(KeyOf(annot, "/Parent")).kind == Value::Kind::kNull;
        };
        auto visitPage = [&](const Value &h, const Value &page) {
            if (!result.complete) return;
            if (h.kind != Value::Kind::kReference) {
                result.complete = false;
                return;
            }
            result.pages.push_back(h.reference);
            const Value &annotsHandle = KeyOf(page, "/Annots");
            if (isReleased(annotsHandle)) result.complete = false;
            const bool walkedBefore = annotsHandle.kind == Value::Kind::kReference &&
                                      !walkedLists.insert(annotsHandle.reference).second;
            if (result.complete && !walkedBefore) {
                const Value annots = objects.Resolve(annotsHandle);
                // The list is read again at each item, as libqpdf reads it:
                // let go, it is no list any more.
                auto listed = [&] { return annots.kind == Value::Kind::kArray && !isReleased(annotsHandle); };
                for (std::size_t i = 0; result.complete && listed() && i < annots.items.size(); ++i) {
                    const Value &annot = annots.items[i];
                    if (isReleased(annot)) {
                        if (orphans.count(annot.reference)) result.orphans.push_back(annot.reference);
                        continue;
                    }
                    const bool orphan = isOrphan(annot);
                    if (annot.kind != Value::Kind::kReference) {
                        if (orphan) result.complete = false;
                        continue;
                    }
                    if (orphan) {
                        result.orphans.push_back(annot.reference);
                        orphans.insert(annot.reference);
                    }
                    released.insert(annot.reference);
                }
            }
            if (isOrphan(h)) orphans.insert(h.reference);  // met again in some /Annots
            released.insert(h.reference);
        };
        Value rootHandle;
        rootHandle.kind = Value::Kind::kReference;
        rootHandle.reference = root;
        const Value catalog = objects.Resolve(rootHandle);
        if (catalog.kind != Value::Kind::kDictionary) throw NotExact{};
        const Value &pagesHandle = KeyOf(catalog, "/Pages");
        if (objects.Resolve(pagesHandle).kind != Value::Kind::kDictionary) return result;
        bool walked = true;
        std::vector<std::pair<Value, std::size_t>> stack{{pagesHandle, 1}};
        while (!stack.empty()) {
            auto [handle, depth] = std::move(stack.back());
            stack.pop_back();
            if (isReleased(handle)) {
                walked = false;
                break;
            }
            // Only a dictionary is seen: one seen before is not read again.
            if (handle.kind == Value::Kind::kReference && seen.count(handle.reference)) continue;
            const Value node = objects.Resolve(handle);
            if (node.kind != Value::Kind::kDictionary ||
                (handle.kind == Value::Kind::kReference && !seen.insert(handle.reference).second))
                continue;
            if (depth > kMaxTreeDepth) throw NotExact{};  // refused by the other reader, in its words
            const Value &kidsHandle = KeyOf(node, "/Kids");
            const Value type = objects.Resolve(KeyOf(node, "/Type"));
            const bool page = type.kind == Value::Kind::kName && type.name == "/Page";
            // A shared array pushed before is an array still, unless let go.
            const bool pushed = !page && kidsHandle.kind == Value::Kind::kReference && !isReleased(kidsHandle) &&
                                expanded.count(kidsHandle.reference);
            if (pushed) continue;
            const Value kids = objects.Resolve(kidsHandle);
            if (kids.kind != Value::Kind::kArray || page) {
                visitPage(handle, node);
                continue;
            }
            if (kidsHandle.kind == Value::Kind::kReference) expanded.insert(kidsHandle.reference);
            for (auto kid = kids.items.rbegin(); kid != kids.items.rend(); ++kid) stack.emplace_back(*kid, depth + 1);
        }
        result.complete = result.complete && walked;
    } catch (const NotExact &) {
        return std::nullopt;
    } catch (const std::exception &) {
        return std::nullopt;  // a read that failed: the other reader says why
    }
    if (!result.complete) result = PageScan{false, {}, {}};
    return result;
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
