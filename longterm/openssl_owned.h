// Owning wrappers for the OpenSSL objects this folder uses, and the few
// conversions between them and bytes, times and texts.
#pragma once

#include <openssl/bio.h>
#include <openssl/ocsp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "owned_handle.h"
#include "time_text.h"

namespace korvane::longterm {

using Bytes = std::vector<std::uint8_t>;

using OwnedX509 = Owned<X509 *, &X509_free>;
using OwnedCrl = Owned<X509_CRL *, &X509_CRL_free>;
using OwnedStore = Owned<X509_STORE *, &X509_STORE_free>;
using OwnedPkcs7 = Owned<PKCS7 *, &PKCS7_free>;
using OwnedTstInfo = Owned<TS_TST_INFO *, &TS_TST_INFO_free>;
using OwnedTsReq = Owned<TS_REQ *, &TS_REQ_free>;
using OwnedTsResp = Owned<TS_RESP *, &TS_RESP_free>;
using OwnedTsVerify = Owned<TS_VERIFY_CTX *, &TS_VERIFY_CTX_free>;
using OwnedOcspResponse = Owned<OCSP_RESPONSE *, &OCSP_RESPONSE_free>;
using OwnedOcspBasic = Owned<OCSP_BASICRESP *, &OCSP_BASICRESP_free>;
using OwnedOcspRequest = Owned<OCSP_REQUEST *, &OCSP_REQUEST_free>;
using OwnedCertId = Owned<OCSP_CERTID *, &OCSP_CERTID_free>;

void FreeX509Stack(STACK_OF(X509) *stack);
using OwnedX509Stack = Owned<STACK_OF(X509) *, &FreeX509Stack>;

X509 *X509From(const Bytes &der);         // null when it does not decode
X509_CRL *CrlFrom(const Bytes &der);      // null when it does not decode
Bytes DerOf(X509 *certificate);
// Seconds since 1970 UTC; null for a time that does not read.
std::optional<std::int64_t> SecondsOf(const ASN1_TIME *time);
std::string SubjectText(X509 *certificate);  // the common name, else the whole name
using util::UtcText;  // "YYYY-MM-DD HH:MM:SS UTC"
// The reason OpenSSL's error queue gives for the last failure, the queue emptied.
std::string LastOpenSslReason();
// A store of `anchors` and the system's roots, which accepts an anchor that is
// not self-signed; checked at `at` when given.
X509_STORE *StoreOf(const std::vector<Bytes> &anchors, std::optional<std::int64_t> at);

}  // namespace korvane::longterm
