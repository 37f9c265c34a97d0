// The first signer's certificate and the platform's verdict: see verify_detached_message.h.
#include "verify_detached_message.h"

namespace korvane {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

}  // namespace

CryptMemArray<BYTE> GetSignerCertInfo(HCRYPTMSG message) {
    DWORD size = 0;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size)) {
        SetLastError(CRYPT_E_UNEXPECTED_MSG_TYPE);
        return {};
    }
    CryptMemArray<BYTE> block(size);
    if (!block.get()) return {};
    if (!CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, block.get(), &size)) {
        block.Release();
        return {};
    }
    return block;
}

CertificateHandle FindSignerCertificate(HCERTSTORE store, const CERT_INFO *signerInfo) {
    return CertificateHandle(
        CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_CERT, signerInfo, nullptr));
}

bool VerifyDetachedMessage(MessageHandle message, PCCERT_CONTEXT *signerOut) {
    bool verified = false;
    // Held until the search is over, because the issuer and serial number in the CERT_INFO point
    // into this same block.
    CryptMemArray<BYTE> signerInfo = GetSignerCertInfo(message.get());
    if (signerInfo.get()) {
        StoreHandle store(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message.get()));
        if (store.get()) {
            CertificateHandle certificate =
                FindSignerCertificate(store.get(), reinterpret_cast<const CERT_INFO *>(signerInfo.get()));
            if (!certificate.get()) {
                SetLastError(CRYPT_E_NOT_FOUND);
            } else {
                verified = CryptMsgControl(message.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE,
                                           certificate.get()->pCertInfo) != FALSE;
                // On a failed check, or without signerOut, the certificate stays with its handle
                // and is released next.
                if (verified && signerOut) *signerOut = certificate.HandOut();
                certificate.Release();
            }
            store.Release();
        }
        signerInfo.Release();
    }
    message.Release();
    return verified;
}

}  // namespace korvane
