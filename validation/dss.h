// The validation data a signed PDF's /DSS is to hold: every signature's
// certificates (its message's, its timestamps', and those given), the CRLs
// and OCSP answers given and, when asked, those each certificate's own
// services answer; listed once each, with a /VRI entry per signature.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pdf_document.h"
#include "validation_context.h"
#include "validation_update.h"

namespace korvane::validation {

struct DssSources {
    std::vector<Der> certificates;  // added to every signature's chain (intermediates, anchors)
    std::vector<Der> crls, ocsps;   // each one a /DSS can hold
    bool online = false;            // ask each certificate's OCSP responder and CRL distribution points
    long networkTimeout = 10;       // seconds for each server
    // The run's time on the network in all, and what it fetched.
    std::shared_ptr<longterm::NetworkRun> network;
};

struct GatheredData {
    pdf::ValidationData data;
    std::size_t signatures = 0;         // signed fields
    std::vector<std::string> problems;  // what the services did not answer, in words
    // With online: the certificates that name no address to ask, and
    // whether any other problem was met.
    std::size_t namingNoAddress = 0;
    bool otherProblems = false;
};

// Throws ValidationError (kPlatform) when the platform cannot hash a
// signature's contents for its /VRI key.
GatheredData GatherValidationData(pdf::Document &document, const DssSources &sources);

// The /VRI key of a signature: the uppercase hex SHA-1 of its /Contents bytes.
std::string VriKey(const std::string &contents);

}  // namespace korvane::validation
