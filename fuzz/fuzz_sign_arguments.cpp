// The signing exports' argument handling: lengths, chunk sizes, output
// capacities, missing, foreign and freed certificates, PINs and output cells,
// on arbitrary files. Every call ends with one of the export's codes and with
// everything released; a signature it hands out must verify with OpenSSL over
// the bytes it covers.
//
// Input: byte 0 chooses the export and the certificate, bytes 1-4 `length`,
// 5-8 `chunkSize`, 9-10 the output capacity, 11 the PIN's length, then the
// PIN, then the file.
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_file.h"
#include "platform_api.h"
#include "seam.h"
#include "structured_window.h"

namespace {

using korvane::fuzz::Bytes;

constexpr std::size_t kHeaderBytes = 12;

std::uint32_t Word(const std::uint8_t *raw) {
    return static_cast<std::uint32_t>(raw[0]) | (static_cast<std::uint32_t>(raw[1]) << 8) |
           (static_cast<std::uint32_t>(raw[2]) << 16) | (static_cast<std::uint32_t>(raw[3]) << 24);
}

// A small RSA identity made once, imported as a host would, and kept for the
// run; signing with 512 bits keeps each input cheap.
struct Identity {
    HCERTSTORE store = nullptr;
    PCCERT_CONTEXT cert = nullptr;
    Bytes certDer;
    CERT_CONTEXT foreign{};  // filled in by hand, as a host might
    PCCERT_CONTEXT freed = nullptr;
    X509 *x509 = nullptr;    // the certificate, parsed once for the checks
};

const Identity &TheIdentity() {
    static const Identity identity = [] {
        Identity id;
        EVP_PKEY *key = EVP_RSA_gen(512);
        X509 *x = X509_new();
        if (!key || !x) std::abort();
        ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
        X509_gmtime_adj(X509_getm_notBefore(x), 0);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>("Korvane fuzz signer"), -1, -1, 0);
        X509_set_issuer_name(x, X509_get_subject_name(x));
        X509_set_pubkey(x, key);
        if (X509_sign(x, key, EVP_sha256()) <= 0) std::abort();
        PKCS12 *p12 = PKCS12_create("fuzz", nullptr, key, x, nullptr, 0, 0, 0, 0, 0);
        unsigned char *der = nullptr;
        const int size = p12 ? i2d_PKCS12(p12, &der) : -1;
        if (size <= 0) std::abort();
        CRYPT_DATA_BLOB blob{static_cast<DWORD>(size), der};
        id.store = PFXImportCertStore(&blob, u"fuzz", PKCS12_NO_PERSIST_KEY);
        id.cert = id.store ? CertFindCertificateInStore(id.store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                        CERT_FIND_ANY, nullptr, nullptr)
                           : nullptr;
        if (!id.cert) std::abort();
        id.certDer.assign(id.cert->pbCertEncoded, id.cert->pbCertEncoded + id.cert->cbCertEncoded);
        id.foreign.dwCertEncodingType = X509_ASN_ENCODING;
        id.foreign.pbCertEncoded = id.certDer.data();
        id.foreign.cbCertEncoded = static_cast<DWORD>(id.certDer.size());
        id.freed = CertCreateCertificateContext(X509_ASN_ENCODING, id.certDer.data(),
                                                static_cast<DWORD>(id.certDer.size()));
        CertFreeCertificateContext(id.freed);
        OPENSSL_free(der);
        PKCS12_free(p12);
        id.x509 = x;  // kept for the run
        EVP_PKEY_free(key);
        return id;
    }();
    return identity;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < kHeaderBytes) return 0;
    const Identity &id = TheIdentity();
    const std::uint8_t choice = data[0];
    const bool all = (choice & 1) != 0;
    const PCCERT_CONTEXT certs[] = {id.cert, id.cert, nullptr, (choice & 0x10) ? &id.foreign : id.freed};
    const PCCERT_CONTEXT cert = certs[(choice >> 2) & 3];
    const bool withOut = (choice & 0x20) == 0;
    const bool withErrorText = (choice & 0x40) == 0;

    const std::size_t pinLength = std::min<std::size_t>(data[11] % 16, size - kHeaderBytes);
    std::string pin(reinterpret_cast<const char *>(data + kHeaderBytes), pinLength);
    const std::uint8_t *file = data + kHeaderBytes + pinLength;
    const std::size_t fileSize = size - kHeaderBytes - pinLength;
    korvane::fuzz::WriteFile(file, fileSize);

    std::uint32_t length = Word(data + 1);
    if ((length & 0xF0000000u) != 0xF0000000u) length %= static_cast<std::uint32_t>(fileSize + 64);
    std::uint32_t chunkSize = Word(data + 5);
    if ((chunkSize & 0xF0000000u) != 0xF0000000u) chunkSize = 1 + chunkSize % 8192;
    // The plan follows the numbers, not the file: a length far past a small
    // file in tiny chunks reads nothing billions of times.
    const std::uint64_t planned = all || length == 0 ? fileSize : length;
    if (chunkSize != 0 && planned / chunkSize > (1u << 16)) return 0;
    const DWORD capacity = (static_cast<DWORD>(data[9]) | (static_cast<DWORD>(data[10]) << 8)) % 4096;

    std::vector<BYTE> out(capacity + 1, 0xA5);
    DWORD outLength = capacity;
    char errorText[KORVANE_ERROR_TEXT_SIZE];
    const char *path = korvane::fuzz::FilePath().c_str();
    const ResultCode rc =
        all ? SignMessage_SHA1_ALL(path, cert, withOut ? out.data() : nullptr, &outLength, chunkSize,
                                   (choice & 0x80) ? nullptr : pin.c_str())
            : SignMessage_SHA1_D(path, length, cert, withOut ? out.data() : nullptr, &outLength, chunkSize,
                                 withErrorText ? errorText : nullptr);
    if (rc != 0 && rc != 1 && rc != 2 && rc != 3 && rc != 4 && rc != 5 && rc != 6 && rc != 404) std::abort();
    if (cert == nullptr && rc != 1) std::abort();
    if (cert != nullptr && cert != id.cert && rc != 2) std::abort();  // a context not ours: no key
    if (out[capacity] != 0xA5) std::abort();                          // written past the capacity
    if (rc == 0 && withOut && outLength <= capacity) {
        const std::size_t covered = all || length == 0 ? fileSize : std::min<std::size_t>(length, fileSize);
        std::string why = "its certificate set is not exactly the signer's certificate";
        const std::optional<Bytes> message =
            korvane::fuzz::WithoutTheCertificate(Bytes(out.begin(), out.begin() + outLength), id.certDer);
        if (!message || !korvane::fuzz::OpensslAccepts(*message, Bytes(file, file + covered), &why, id.x509)) {
            std::fprintf(stderr, "a signature Korvane made does not verify: %s\n", why.c_str());
            std::abort();
        }
    }
    // What a call acquires is released; the identity's store, its context and
    // the key cached with it stay for the run.
    using korvane::seam::Kind;
    for (Kind kind : {Kind::FileObject, Kind::OpenFile, Kind::ArrayBlock, Kind::Message, Kind::MemBlock,
                      Kind::Hash, Kind::Provider})
        if (korvane::seam::Live(kind) != 0) std::abort();
    return 0;
}
