// The PDF layer on arbitrary files, as pdf verify and pdf sign read them:
// the revisions and signature fields, what follows each signature whose
// window matches a revision it signs, then, on the document opened afresh,
// the signing update laid out in memory (nothing is written).
//
// The input is the file. A PdfError is the layer's refusal, and running out
// of memory is allowed; any other exception escapes, and libFuzzer reports
// it. A prepared update must be laid out as the signed output writes it:
// the file, the head, a window of the requested size, the tail.
//
// The update's new /ID half is random: here it comes from a sequence that
// starts afresh with each input, so that an input always takes the same
// paths and a run from a fixed seed meets the same inputs every time.
#include <qpdf/QUtil.hh>
#include <qpdf/RandomDataProvider.hh>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "fuzz_file.h"
#include "page_scan.h"
#include "pdf_document.h"
#include "signature_update.h"

namespace {

using korvane::pdf::PreparedUpdate;

// Room for a small signer's message: little to fill, so each input stays cheap.
constexpr std::size_t kWindowBytes = 1500;

class RepeatableBytes : public RandomDataProvider {
public:
    void provideRandomData(unsigned char *data, size_t length) override {
        for (size_t i = 0; i < length; ++i) data[i] = next_++;
    }
    void Restart() { next_ = 0; }

private:
    unsigned char next_ = 0;
};

RepeatableBytes &Random() {
    static RepeatableBytes random;
    return random;
}

[[noreturn]] void Finding(const std::string &what) {
    std::fprintf(stderr, "fuzz_pdf_document: %s\n", what.c_str());
    std::abort();
}

void CheckLayout(const PreparedUpdate &update, std::int64_t fileSize) {
    const korvane::pdf::ByteRange &r = update.byteRange;
    const auto head = static_cast<std::int64_t>(update.head.size());
    const auto tail = static_cast<std::int64_t>(update.tail.size());
    if (update.windowDigits != 2 * kWindowBytes) Finding("the window is not the size requested");
    if (r.range1Start != 0 || r.range1Length != fileSize + head) Finding("the first range is not the file and the head");
    if (r.range2Start != r.range1Length + static_cast<std::int64_t>(update.windowDigits) + 2)
        Finding("the second range does not start after the window");
    if (r.range2Length != tail) Finding("the second range is not the tail");
}

// The page scan read from the bytes, when it is, is the one libqpdf's
// opening gives, and libqpdf reads it too.
void CompareScans(korvane::pdf::Document &document) {
    std::optional<korvane::pdf::PageScan> bytes;
    if (document.qpdf().anyWarnings()) return;  // read only from an opening of its own
    try {
        bytes = korvane::pdf::ScanPagesFromBytes(document.path(), document.size(), document.headerOffset(),
                                                 document.qpdf().getXRefTable(), document.qpdf().getRoot().getObjGen());
    } catch (const std::exception &) {
        return;
    }
    if (!bytes) return;
    korvane::pdf::PageScan opened;
    try {
        opened = korvane::pdf::ScanPagesOpened(document.path(), document.size());
    } catch (const std::exception &) {
        Finding("the page scan was read from the bytes where libqpdf refuses it");
    }
    if (!(*bytes == opened)) Finding("the page scan read from the bytes differs from libqpdf's");
}

void Verify(const std::string &path) {
    korvane::pdf::Document document(path);
    CompareScans(document);
    for (const korvane::pdf::SignatureField &field : document.SignatureFields())
        if (field.isSigned && field.windowMatches && field.revision != 0) document.ChangesAfter(field);
}

void Sign(const std::string &path) {
    korvane::pdf::Document document(path);
    const korvane::pdf::SignatureRequest request{"", "a reason", "", "", "", "D:20261223120000Z", kWindowBytes};
    CheckLayout(korvane::pdf::PrepareSignature(document, request), document.size());
}

// Runs one step; the layer's refusal and running out of memory end it.
template <typename Step>
void Refusable(Step step, const std::string &path) {
    try {
        step(path);
    } catch (const korvane::pdf::PdfError &) {
    } catch (const std::bad_alloc &) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    QUtil::setRandomDataProvider(&Random());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Random().Restart();
    korvane::fuzz::WriteFile(data, size);
    const std::string &path = korvane::fuzz::FilePath();
    Refusable(Verify, path);
    Refusable(Sign, path);
    return 0;
}
