#include "signed_data.h"

#include <cstdio>

#include "cert_context.h"

namespace korvane::crypt {
namespace {

constexpr BYTE kSequence = 0x30, kSet = 0x31, kInteger = 0x02, kOctetString = 0x04, kOid = 0x06;
constexpr BYTE kContext0 = 0xA0, kContext1 = 0xA1, kKeyIdentifier = 0x80;
constexpr const char *kSignedDataOid = "1.2.840.113549.1.7.2";

// An AlgorithmIdentifier's OID; its parameters are not needed here.
DWORD ReadAlgorithm(DerReader &reader, std::string &oid) {
    DerItem algorithm, id;
    if (!reader.Expect(kSequence, algorithm)) return reader.error();
    DerReader inner(algorithm);
    if (!inner.Expect(kOid, id)) return inner.error();
    oid = DottedOid(id);
    return 0;
}

DWORD ParseSigner(const DerItem &item, SignerEntry &signer) {
    DerReader reader(item);
    DerItem version, sid, signature;
    if (!reader.Expect(kInteger, version) || !reader.Next(sid)) return reader.error();
    if (sid.tag == kSequence) {
        DerReader issuerAndSerial(sid);
        DerItem serial;
        if (!issuerAndSerial.Expect(kSequence, signer.issuer) || !issuerAndSerial.Expect(kInteger, serial))
            return issuerAndSerial.error();
        signer.serial = ReverseBytes(serial.content, serial.length);
    } else if (sid.tag != kKeyIdentifier) {
        return CRYPT_E_ASN1_BADTAG;
    }
    if (DWORD failed = ReadAlgorithm(reader, signer.digestOid)) return failed;
    signer.hasSignedAttributes = reader.Optional(kContext0, signer.signedAttributes);
    if (DWORD failed = ReadAlgorithm(reader, signer.signatureOid)) return failed;
    if (!reader.Expect(kOctetString, signature)) return reader.error();
    signer.signature = signature;
    return 0;
}

DWORD ParseSignedDataBody(const DerItem &body, SignedData &out) {
    DerReader reader(body);
    DerItem version, digests, encapsulated, certificates, crls, signers;
    if (!reader.Expect(kInteger, version) || !reader.Expect(kSet, digests) ||
        !reader.Expect(kSequence, encapsulated))
        return reader.error();
    for (DerReader set(digests); !set.AtEnd();) {
        std::string oid;
        if (DWORD failed = ReadAlgorithm(set, oid)) return failed;
        out.digestOids.push_back(oid);
    }
    if (reader.Optional(kContext0, certificates)) {
        for (DerReader set(certificates); !set.AtEnd();) {
            DerItem certificate;
            if (!set.Next(certificate)) return set.error();
            if (certificate.tag == kSequence) out.certificates.push_back(certificate);  // others are not X.509
        }
    }
    reader.Optional(kContext1, crls);
    if (!reader.Expect(kSet, signers)) return reader.error();
    for (DerReader set(signers); !set.AtEnd();) {
        DerItem signer;
        if (!set.Expect(kSequence, signer)) return set.error();
        SignerEntry entry;
        if (DWORD failed = ParseSigner(signer, entry)) return failed;
        out.signers.push_back(std::move(entry));
    }
    return reader.error();
}

}  // namespace

std::string DottedOid(const DerItem &oid) {
    std::string text;
    unsigned long long value = 0;
    for (std::size_t i = 0; i < oid.length; ++i) {
        const BYTE b = oid.content[i];
        if (value > (~0ULL >> 7)) return {};
        value = (value << 7) | (b & 0x7F);
        if (b & 0x80) continue;
        char arcs[48];
        if (text.empty()) {  // the first value holds two arcs
            const unsigned long long top = value < 80 ? value / 40 : 2;
            std::snprintf(arcs, sizeof arcs, "%llu.%llu", top, value - top * 40);
        } else {
            std::snprintf(arcs, sizeof arcs, ".%llu", value);
        }
        text.append(arcs);
        value = 0;
    }
    return (oid.length && !(oid.content[oid.length - 1] & 0x80)) ? text : std::string();
}

DWORD ParseSignedData(const BYTE *data, std::size_t size, SignedData &out) {
    DerReader top(data, size);
    DerItem contentInfo, type, explicitBody, body;
    if (!top.Expect(kSequence, contentInfo)) return top.error();
    DerReader reader(contentInfo);
    if (!reader.Expect(kOid, type)) return reader.error();
    if (DottedOid(type) != kSignedDataOid) return CRYPT_E_INVALID_MSG_TYPE;
    if (!reader.Expect(kContext0, explicitBody)) return reader.error();
    DerReader wrapper(explicitBody);
    if (!wrapper.Expect(kSequence, body)) return wrapper.error();
    return ParseSignedDataBody(body, out);
}

}  // namespace korvane::crypt
