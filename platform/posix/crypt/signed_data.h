// The parts of an encoded SignedData that a detached decoding message needs:
// the digest algorithms, the certificates and each signer's identity,
// algorithms, signed attributes and signature. Every item points into the
// encoded bytes, which must outlive the parse.
#pragma once

#include <string>
#include <vector>

#include "der_reader.h"

namespace korvane::crypt {

struct SignerEntry {
    DerItem issuer;                 // the Name, tag and length included; empty with a key identifier
    std::vector<BYTE> serial;       // little-endian, as the platform keeps it
    std::string digestOid;
    std::string signatureOid;
    bool hasSignedAttributes = false;
    DerItem signedAttributes;       // the [0] item, tag and length included
    DerItem signature;              // the value of the OCTET STRING
};

struct SignedData {
    std::vector<std::string> digestOids;  // the outer set
    std::vector<DerItem> certificates;    // tag and length included
    std::vector<SignerEntry> signers;
};

// Parses a ContentInfo of type SignedData; trailing bytes after it are
// ignored. 0, or the platform's error for the first fault.
DWORD ParseSignedData(const BYTE *data, std::size_t size, SignedData &out);

// The dotted text of an OBJECT IDENTIFIER's value; empty when malformed.
std::string DottedOid(const DerItem &oid);

}  // namespace korvane::crypt
