// The parts every incremental update writes: references to new objects,
// the numbers they take, and the cross-reference section (a table, or a
// stream where the document's last section is one) with a trailer whose
// /Prev is the section before it.
#pragma once

#include <qpdf/QPDF.hh>

#include <map>
#include <string>

#include "pdf_document.h"

namespace korvane::pdf {

// An indirect reference to `og`, which may not exist yet.
QPDFObjectHandle Reference(QPDF &qpdf, QPDFObjGen og);

// The update's trailer: /Size, the document's /Root and /Info, /Prev, and
// an /ID with the original's first element.
QPDFObjectHandle NewTrailer(QPDF &qpdf, long long size, long long prev);

// A cross-reference table and its trailer, for objects at `offsets`.
std::string XrefTable(const std::map<QPDFObjGen, long long> &offsets, QPDFObjectHandle trailer);

// A cross-reference stream `self` at `selfOffset`, the trailer its dictionary.
std::string XrefStream(std::map<QPDFObjGen, long long> offsets, QPDFObjGen self, long long selfOffset,
                       QPDFObjectHandle trailer);

// The update's cross-reference section for its objects at `offsets`, which
// starts at `xrefOffset`, with its trailer (whose /Prev is the section the
// document's startxref names, a linearized file's first-page one) and the
// startxref and end-of-file lines: a stream, taking the number `next` (and
// moving it on), when the document's last section is one.
std::string CrossReferenceSection(Document &document, QPDF &qpdf, const std::map<QPDFObjGen, long long> &offsets,
                                  int &next, long long xrefOffset);

// What an update starts with: an end of line when the document's last byte is none.
std::string LineEndAfter(Document &document);

// The first number for the update's new objects (PdfError when none is left).
int FirstNewObjectNumber(QPDF &qpdf, const std::string &path);

}  // namespace korvane::pdf
