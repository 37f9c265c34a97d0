// The verification road on signed files that stay close to real ones: the
// input is the file itself (first range, '<', the message in hex, '>',
// second range) and the custom mutator changes the message as DER. Built
// once per export (KORVANE_FUZZ_EXPORT: 0 _ALL, 1 _D, 2 _Hash). Every call
// must end with one of the export's codes, with everything released; and
// wherever it says 0, OpenSSL must verify the same message over the same
// content, else the run stops: a wrong 0 is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_file.h"
#include "platform_api.h"
#include "seam.h"
#include "signature_window.h"
#include "structured_window.h"

#ifndef KORVANE_FUZZ_EXPORT
#error "KORVANE_FUZZ_EXPORT names the export: 0 _ALL, 1 _D, 2 _Hash"
#endif

namespace {

using korvane::fuzz::Bytes;

constexpr LONG kChunkSize = 1000;

bool KnownResult(ResultCode rc) {
    switch (rc) {
        case 0: case 1: case 2: case 3: case 4: case 123: case 404: return true;
        case 5: return KORVANE_FUZZ_EXPORT == 2;
        case 7: case 9: return KORVANE_FUZZ_EXPORT == 0;
        case 10: case 11: return KORVANE_FUZZ_EXPORT != 2;
        default: return false;
    }
}

// The message exactly as the export decoded it from the file.
Bytes DecodedMessage(const korvane::ByteRange &bounds) {
    CFile file;
    if (!file.Open(korvane::fuzz::FilePath().c_str(), CFile::modeRead)) std::abort();
    korvane::ByteRange range = bounds;
    korvane::LocateSignatureWindow(file, range);
    std::optional<korvane::SignatureBlob> blob = korvane::DecodeSignatureBlob(file, range);
    if (!blob) std::abort();  // the export said 0 without a message
    return Bytes(blob->bytes.data(), blob->bytes.data() + blob->encodedLength);
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t *data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
    return korvane::fuzz::MutateWindowFile(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::optional<korvane::fuzz::WindowFile> window = korvane::fuzz::SplitWindowFile(data, size);
    if (!window) return 0;
    korvane::fuzz::WriteFile(data, size);
    const korvane::ByteRange bounds{0, window->Open(), window->PastClose(),
                                    static_cast<std::int32_t>(window->second.size())};
    Bytes content = window->first;
    if (KORVANE_FUZZ_EXPORT != 1) content.insert(content.end(), window->second.begin(), window->second.end());

    const char *path = korvane::fuzz::FilePath().c_str();
    PCCERT_CONTEXT signer = nullptr;
    char errorText[KORVANE_ERROR_TEXT_SIZE];
    ResultCode rc = -1;
    if (KORVANE_FUZZ_EXPORT == 0)
        rc = VerifySignMessage_ALL(path, bounds.range1Start, bounds.range1Length, bounds.range2Start,
                                   bounds.range2Length, kChunkSize, &signer, errorText);
    else if (KORVANE_FUZZ_EXPORT == 1)
        rc = VerifySignMessage_D(path, static_cast<DWORD>(content.size()), bounds.range1Start, bounds.range1Length,
                                 bounds.range2Start, bounds.range2Length, kChunkSize, &signer, errorText);
    else
        rc = VerifySignMessage_Hash(content.data(), static_cast<DWORD>(content.size()), path, bounds.range1Start,
                                    bounds.range1Length, bounds.range2Start, bounds.range2Length, &signer,
                                    errorText);
    if (!KnownResult(rc) || (rc == 0) != (signer != nullptr)) std::abort();
    if (rc == 0) {
        const Bytes certificate(signer->pbCertEncoded, signer->pbCertEncoded + signer->cbCertEncoded);
        const std::optional<Bytes> reduced = korvane::fuzz::FirstSignerMessage(DecodedMessage(bounds), certificate);
        std::string why = "no SignedData whose first signer names the certificate Korvane gave";
        if (!reduced || !korvane::fuzz::OpensslAccepts(*reduced, content, &why)) {
            // KORVANE_FUZZ_DUMP names a file for the message OpenSSL was given.
            if (const char *dump = std::getenv("KORVANE_FUZZ_DUMP"); dump && reduced)
                if (std::FILE *out = std::fopen(dump, "wb")) {
                    std::fwrite(reduced->data(), 1, reduced->size(), out);
                    std::fclose(out);
                }
            std::fprintf(stderr, "Korvane verified a message whose first signer OpenSSL refuses: %s\n", why.c_str());
            std::abort();
        }
    }
    if (signer) CertFreeCertificateContext(signer);
    if (korvane::seam::LiveTotal() != 0) std::abort();
    return 0;
}
