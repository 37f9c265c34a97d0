// A hybrid file's revision has a cross-reference table and, named by its
// trailer's /XRefStm, a cross-reference stream. Readers that read only the
// table and readers that take the stream's entries over it must find the
// same object for every number both give; where they would not, the
// document shows different content in different readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pdf_document.h"

namespace korvane::pdf {

// Each object number that a revision's table gives as in use and its
// /XRefStm gives otherwise, in words ("object 4 in revision 2"); empty when
// they agree or the file is not hybrid. A stream that cannot be read is
// left to libqpdf, which refuses the document then.
std::vector<std::string> HybridDisagreements(const std::string &path, std::int64_t headerOffset,
                                             const std::vector<Revision> &revisions);

}  // namespace korvane::pdf
