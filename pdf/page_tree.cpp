#include "page_tree.h"

#include <set>
#include <utility>

#include "pdf_error.h"

namespace korvane::pdf {

bool WalkPageTree(QPDF &qpdf, const std::function<bool(QPDFObjectHandle)> &enter,
                  const std::function<void(QPDFObjectHandle, bool isPage)> &visit) {
    QPDFObjectHandle root = qpdf.getRoot().getKey("/Pages");
    if (!root.isDictionary()) return true;
    std::set<QPDFObjGen> seen, expanded;
    // Each entry: a node and how deep it lies; kids are pushed in reverse so
    // that pages come out in document order.
    std::vector<std::pair<QPDFObjectHandle, std::size_t>> stack{{root, 1}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (!enter(node)) return false;
        if (!node.isDictionary() || (node.isIndirect() && !seen.insert(node.getObjGen()).second)) continue;
        if (depth > kMaxTreeDepth)
            throw PdfError("the page tree is deeper than " + std::to_string(kMaxTreeDepth) + " levels",
                           PdfError::Kind::kRefused);
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (!kids.isArray() || node.getKey("/Type").isNameAndEquals("/Page")) {
            visit(node, true);
            continue;
        }
        visit(node, false);
        // A /Kids array that several nodes share is pushed once: its items
        // are on the stack already, or were walked.
        if (kids.isIndirect() && !expanded.insert(kids.getObjGen()).second) continue;
        const int count = kids.getArrayNItems();
        for (int i = count - 1; i >= 0; --i) stack.emplace_back(kids.getArrayItem(i), depth + 1);
    }
    return true;
}

PageTree ReadPageTree(QPDF &qpdf) {
    PageTree tree;
    WalkPageTree(
        qpdf, [](QPDFObjectHandle) { return true; },
        [&tree](QPDFObjectHandle node, bool isPage) { (isPage ? tree.pages : tree.nodes).push_back(node); });
    return tree;
}

}  // namespace korvane::pdf
