// The pages of a document, found by walking its page tree from the catalog
// without recursion: every node is visited once, a /Kids array that several
// nodes share is walked once, and a tree deeper than a bound is refused
// before anything else reads it.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <functional>
#include <vector>

namespace korvane::pdf {

// Deeper trees (of pages or of form fields) are refused: no real document
// nests so deep, and every walk over them stays bounded.
constexpr std::size_t kMaxTreeDepth = 256;

struct PageTree {
    std::vector<QPDFObjectHandle> pages;  // in document order
    std::vector<QPDFObjectHandle> nodes;  // the intermediate /Pages nodes
};

// PdfError when the tree is deeper than kMaxTreeDepth.
PageTree ReadPageTree(QPDF &qpdf);

// The same walk, each node and page handed to `visit` as it is reached
// (`isPage` tells which); `enter` is asked before a node is read and ends the
// walk when it says no (the result is then false).
bool WalkPageTree(QPDF &qpdf, const std::function<bool(QPDFObjectHandle)> &enter,
                  const std::function<void(QPDFObjectHandle, bool isPage)> &visit);

}  // namespace korvane::pdf
