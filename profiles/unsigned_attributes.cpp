// The first signer's signature value and unsigned attributes, read and added: see unsigned_attributes.h.
#include "unsigned_attributes.h"

#include <algorithm>

#include "der.h"

namespace korvane::profiles {
namespace {

using der::Children;
using der::Element;
using der::ElementAt;

// The path from the ContentInfo to the first SignerInfo: ContentInfo,
// [0] explicit, SignedData, the signerInfos SET, the SignerInfo.
std::optional<std::vector<Element>> SignerPath(const Bytes &message) {
    std::optional<Element> info = ElementAt(message, 0, message.size());
    if (!info || info->tag != der::kSequence) return std::nullopt;
    std::vector<Element> path{*info};
    auto child = [&](std::size_t index, std::uint8_t tag, bool last) -> bool {
        std::optional<std::vector<Element>> children = Children(message, path.back());
        if (!children || children->size() <= index) return false;
        const Element &e = last ? children->back() : (*children)[index];
        if (e.tag != tag) return false;
        path.push_back(e);
        return true;
    };
    if (!child(1, 0xA0, false) || !child(0, der::kSequence, false) || !child(0, 0x31, true) ||
        !child(0, der::kSequence, false))
        return std::nullopt;
    return path;
}

Bytes Slice(const Bytes &bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

const Bytes kSignatureTimeStampOid{0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, 0x0E};

std::optional<Bytes> SignatureValue(const Bytes &message) {
    const std::optional<std::vector<Element>> path = SignerPath(message);
    if (!path) return std::nullopt;
    const std::optional<std::vector<Element>> fields = Children(message, path->back());
    if (!fields) return std::nullopt;
    // version, sid, digestAlgorithm, [0] signedAttrs?, signatureAlgorithm, signature, [1] unsignedAttrs?
    for (std::size_t i = 3; i < fields->size(); ++i)
        if ((*fields)[i].tag == der::kOctetString)
            return Slice(message, (*fields)[i].content, (*fields)[i].end);
    return std::nullopt;
}

std::string SignerDigestOid(const Bytes &message) {
    const std::optional<std::vector<Element>> path = SignerPath(message);
    const std::optional<std::vector<Element>> fields = path ? Children(message, path->back()) : std::nullopt;
    if (!fields || fields->size() < 3 || (*fields)[2].tag != der::kSequence) return {};
    const std::optional<std::vector<Element>> algorithm = Children(message, (*fields)[2]);
    if (!algorithm || algorithm->empty() || algorithm->front().tag != der::kOid) return {};
    std::string text;
    std::uint64_t arc = 0;
    for (std::size_t at = algorithm->front().content; at < algorithm->front().end; ++at) {
        arc = arc << 7 | (message[at] & 0x7F);
        if (message[at] & 0x80) continue;
        // Appended piece by piece: GCC 12 warns falsely on a literal plus a string.
        if (text.empty()) {
            text = std::to_string(arc < 80 ? arc / 40 : 2);
            text += '.';
            text += std::to_string(arc < 80 ? arc % 40 : arc - 80);
        } else {
            text += '.';
            text += std::to_string(arc);
        }
        arc = 0;
    }
    return text;
}

namespace {

// The values of the attributes named `oid` in the first signer's set tagged
// `tag` ([0] signed, [1] unsigned), each as encoded.
std::vector<Bytes> AttributeValues(const Bytes &message, std::uint8_t tag, const Bytes &oid) {
    std::vector<Bytes> values;
    const std::optional<std::vector<Element>> path = SignerPath(message);
    if (!path) return values;
    const std::optional<std::vector<Element>> fields = Children(message, path->back());
    if (!fields) return values;
    const auto tagged = std::find_if(fields->begin(), fields->end(), [tag](const Element &e) { return e.tag == tag; });
    if (tagged == fields->end()) return values;
    const std::optional<std::vector<Element>> attributes = Children(message, *tagged);
    if (!attributes) return values;
    for (const Element &attribute : *attributes) {
        const std::optional<std::vector<Element>> parts = Children(message, attribute);
        if (!parts || parts->size() != 2 || Slice(message, (*parts)[0].start, (*parts)[0].end) != oid) continue;
        if (const std::optional<std::vector<Element>> set = Children(message, (*parts)[1]))
            for (const Element &value : *set) values.push_back(Slice(message, value.start, value.end));
    }
    return values;
}

}  // namespace

std::vector<Bytes> UnsignedAttributeValues(const Bytes &message, const Bytes &oid) {
    return AttributeValues(message, 0xA1, oid);
}

std::vector<Bytes> SignedAttributeValues(const Bytes &message, const Bytes &oid) {
    return AttributeValues(message, 0xA0, oid);
}

bool HasSignedAttributes(const Bytes &message) {
    const std::optional<std::vector<Element>> path = SignerPath(message);
    const std::optional<std::vector<Element>> fields = path ? Children(message, path->back()) : std::nullopt;
    return fields && std::any_of(fields->begin(), fields->end(), [](const Element &e) { return e.tag == 0xA0; });
}

std::optional<Bytes> WithUnsignedAttribute(const Bytes &message, const Bytes &oid, const Bytes &value) {
    const std::optional<std::vector<Element>> path = SignerPath(message);
    if (!path) return std::nullopt;
    const Element &signer = path->back();
    const std::optional<std::vector<Element>> fields = Children(message, signer);
    if (!fields || fields->empty()) return std::nullopt;
    const Bytes attribute = der::Tlv(der::kSequence, der::Concat({oid, der::Tlv(0x31, value)}));
    // The signer's content with the attribute in its [1] set, new or grown.
    Bytes content;
    if (fields->back().tag == 0xA1) {
        const Element &unsignedSet = fields->back();
        Bytes inner = Slice(message, unsignedSet.content, unsignedSet.end);
        inner.insert(inner.end(), attribute.begin(), attribute.end());
        content = der::Concat({Slice(message, signer.content, unsignedSet.start), der::Tlv(0xA1, inner)});
    } else {
        content = der::Concat({Slice(message, signer.content, signer.end), der::Tlv(0xA1, attribute)});
    }
    // Each holder from the signer outwards: what precedes the changed child,
    // the child, what follows it, under the holder's own tag.
    Bytes changed = der::Tlv(signer.tag, content);
    for (std::size_t i = path->size() - 1; i-- > 0;) {
        const Element &holder = (*path)[i], &child = (*path)[i + 1];
        changed = der::Tlv(holder.tag, der::Concat({Slice(message, holder.content, child.start), changed,
                                                     Slice(message, child.end, holder.end)}));
    }
    return changed;
}

std::optional<AttributesAsContent> SignedAttributesAsContent(const Bytes &message) {
    const std::optional<std::vector<Element>> path = SignerPath(message);
    if (!path) return std::nullopt;
    const Element &signer = path->back();
    const std::optional<std::vector<Element>> fields = Children(message, signer);
    if (!fields) return std::nullopt;
    const auto attributes =
        std::find_if(fields->begin(), fields->end(), [](const Element &e) { return e.tag == 0xA0; });
    if (attributes == fields->end()) return std::nullopt;
    AttributesAsContent out;
    out.content = der::Tlv(0x31, Slice(message, attributes->content, attributes->end));
    Bytes changed = der::Tlv(signer.tag, der::Concat({Slice(message, signer.content, attributes->start),
                                                       Slice(message, attributes->end, signer.end)}));
    for (std::size_t i = path->size() - 1; i-- > 0;) {
        const Element &holder = (*path)[i], &child = (*path)[i + 1];
        changed = der::Tlv(holder.tag, der::Concat({Slice(message, holder.content, child.start), changed,
                                                     Slice(message, child.end, holder.end)}));
    }
    out.message = std::move(changed);
    return out;
}

std::optional<Bytes> WithCertificatesAdded(const Bytes &message, const std::vector<Bytes> &certificates) {
    // ContentInfo, [0] explicit, SignedData.
    const std::optional<Element> info = ElementAt(message, 0, message.size());
    if (!info || info->tag != der::kSequence) return std::nullopt;
    const std::optional<std::vector<Element>> infoParts = Children(message, *info);
    if (!infoParts || infoParts->size() != 2 || (*infoParts)[1].tag != 0xA0) return std::nullopt;
    const std::optional<std::vector<Element>> explicitParts = Children(message, (*infoParts)[1]);
    if (!explicitParts || explicitParts->size() != 1 || (*explicitParts)[0].tag != der::kSequence)
        return std::nullopt;
    const std::vector<Element> path{*info, (*infoParts)[1], (*explicitParts)[0]};
    const Element &signedData = path.back();
    const std::optional<std::vector<Element>> fields = Children(message, signedData);
    // version, digestAlgorithms, encapContentInfo, [0] certificates?, [1] crls?, signerInfos
    if (!fields || fields->size() < 4) return std::nullopt;
    const bool hasSet = (*fields)[3].tag == 0xA0;
    Bytes inner = hasSet ? Slice(message, (*fields)[3].content, (*fields)[3].end) : Bytes{};
    std::vector<Bytes> held;
    if (hasSet)
        if (const std::optional<std::vector<Element>> present = Children(message, (*fields)[3]))
            for (const Element &e : *present) held.push_back(Slice(message, e.start, e.end));
    for (const Bytes &certificate : certificates) {
        bool known = false;
        for (const Bytes &h : held) known = known || h == certificate;
        if (known) continue;
        inner.insert(inner.end(), certificate.begin(), certificate.end());
        held.push_back(certificate);
    }
    const std::size_t setStart = (*fields)[3].start, afterSet = hasSet ? (*fields)[3].end : (*fields)[3].start;
    Bytes changed = der::Tlv(signedData.tag, der::Concat({Slice(message, signedData.content, setStart),
                                                           der::Tlv(0xA0, inner),
                                                           Slice(message, afterSet, signedData.end)}));
    for (std::size_t i = path.size() - 1; i-- > 0;) {
        const Element &holder = path[i], &child = path[i + 1];
        changed = der::Tlv(holder.tag, der::Concat({Slice(message, holder.content, child.start), changed,
                                                     Slice(message, child.end, holder.end)}));
    }
    return changed;
}

}  // namespace korvane::profiles
