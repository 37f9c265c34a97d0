// What a Document keeps as it is read, for the files that define its calls.
#pragma once

#include <qpdf/QPDF.hh>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>

#include "page_scan.h"
#include "pdf_document.h"
#include "revision_roles.h"

namespace korvane::pdf {

struct Document::Members {
    // Opened once each and dropped when no step needs them any more.
    std::map<std::size_t, std::unique_ptr<QPDF>> revisionDocuments;
    std::map<std::size_t, RevisionRoles> roles;
    std::optional<PageScan> pageScan;
};

}  // namespace korvane::pdf
