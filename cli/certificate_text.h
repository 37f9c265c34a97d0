// A signer certificate as the verifying commands hold and print it.
#pragma once

#include "korvane.h"
#include "output.h"

namespace korvane::cli {

// Owns a platform handle: the signer certificate an export hands back, a
// decoding message.
template <class Handle, auto Release>
struct Owned {
    Handle handle{};
    Owned() = default;
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() {
        if (handle) Release(handle);
    }
};
using SignerCert = Owned<PCCERT_CONTEXT, &CertFreeCertificateContext>;

// "signer": subject, issuer, serial (big-endian hexadecimal), not_before, not_after.
void AddSigner(PCCERT_CONTEXT signer, Fields &out);

}  // namespace korvane::cli
