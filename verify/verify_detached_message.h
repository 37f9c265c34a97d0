// After the content: the first signer's certificate, taken from the message
// itself, and the platform's verdict with it.
#pragma once

#include "handles.h"

namespace korvane {

// The first signer's CERT_INFO (issuer and serial number) in one CryptMemAlloc
// block, or no block. A failed size query leaves CRYPT_E_UNEXPECTED_MSG_TYPE
// as the last error.
CryptMemArray<BYTE> GetSignerCertInfo(HCRYPTMSG message);

// The store's first certificate with the signer's issuer and serial number,
// or none.
CertificateHandle FindSignerCertificate(HCERTSTORE store, const CERT_INFO *signerInfo);

// True when the first signer's signature verifies over the content fed. The
// certificate goes to *signerOut only then, and only when signerOut is given;
// the message is closed in every case, after everything else was released.
bool VerifyDetachedMessage(MessageHandle message, PCCERT_CONTEXT *signerOut);

}  // namespace korvane
