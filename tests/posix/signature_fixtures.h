// Detached signatures made in the test with OpenSSL's CMS code and edits
// of their DER.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "posix/test_identity.h"
#include "support/signed_window.h"

namespace korvane::test {

struct CmsOptions {
    const EVP_MD *md = EVP_sha1();
    bool signedAttributes = false;
    bool includeCertificates = true;
    bool noSigners = false;
    // Further signers, after the first.
    std::vector<const Identity *> moreSigners;
};

// A detached SignedData over the content, DER.
Bytes CmsSign(const Identity &signer, const Bytes &content, const CmsOptions &options = {});

// The DER with the items equal to `from` (tag and length included) replaced
// by `to`, the lengths of the items around them adjusted: every one, or only
// the `only`-th in file order (from 1).
Bytes ReplaceItem(const Bytes &der, const Bytes &from, const Bytes &to, unsigned only = 0);
// The items inside a constructed DER item, each whole (tag and length included).
std::vector<Bytes> ChildItems(const Bytes &item);
// A DER item: tag, minimal length, content.
Bytes Tlv(unsigned char tag, const Bytes &content);
// The encoded OBJECT IDENTIFIER for the dotted text.
Bytes OidItem(const std::string &dotted);
// An AlgorithmIdentifier with NULL parameters.
Bytes AlgorithmItem(const std::string &dotted);
// The signature values of the message's signers, as OCTET STRING items.
std::vector<Bytes> SignatureItems(const Bytes &der);

}  // namespace korvane::test
