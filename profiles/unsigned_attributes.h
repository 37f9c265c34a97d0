// The first signer's signature value and unsigned attributes in an encoded
// signed message (ContentInfo, SignedData, DER with definite lengths), read
// and added by walking the encoding: an unsigned attribute such as a
// signature timestamp is made over the signature value, so it can only be
// added once the platform has signed, and adding it re-encodes the lengths
// of the elements that hold it. Works alike on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::profiles {

using Bytes = std::vector<std::uint8_t>;

// The signature-time-stamp attribute (1.2.840.113549.1.9.16.2.14), its OID encoded.
extern const Bytes kSignatureTimeStampOid;

// The first signer's signature value (the OCTET STRING's content); null
// when the message is not a signed message of that shape.
std::optional<Bytes> SignatureValue(const Bytes &message);

// The first signer's digest algorithm identifier in dotted form
// ("2.16.840.1.101.3.4.2.1"); empty when the message is not of that shape.
std::string SignerDigestOid(const Bytes &message);

// The values of the first signer's unsigned attributes of type `oid`
// (encoded OBJECT IDENTIFIER), each a whole encoded value, in their order.
std::vector<Bytes> UnsignedAttributeValues(const Bytes &message, const Bytes &oid);
// The same for its signed attributes.
std::vector<Bytes> SignedAttributeValues(const Bytes &message, const Bytes &oid);
// Whether the first signer has signed attributes (its signature is then over them).
bool HasSignedAttributes(const Bytes &message);

// The message with one more unsigned attribute (type `oid`, one encoded
// `value`) on its first signer; null when the message has no such signer.
std::optional<Bytes> WithUnsignedAttribute(const Bytes &message, const Bytes &oid, const Bytes &value);

// The first signer's signature value as a message of its own: the message
// without the signer's signed attributes, and those attributes DER-encoded
// as the signature is made over them (a SET). Verified over that content,
// it checks the signature value and the key without the signed content.
// Null when the signer has no signed attributes.
struct AttributesAsContent {
    Bytes message;
    Bytes content;
};
std::optional<AttributesAsContent> SignedAttributesAsContent(const Bytes &message);

// The message with the certificates (DER) added after its own in the
// SignedData's certificates, those it holds already left out; the signature
// does not cover that set. Null when the message is not of that shape. For
// a platform whose message calls cannot add a certificate (Wine's).
std::optional<Bytes> WithCertificatesAdded(const Bytes &message, const std::vector<Bytes> &certificates);

}  // namespace korvane::profiles
