/*
 * Reads the certificates, CRLs and OCSP answers in a document's /DSS, and lays out the text of an
 * incremental update that adds more. Both directions decode streams under one budget of inflated
 * bytes: InflatedSize counts a stream first, and a KeepingSink of exactly that size then holds it.
 * ValidationUpdate reuses streams with the same bytes, gives new ones fresh object numbers,
 * collects the text of each new or changed object in `bodies`, and at the end writes them out with
 * their offsets and a cross-reference section. libqpdf's exceptions leave through
 * RethrowAsPdfError.
 */
#include "validation_update.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <map>
#include <set>

#include "file_range_source.h"
#include "incremental_update.h"
#include "pdf_error.h"

namespace korvane::pdf {
namespace {

// The same order, certificates, CRLs, OCSP answers, holds in both tables and in the arrays
// `given`, `references` and `indices` of ValidationUpdate, which one index `list` walks together.
constexpr const char *kLists[3] = {"/Certs", "/CRLs", "/OCSPs"};
constexpr const char *kVriLists[3] = {"/Cert", "/CRL", "/OCSP"};

// Keeps what a stream decodes to, counted before: at most that many bytes.
template <typename Bytes>
class KeepingSink : public Pipeline {
public:
    KeepingSink(Bytes &out, std::uint64_t size) : Pipeline("inflated data", nullptr), out_(out), left_(size) {
        out_.reserve(size);
    }
    void write(unsigned char const *data, size_t size) override {
        // `size` comes from an earlier count, so this is reached when a second decoding yields
        // more than the first; the callers catch it and treat the stream as not decoded.
        if (size > left_) throw OverBudget{};
        left_ -= size;
        out_.insert(out_.end(), data, data + size);
    }
    void finish() override {}

private:
    Bytes &out_;
    std::uint64_t left_;
};

[[noreturn]] void DoesNotDecode(QPDFObjectHandle item) {
    throw PdfError("the file is damaged: the validation data stream " + item.getObjGen().unparse(' ') +
                   " does not decode");
}

// What a validation data stream inflates to, counted against what is `left`
// of the budget and kept nowhere; refused past the budget, and damaged when
// it does not decode, as getStreamData would say.
std::uint64_t InflatedSize(QPDFObjectHandle item, std::uint64_t &left, std::uint64_t maxInflated) {
    // Judged from the dictionary, before any decoding starts.
    if (!PredictorRowsFit(item.getDict(), left))
        throw PdfError(InflatedBudgetText(maxInflated), PdfError::Kind::kRefused, PdfError::Setting::kMaxInflated);
    CountingSink counted(left);
    bool decoded = false, filtered = false;
    try {
        // `filtered` stays false when libqpdf cannot apply the stream's filters and would hand
        // over the raw bytes, so success needs both. Warnings are suppressed; the caller gets an
        // error instead.
        decoded = item.pipeStreamData(&counted, &filtered, 0, qpdf_dl_all, true, false) && filtered;
    } catch (const OverBudget &) {
    }
    // Asked before `decoded`: a stream stopped by the budget has not decoded either, and would
    // otherwise be reported as damaged.
    if (counted.over())
        throw PdfError(InflatedBudgetText(maxInflated), PdfError::Kind::kRefused, PdfError::Setting::kMaxInflated);
    if (!decoded) DoesNotDecode(item);
    return counted.size();
}

// Each stream decoded once, however many lists and items name it: counted
// within the budget first, so that what is kept is its size exactly and a
// stream past the budget is never held.
template <typename Bytes>
std::vector<Bytes> StreamsOf(QPDFObjectHandle list, std::set<QPDFObjGen> &read, std::uint64_t &left,
                             std::uint64_t maxInflated) {
    std::vector<Bytes> out;
    if (!list.isArray()) return out;
    for (int i = 0; i < list.getArrayNItems(); ++i) {
        QPDFObjectHandle item = list.getArrayItem(i);
        // `read` is shared by the three lists, so a stream named in /Certs and again in /CRLs is
        // returned with the certificates only and charged once. Items that are not streams are
        // passed over.
        if (!item.isStream() || !read.insert(item.getObjGen()).second) continue;
        const std::uint64_t size = InflatedSize(item, left, maxInflated);
        Bytes data;
        KeepingSink<Bytes> kept(data, size);
        bool decoded = false, filtered = false;
        try {
            decoded = item.pipeStreamData(&kept, &filtered, 0, qpdf_dl_all, true, false) && filtered;
        } catch (const OverBudget &) {
        }
        if (!decoded) DoesNotDecode(item);
        out.push_back(std::move(data));
    }
    return out;
}

// Where each object that holds the /DSS starts in the file: an object in an
// object stream is where that stream starts; one written in place in another,
// where that one does.
std::int64_t WrittenBefore(Document &document, QPDFObjectHandle dss) {
    std::vector<QPDFObjGen> holders;
    // A /DSS written in place has no entry of its own in the cross-reference table; the catalog
    // that contains it is looked up instead.
    if (dss.isIndirect()) holders.push_back(dss.getObjGen());
    else holders.push_back(document.qpdf().getRoot().getObjGen());
    for (const char *name : kLists) {
        QPDFObjectHandle list = dss.getKey(name);
        // A list written in place lies within the object that holds the /DSS, which is in
        // `holders` already.
        if (list.isIndirect()) holders.push_back(list.getObjGen());
        for (int i = 0; list.isArray() && i < list.getArrayNItems(); ++i)
            if (list.getArrayItem(i).isIndirect()) holders.push_back(list.getArrayItem(i).getObjGen());
    }
    const std::map<QPDFObjGen, QPDFXRefEntry> table = document.qpdf().getXRefTable();
    std::int64_t last = 0;
    for (const QPDFObjGen og : holders) {
        auto entry = table.find(og);
        // Type 2 is an object inside an object stream, whose own generation is always 0. If object
        // 14 lies in stream 9, the entry of 9 is used.
        if (entry != table.end() && entry->second.getType() == 2)
            entry = table.find(QPDFObjGen(entry->second.getObjStreamNumber(), 0));
        // Objects that the table does not place in the file add nothing to the result.
        if (entry == table.end() || entry->second.getType() != 1) continue;
        // Table offsets count from the PDF header, the result from the start of the file. The 1
        // puts it past the object's first byte: with the header at 0 and the last holder at 5000,
        // the result is 5001.
        last = std::max<std::int64_t>(last, document.headerOffset() + entry->second.getOffset() + 1);
    }
    return last;
}

// Serves both result types, which may differ in what holds a stream's bytes; `Bytes` is taken from
// the certificate list.
template <typename Data>
Data ReadLists(Document &document, std::uint64_t maxInflated) {
    Data data;
    using Bytes = typename decltype(data.certificates)::value_type;
    try {
        QPDFObjectHandle dss = document.qpdf().getRoot().getKey("/DSS");
        if (!dss.isDictionary()) return data;
        std::set<QPDFObjGen> read;
        // One budget for the three lists together: what the certificates use up is gone for the
        // CRLs and OCSP answers.
        std::uint64_t left = maxInflated;
        data.certificates = StreamsOf<Bytes>(dss.getKey("/Certs"), read, left, maxInflated);
        data.crls = StreamsOf<Bytes>(dss.getKey("/CRLs"), read, left, maxInflated);
        data.ocsps = StreamsOf<Bytes>(dss.getKey("/OCSPs"), read, left, maxInflated);
        data.writtenBefore = WrittenBefore(document, dss);
    } catch (...) {
        RethrowAsPdfError(document.path());
    }
    return data;
}

// The data is written without a filter, so /Length is its plain size; the line end before
// "endstream" is not counted.
std::string StreamBody(const std::string &data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

}  // namespace

ValidationData ReadValidationData(Document &document, std::uint64_t maxInflated) {
    return ReadLists<ValidationData>(document, maxInflated);
}

ValidationBytes ReadValidationBytes(Document &document, std::uint64_t maxInflated) {
    return ReadLists<ValidationBytes>(document, maxInflated);
}

// The document in memory changes along the way: it gains the new objects and a changed catalog.
// The new objects are empty dictionaries there, and their real content is in the returned text
// alone.
std::string ValidationUpdate(Document &document, const ValidationData &data, std::uint64_t maxInflated) {
    try {
        QPDF &qpdf = document.qpdf();
        QPDFObjectHandle root = qpdf.getRoot();
        QPDFObjectHandle old = root.getKey("/DSS");
        // Numbers are handed out in sequence: if the first free one is 20, the /DSS takes 20, two
        // new streams take 21 and 22, and `next` ends at 23 for the cross-reference section.
        int next = FirstNewObjectNumber(qpdf, document.path());
        std::map<QPDFObjGen, std::string> bodies;
        // New objects exist in the document too, so that references to them
        // resolve (a reference to a missing object reads as null).
        const QPDFObjGen dssOg(next++, 0);
        qpdf.replaceObject(dssOg, QPDFObjectHandle::newDictionary());
        QPDFObjectHandle dss = QPDFObjectHandle::newDictionary();
        const std::vector<std::string> *given[3] = {&data.certificates, &data.crls, &data.ocsps};
        // Each item's reference: an existing stream with the same bytes, else a
        // new one. The /DSS as written (what it holds and what is added)
        // inflates to at most `maxInflated`: each existing stream is counted
        // once, and decoded only when a new item has its size.
        std::uint64_t left = maxInflated;
        std::map<QPDFObjGen, std::uint64_t> sizes;
        // Remembers sizes across the three lists, so a stream named twice is charged to `left` the
        // first time only.
        auto sizeOf = [&](QPDFObjectHandle item) {
            if (const auto known = sizes.find(item.getObjGen()); known != sizes.end()) return known->second;
            return sizes[item.getObjGen()] = InflatedSize(item, left, maxInflated);
        };
        std::vector<QPDFObjectHandle> references[3];
        for (int list = 0; list < 3; ++list) {
            QPDFObjectHandle was = old.isDictionary() ? old.getKey(kLists[list]) : QPDFObjectHandle::newNull();
            QPDFObjectHandle array = QPDFObjectHandle::newArray();
            // Equal bytes have equal sizes, so an existing stream of another size cannot match and
            // need not be decoded into memory.
            std::set<std::size_t> wanted;
            for (const std::string &der : *given[list]) wanted.insert(der.size());
            std::map<std::string, QPDFObjectHandle> held;
            if (was.isArray())
                for (int i = 0; i < was.getArrayNItems(); ++i) {
                    QPDFObjectHandle item = was.getArrayItem(i);
                    // Appended before any test, so existing items stay in the list in their order,
                    // even those that are no streams.
                    array.appendItem(item);
                    if (!item.isStream()) continue;
                    const std::uint64_t size = sizeOf(item);
                    if (!wanted.count(size)) continue;
                    std::string bytes;
                    KeepingSink<std::string> kept(bytes, size);
                    bool filtered = false;
                    try {
                        if (!item.pipeStreamData(&kept, &filtered, 0, qpdf_dl_all, true, false) || !filtered) continue;
                    } catch (const OverBudget &) {
                        continue;
                    }
                    held.emplace(std::move(bytes), item);
                }
            // Adds exactly one reference per given item, in order, because the indices in
            // data.entries count on that. New streams also go into `held`: given A, B, A with A
            // already in the document as 7 0, the references are 7 0, 21 0, 7 0, and the list
            // grows by one.
            for (const std::string &der : *given[list]) {
                auto found = held.find(der);
                if (found != held.end()) {
                    references[list].push_back(found->second);
                    continue;
                }
                // New streams are charged too, so that the /DSS written here stays within the same
                // limit when it is read back.
                if (der.size() > left)
                    throw PdfError(InflatedBudgetText(maxInflated), PdfError::Kind::kRefused,
                                   PdfError::Setting::kMaxInflated);
                left -= der.size();
                const QPDFObjGen og(next++, 0);
                qpdf.replaceObject(og, QPDFObjectHandle::newDictionary());
                bodies[og] = StreamBody(der);
                QPDFObjectHandle reference = Reference(qpdf, og);
                array.appendItem(reference);
                held.emplace(der, reference);
                references[list].push_back(reference);
            }
            // A list with nothing in it is left out of the /DSS.
            if (array.getArrayNItems() > 0) dss.replaceKey(kLists[list], array);
        }
        // Copied so that the old /VRI stays as it was; entries for other signatures are carried
        // over.
        QPDFObjectHandle vri = old.isDictionary() && old.getKey("/VRI").isDictionary() ? old.getKey("/VRI").shallowCopy()
                                                                                      : QPDFObjectHandle::newDictionary();
        for (const ValidationData::Entry &entry : data.entries) {
            QPDFObjectHandle one = QPDFObjectHandle::newDictionary();
            const std::vector<std::size_t> *indices[3] = {&entry.certificates, &entry.crls, &entry.ocsps};
            for (int list = 0; list < 3; ++list) {
                if (indices[list]->empty()) continue;
                QPDFObjectHandle array = QPDFObjectHandle::newArray();
                // An index beyond the given list makes at() throw, which ends as a PdfError and
                // not as a wrong reference.
                for (std::size_t i : *indices[list]) array.appendItem(references[list].at(i));
                one.replaceKey(kVriLists[list], array);
            }
            // An entry with the same key is replaced whole, not merged.
            vri.replaceKey("/" + entry.key, one);
        }
        dss.replaceKey("/VRI", vri);
        // Unparsed once the lists and /VRI are in, since the text does not follow later changes.
        bodies[dssOg] = dss.unparse();
        root.replaceKey("/DSS", Reference(qpdf, dssOg));
        // A /DSS is an extension of PDF 1.7 (level 5 of /ADBE): said in the
        // catalog's /Extensions, whose other entries stay as they are.
        if (!old.isDictionary()) {
            QPDFObjectHandle extensions = root.getKey("/Extensions");
            // The copy is placed directly in the catalog, so an /Extensions that was an object of
            // its own needs no rewriting.
            extensions = extensions.isDictionary() ? extensions.shallowCopy() : QPDFObjectHandle::newDictionary();
            QPDFObjectHandle adbe = extensions.getKey("/ADBE");
            const bool higher = adbe.isDictionary() && adbe.getKey("/ExtensionLevel").isInteger() &&
                                adbe.getKey("/ExtensionLevel").getIntValue() >= 5;
            if (!higher) {
                extensions.replaceKey("/ADBE", QPDFObjectHandle::parse("<< /BaseVersion /1.7 /ExtensionLevel 5 >>"));
                root.replaceKey("/Extensions", extensions);
            }
        }
        // The catalog is an indirect object, for which unparse would give just its reference. This
        // must follow the last change to `root`.
        bodies[root.getObjGen()] = root.unparseResolved();

        const std::int64_t base = document.size();
        std::string text = LineEndAfter(document);
        const std::int64_t header = document.headerOffset();
        std::map<QPDFObjGen, long long> offsets;
        for (const auto &[og, body] : bodies) {
            // Taken before the object is added, and counted from the header: in a file of 1000
            // bytes with the header at 10 and one byte of line end, the first object is at 991.
            offsets[og] = base - header + static_cast<long long>(text.size());
            text += og.unparse(' ') + " obj\n" + body + "\nendobj\n";
        }
        const long long xrefOffset = base - header + static_cast<long long>(text.size());
        return text + CrossReferenceSection(document, qpdf, offsets, next, xrefOffset);
    } catch (...) {
        RethrowAsPdfError(document.path());
    }
}

}  // namespace korvane::pdf
