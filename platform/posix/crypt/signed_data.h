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
    // The DER it was parsed from, while nothing has changed it; empty for
    // BER of indefinite length and once it is changed.
    std::vector<BYTE> encoding;
};

// Parses a ContentInfo of type SignedData; trailing bytes after it are
// ignored. 0, or the platform's error: an early end of data for input cut
// short, a bad tag for anything else malformed, an invalid message type for
// content that is not SignedData.
//
// A message given back with KeepParsed is taken again by the next parse of
// the same bytes on the same thread, with no decoding: one file's signature
// is decoded in turn by the check, for the report and for the chain's store,
// and every parse decodes each certificate's key (under OpenSSL's locks).
DWORD ParseSignedData(const BYTE *data, std::size_t size, SignedData &out);

// Keeps an unchanged parsed message for this thread's next parse of it.
void KeepParsed(SignedData &&parsed) noexcept;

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
