// The document's pages and the signature widgets on them that /Fields does
// not list, found by walking the page tree of the document as it ends. Two
// readers give the same answer: one reads only the keys the walk needs
// (/Pages, /Kids, /Type, /Annots, /FT, /Parent) from each object's bytes, in
// parts on several threads for a large file, and refuses whatever it cannot
// read as libqpdf reads it (an object in an object stream, a stream, a key
// written twice, a word libqpdf would repair); the other walks an opening of
// the document with libqpdf and lets go of each page and annotation once
// read.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvane::pdf {

// `complete` is false when the document is too odd for a scan (a page or
// widget that is no object of its own, an object met twice): its own
// handles are then walked.
struct PageScan {
    bool complete = true;
    std::vector<QPDFObjGen> pages;
    std::vector<QPDFObjGen> orphans;
    bool operator==(const PageScan &other) const {
        return complete == other.complete && pages == other.pages && orphans == other.orphans;
    }
};

// From the bytes; null when an object the walk reads is not read here as
// libqpdf reads it. `entries` is the document's cross-reference table as
// libqpdf has it, `root` its catalog, `headerOffset` where "%PDF-" starts.
std::optional<PageScan> ScanPagesFromBytes(const std::string &path, std::int64_t size, std::int64_t headerOffset,
                                           const std::map<QPDFObjGen, QPDFXRefEntry> &entries, QPDFObjGen root);

// From an opening of the document's first `size` bytes with libqpdf.
// PdfError when the page tree is too deep.
PageScan ScanPagesOpened(const std::string &path, std::int64_t size);

// A signature widget without a field above it.
bool IsOrphanSignature(QPDFObjectHandle annot);

}  // namespace korvane::pdf
