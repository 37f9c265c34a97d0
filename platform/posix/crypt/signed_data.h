// An encoded SignedData as OpenSSL's CMS decoder reads it (BER or DER), and
// the parts of it a detached decoding message needs: each signer's
// identity, algorithms and signed attributes, and the certificates.
#pragma once

#include <openssl/cms.h>

#include <memory>
#include <string>
#include <vector>

#include "korvane_platform.h"

namespace korvane::crypt {

struct CmsFree {
    void operator()(CMS_ContentInfo *cms) const { CMS_ContentInfo_free(cms); }
};
using Cms = std::unique_ptr<CMS_ContentInfo, CmsFree>;

struct SignedData {
    Cms cms;
    std::vector<std::string> digestOids;  // the outer set
    std::vector<CMS_SignerInfo *> signers;  // owned by cms
};

// Parses a ContentInfo of type SignedData; trailing bytes after it are
// ignored. 0, or the platform's error: an early end of data for input cut
// short, a bad tag for anything else malformed, an invalid message type for
// content that is not SignedData.
DWORD ParseSignedData(const BYTE *data, std::size_t size, SignedData &out);

// How a signer names its certificate: an issuer name (DER) and serial
// number (little-endian, as the platform keeps it), or a key identifier.
struct SignerId {
    std::vector<BYTE> issuer;
    std::vector<BYTE> serial;
    std::vector<BYTE> keyId;  // non-empty for a subject key identifier
};
SignerId SignerIdOf(CMS_SignerInfo *signer);

// The dotted text of an object identifier; empty for none.
std::string DottedOid(const ASN1_OBJECT *oid);

}  // namespace korvane::crypt
