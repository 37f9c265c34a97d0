// The signer's record is declared with its CMS fields, so that the room
// behind the plain-size record the platform is handed is ours and zeroed: a
// platform that reads a field there (the signer's identifier choice, which
// Wine reads to pick the message's version) finds "none", never stack bytes.
#define CMSG_SIGNER_ENCODE_INFO_HAS_CMS_FIELDS
#include "detached_signing.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "argument_checks.h"
#include "handles.h"

namespace korvane {
namespace {

// The hash algorithm is named by SHA-1's own identifier: the platform copies
// it into the message's digest-algorithm fields, where a signature
// algorithm's identifier (sha1WithRSAEncryption) would make NSS, GnuTLS, Java
// and PDF readers refuse the message. The signature is the same either way.
void FillSignerRecord(CMSG_SIGNER_ENCODE_INFO &signer, PCCERT_CONTEXT cert, const PrivateKeyHandle &key) {
    std::memset(&signer, 0, sizeof signer);
    signer.cbSize = offsetof(CMSG_SIGNER_ENCODE_INFO, SignerId);
    signer.pCertInfo = cert->pCertInfo;
    signer.hCryptProv = key.get();
    signer.dwKeySpec = key.keySpec();
    signer.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_OIWSEC_sha1);
}

void FillSignedRecord(CMSG_SIGNED_ENCODE_INFO &info, CMSG_SIGNER_ENCODE_INFO &signer) {
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof(CMSG_SIGNED_ENCODE_INFO);
    info.cSigners = 1;
    info.rgSigners = &signer;
}

// The content's length: the request's, or when it names none the file's,
// which must fit the 32 bits the plan counts in; none when it does not.
std::optional<DWORD> PlannedLength(const CFile &file, DWORD length) {
    if (length) return length;
    const std::uint64_t fileLength = file.GetLength();
    if (fileLength > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<DWORD>(fileLength);
}

}  // namespace

bool FeedChunk(CFile &file, HCRYPTMSG message, ArrayBuffer &chunk, DWORD ask, bool final) {
    const UINT got = file.Read(chunk.data(), ask);
    return CryptMsgUpdate(message, chunk.data(), got, final ? TRUE : FALSE) != FALSE;
}

bool FinishEmptyContent(HCRYPTMSG message, ArrayBuffer &chunk) {
    return CryptMsgUpdate(message, chunk.data(), 0, TRUE) != FALSE;
}

ResultCode SignFileDetached(const SigningRequest &request, FeedContent feed) {
    CFile file;
    // Declared here so that a failing update frees it after the key, as the
    // release order of the call has it.
    std::optional<ArrayBuffer> chunk;
    RequireOutputCell(request.sigLenInOut, "sigLenInOut");
    RequireChunkSize(request.chunkSize);
    if (!request.signerCert) return KORVANE_SIGN_NO_SIGNER_CERT;

    PrivateKeyHandle key;
    if (!CryptAcquireCertificatePrivateKey(request.signerCert, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, key.Cell(),
                                           key.KeySpecCell(), key.CallerFreeCell()))
        return KORVANE_SIGN_NO_PRIVATE_KEY;
    if (request.signaturePin)  // whatever the provider answers, the signing goes on
        CryptSetProvParam(key.get(), PP_SIGNATURE_PIN, reinterpret_cast<const BYTE *>(*request.signaturePin), 0);

    CMSG_SIGNER_ENCODE_INFO signer;
    FillSignerRecord(signer, request.signerCert, key);
    CMSG_SIGNED_ENCODE_INFO info;
    FillSignedRecord(info, signer);
    CryptMemArray<CERT_BLOB> certificates(1);
    if (!certificates.get()) return KORVANE_SIGN_NO_CERT_ARRAY;
    certificates.get()[0] = CERT_BLOB{request.signerCert->cbCertEncoded, request.signerCert->pbCertEncoded};
    info.cCertEncoded = 1;
    info.rgCertEncoded = certificates.get();

    MessageHandle message(CryptMsgOpenToEncode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CMSG_DETACHED_FLAG,
                                               CMSG_SIGNED, &info, nullptr, nullptr));
    if (!message.get()) return KORVANE_SIGN_NO_MESSAGE;

    if (!file.Open(request.path, CFile::modeRead)) return KORVANE_SIGN_OPEN_FAILED;
    OpenFileGuard openFile(file);
    // A file too long for the 32-bit length would be signed as some other
    // content: refused before anything is read.
    const std::optional<DWORD> length = PlannedLength(file, request.length);
    if (!length) return KORVANE_SIGN_FILE_TOO_LARGE;
    chunk.emplace(request.chunkSize);
    if (ResultCode failed = feed(file, message.get(), *chunk, request.chunkSize, *length)) return failed;
    chunk.reset();
    file.Close();

    // The caller reads the length: the needed one when the buffer is too
    // small, and 0, "no signature", when the query failed for another reason
    // (the capacity left there would read as a signature's length).
    if (!CryptMsgGetParam(message.get(), CMSG_CONTENT_PARAM, 0, request.sigOut, request.sigLenInOut) &&
        GetLastError() != ERROR_MORE_DATA)
        *request.sigLenInOut = 0;
    return KORVANE_OK;
}

}  // namespace korvane
