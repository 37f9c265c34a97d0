// The check of one signer's signature: which digest its algorithms name, and
// whether its signature, and its signed attributes when it has them, hold
// for a content digest under a certificate's public key.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "korvane_platform.h"
#include "signed_data.h"

namespace korvane::crypt {

// The digest a signer's content is hashed with: named by the signer's digest
// algorithm, by a signature algorithm put in its place, by the signer's
// signature algorithm (RSA-PSS: its parameters), or by the message's outer
// set, in that order; null when none of them names a digest we know.
const EVP_MD *SignerDigest(CMS_SignerInfo *signer, const std::vector<std::string> &outerOids);

// 0 when the signer's signature verifies for the content digest under the
// key of `certificate`; otherwise the platform's reason.
DWORD CheckSignerSignature(CMS_SignerInfo *signer, const EVP_MD *md, const BYTE *contentDigest,
                           std::size_t digestLength, const CERT_INFO &certificate);

}  // namespace korvane::crypt
