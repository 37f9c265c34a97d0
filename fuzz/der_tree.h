// DER as a tree of tag-length-value nodes, for mutations that keep every
// length consistent: a node is changed, and the lengths of it and of all its
// parents are written again when the tree is encoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvane::fuzz {

using Bytes = std::vector<std::uint8_t>;

struct DerNode {
    Bytes tag;                     // the identifier octets, as they came
    bool constructed = false;
    Bytes content;                 // a primitive's value, or an opaque node's
    std::vector<DerNode> children; // a constructed node's parts
    // A constructed node whose parts do not parse: kept as its bytes.
    bool opaque = false;
};

// Parses one node (definite or indefinite lengths) from the front of
// `in`; nothing when its own header or length does not hold. A definite
// constructed node whose parts do not parse becomes opaque.
std::optional<DerNode> ParseDer(const std::uint8_t *in, std::size_t size, std::size_t *used = nullptr,
                                int depth = 24);

// Definite lengths in their shortest form, except the outermost one, which
// takes the two-byte long form whenever it fits, as a signature window's
// header expects.
Bytes EncodeDer(const DerNode &node, bool outermost = false);

// Every node of the tree, depth first, with its parent (null for the root).
struct NodePlace {
    DerNode *node;
    DerNode *parent;
    std::size_t index;  // in the parent's children
};
std::vector<NodePlace> Nodes(DerNode &root);

}  // namespace korvane::fuzz
