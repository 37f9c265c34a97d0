// DER read into a tree of nodes and encoded again: see der_tree.h.
#include "der_tree.h"

#include <algorithm>

namespace korvane::fuzz {
namespace {

// Writes a length's octets into `out` (room for 9) and gives their count.
std::size_t LengthOctets(std::uint8_t *out, std::size_t length, bool twoByteForm) {
    // A forced form need not be minimal: length 5 becomes 82 00 05. Above 0xFFFF the flag has no
    // effect and the shortest form is used.
    if (twoByteForm && length <= 0xFFFF) {
        out[0] = 0x82;
        out[1] = static_cast<std::uint8_t>(length >> 8);
        out[2] = static_cast<std::uint8_t>(length);
        return 3;
    }
    if (length < 0x80) {
        out[0] = static_cast<std::uint8_t>(length);
        return 1;
    }
    std::uint8_t digits[sizeof(std::size_t)];
    std::size_t n = 0;
    // Digits come out lowest first, so the copy below reverses them: 0x1234 gives 82 12 34.
    for (std::size_t v = length; v; v >>= 8) digits[n++] = static_cast<std::uint8_t>(v);
    out[0] = static_cast<std::uint8_t>(0x80 | n);
    for (std::size_t i = 0; i < n; ++i) out[1 + i] = digits[n - 1 - i];
    return n + 1;
}

// Records a parent before its children. The pointers lead into the children vectors, so adding or
// removing children can leave entries already collected dangling.
void Collect(DerNode &node, DerNode *parent, std::size_t index, std::vector<NodePlace> &out) {
    out.push_back({&node, parent, index});
    for (std::size_t i = 0; i < node.children.size(); ++i) Collect(node.children[i], &node, i, out);
}

}  // namespace

// Recurses once per nested part with one less depth. Bytes after the node are left unread, and
// `used` is written only on success. For 30 03 02 01 05 the value ends at 5 and holds one child of
// 3 bytes.
std::optional<DerNode> ParseDer(const std::uint8_t *in, std::size_t size, std::size_t *used, int depth) {
    if (depth <= 0 || size < 2) return std::nullopt;
    DerNode node;
    std::size_t at = 0;
    node.constructed = (in[0] & 0x20) != 0;
    node.tag.push_back(in[at++]);
    if ((in[0] & 0x1F) == 0x1F) {  // high tag number: base-128 digits
        do {
            // Tested before the push, so an identifier reaches 6 octets at most.
            if (at >= size || node.tag.size() > 5) return std::nullopt;
            node.tag.push_back(in[at]);
        } while (in[at++] & 0x80);
    }
    if (at >= size) return std::nullopt;
    const std::uint8_t first = in[at++];
    bool indefinite = false;
    std::size_t length = 0;
    if (first < 0x80) {
        length = first;
    } else if (first == 0x80) {
        indefinite = true;
        if (!node.constructed) return std::nullopt;
    } else {
        const int n = first & 0x7F;
        if (n > 4 || at + static_cast<std::size_t>(n) > size) return std::nullopt;
        for (int i = 0; i < n; ++i) length = (length << 8) | in[at++];
    }
    // Subtracting from `size` cannot wrap, since `at` never exceeds it; adding `length` to `at`
    // first could.
    if (!indefinite && length > size - at) return std::nullopt;
    const std::size_t end = indefinite ? size : at + length;
    const std::size_t start = at;
    if (!node.constructed) {
        node.content.assign(in + at, in + end);
        at = end;
    } else {
        while (at < end) {
            // Must come before the child parse, which would accept 00 00 as an empty primitive.
            if (indefinite && at + 1 < size && in[at] == 0 && in[at + 1] == 0) {
                at += 2;  // end of contents
                if (used) *used = at;
                return node;
            }
            std::size_t child = 0;
            std::optional<DerNode> part = ParseDer(in + at, end - at, &child, depth - 1);
            // With no stated length, a part that fails leaves no way to find where this node ends.
            if (!part && indefinite) return std::nullopt;
            if (!part) {
                // Parts already parsed are dropped, because `content` takes the whole value from
                // `start`. Running out of depth ends here too.
                node.children.clear();
                node.opaque = true;
                node.content.assign(in + start, in + end);
                at = end;
                break;
            }
            node.children.push_back(std::move(*part));
            at += child;
        }
        if (indefinite) return std::nullopt;  // no end-of-contents
    }
    if (used) *used = at;
    return node;
}

namespace {

// Appends the node's encoding: the body first, then its header put in front
// of it, so that no part is built apart and copied.
void EncodeInto(const DerNode &node, bool outermost, Bytes &out) {
    // `out` may already hold earlier siblings, so the body's length is counted from here. An
    // offset also survives reallocation, unlike a pointer.
    const std::size_t start = out.size();
    if (node.constructed && !node.opaque)
        for (const DerNode &child : node.children) EncodeInto(child, false, out);
    else
        out.insert(out.end(), node.content.begin(), node.content.end());
    // The identifier octets (at most 6, as parsed) and the length.
    std::uint8_t header[16];
    // The cap keeps a tag lengthened by a mutation inside `header`: 6 octets plus at most 9 for
    // the length.
    const std::size_t tagSize = std::min<std::size_t>(node.tag.size(), 6);
    std::copy_n(node.tag.begin(), tagSize, header);
    const std::size_t headerSize = tagSize + LengthOctets(header + tagSize, out.size() - start, outermost);
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(start), header, header + headerSize);
}

}  // namespace

Bytes EncodeDer(const DerNode &node, bool outermost) {
    Bytes out;
    out.reserve(4096);
    EncodeInto(node, outermost, out);
    return out;
}

std::vector<NodePlace> Nodes(DerNode &root) {
    std::vector<NodePlace> out;
    Collect(root, nullptr, 0, out);
    return out;
}

}  // namespace korvane::fuzz
