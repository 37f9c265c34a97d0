// A document's validation data (its /DSS: certificates, CRLs and OCSP
// answers, and per signature a /VRI entry naming the ones it needs), read
// from the document as it is and added by an incremental update that keeps
// what a /DSS already holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pdf_document.h"

namespace korvane::pdf {

struct ValidationData {
    std::vector<std::string> certificates, crls, ocsps;  // DER
    // Per signature: its key (the uppercase hex SHA-1 of its /Contents
    // bytes) and what it needs, by index into the lists above.
    struct Entry {
        std::string key;
        std::vector<std::size_t> certificates, crls, ocsps;
    };
    std::vector<Entry> entries;
    // Read from a document: the file offset just past where the last of the
    // objects that hold it starts (the /DSS, its lists, their streams), so a
    // document timestamp whose bytes reach beyond it covers them; 0 for none.
    std::int64_t writtenBefore = 0;
};

// What no real document's /DSS inflates to; the caller may raise it.
constexpr std::uint64_t kDefaultMaxInflated = 256ull << 20;

// What the document's /DSS holds (the /VRI entries left out), each stream
// once however often the lists name it; empty lists when it has none.
// PdfError (refused) when its streams inflate to more than `maxInflated`
// bytes in all (its setting kMaxInflated): reading stops there.
ValidationData ReadValidationData(Document &document, std::uint64_t maxInflated = kDefaultMaxInflated);

// The refusal's words: "the document asks for more than N MiB of decompressed data".
std::string InflatedBudgetText(std::uint64_t maxInflated);

// The update that adds `data` to the document's /DSS: new streams for what
// it does not hold yet, the lists and /VRI extended. PdfError when it
// cannot be laid out.
std::string ValidationUpdate(Document &document, const ValidationData &data);

}  // namespace korvane::pdf
