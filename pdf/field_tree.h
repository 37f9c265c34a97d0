// The form fields of a document, found by walking /AcroForm /Fields through
// /Kids without recursion, as WalkPageTree walks pages: each field is handed
// over with its full name and its type, and a tree deeper than kMaxTreeDepth
// is refused.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <string>
#include <vector>

namespace korvane::pdf {

struct FieldVisit {
    QPDFObjectHandle field;  // the dictionary `enter` gave for the item
    std::string name;        // the parent's full name, a dot, and this /T
    std::string type;        // its /FT, or the nearest parent's
};

struct FieldTreeSteps {
    // The dictionary to read for an item reached, or null to pass it by
    // (an item seen before, or not a dictionary).
    std::function<QPDFObjectHandle(QPDFObjectHandle item)> enter;
    // How the walk reads a field's /T and /FT; getKey when empty.
    std::function<QPDFObjectHandle(QPDFObjectHandle field, const char *key)> key;
    // The items to walk below a field, in order.
    std::function<std::vector<QPDFObjectHandle>(const FieldVisit &)> visit;
};

// Walks `roots` in order, each one's fields before the next root. PdfError
// when the tree is deeper than kMaxTreeDepth.
void WalkFieldTree(const std::vector<QPDFObjectHandle> &roots, const FieldTreeSteps &steps);

}  // namespace korvane::pdf
