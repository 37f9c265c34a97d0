// A signer certificate as the verifying commands hold and print it.
#pragma once

#include "korvane.h"
#include "output.h"
#include "owned_handle.h"

namespace korvane::cli {

// The signer certificate an export hands back.
using SignerCert = Owned<PCCERT_CONTEXT, &CertFreeCertificateContext>;

// "signer": subject, issuer, serial (big-endian hexadecimal), not_before, not_after.
void AddSigner(PCCERT_CONTEXT signer, Fields &out);
Fields CertificateFields(PCCERT_CONTEXT certificate);  // the object itself

}  // namespace korvane::cli
