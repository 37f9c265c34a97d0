// What a validation is made with: the trust anchors, the revocation data and
// the time the caller chose, read once (by a tool from its options) and
// shared by every document and thread it checks; and the one error the
// room's calls raise besides those of the layers below.
#pragma once

#include <cstdint>
#include <ctime>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "certificate_checks.h"
#include "modification_level.h"
#include "revocation.h"

namespace korvane::validation {

using Der = std::vector<std::uint8_t>;

// Validation data a document carries (a PDF's /DSS), for the checks.
struct EmbeddedValidationData {
    std::vector<Der> certificates, crls, ocsps;
    std::int64_t writtenBefore = 0;  // a document timestamp whose bytes reach past this covers them
};

// The time a signer's certificate is checked at.
enum class TimeChoice {
    kEarliestProof,  // its valid signature timestamp, else a valid document timestamp over it, else now
    kClaimed,        // the signer's own claim (/M, signing-time), when it makes one
    kGiven,          // `ValidationContext::givenTime`
};

struct ValidationContext {
    // Never null; empty stores when none are given.
    std::shared_ptr<const TrustAnchors> anchors = std::make_shared<TrustAnchors>();
    std::shared_ptr<const TrustAnchors> intermediates = std::make_shared<TrustAnchors>();
    std::shared_ptr<const TrustAnchors> tsaAnchors = std::make_shared<TrustAnchors>();
    bool checkTrust = true;
    bool requireRevocation = false;  // an unknown revocation status fails
    bool rejectSha1 = false;         // a SHA-1 signature made after 2016 does not verify
    std::vector<Der> crls, ocsps;    // revocation data given, DER
    // How the answers name the data given (longterm::RevocationSources).
    std::string crlsNamed = "a CRL given as a file", ocspsNamed = "an OCSP answer given as a file";
    std::string tsaAnchorsNamed = "a root given as a file";  // how timestamp answers name `tsaAnchors`
    bool online = false;             // ask the certificates' OCSP responders and CRL distribution points
    long networkTimeout = 10;        // seconds for each server
    // The run's time on the network in all, and what it fetched, when online.
    std::shared_ptr<longterm::NetworkRun> network;
    TimeChoice at = TimeChoice::kEarliestProof;
    std::time_t givenTime = 0;
    std::uint32_t chunk = 64 * 1024;  // bytes the exports read at a time
    // What a document's validation data may inflate to, at most.
    std::uint64_t maxInflated = std::uint64_t{256} << 20;
    std::uint64_t maxObjects = 2'000'000;  // the numbers its cross-reference streams may give
    std::uint64_t maxValues = 2'000'000;   // the values its later revisions' objects may hold
    // What later revisions of a signed PDF may do, bounded by a certification's DocMDP.
    pdf::ModificationLevel allowedLater = pdf::ModificationLevel::kSignatures;
    // What reading the anchors, or the revocation data, raised: thrown again
    // where they are first needed, so that a document that needs none of them
    // answers for itself first.
    std::exception_ptr anchorsFailure, revocationFailure;

    // The roots a timestamp authority may chain to: `tsaAnchors`, then
    // `anchors`. Throws `anchorsFailure`.
    std::vector<Der> TimestampAnchors() const;
    // The same context with `tsaAnchors` trusted as signers' anchors too: for
    // a document timestamp's authority.
    ValidationContext ForTimestampAuthority() const;
};

// What keeps a document from being checked at all.
class ValidationError : public std::runtime_error {
public:
    enum class Kind {
        kUnreadable,  // the export `subject` failed to open or read it (`result`, with the export's error text)
        kPlatform,    // the platform cannot do what `subject` needs
    };
    ValidationError(std::string exportName, ResultCode result, const std::string &errorText)
        : std::runtime_error(errorText), kind_(Kind::kUnreadable), subject_(std::move(exportName)), result_(result) {}
    ValidationError(Kind kind, std::string subject, const std::string &why)
        : std::runtime_error(why), kind_(kind), subject_(std::move(subject)), result_(-1) {}
    Kind kind() const { return kind_; }
    const std::string &subject() const { return subject_; }
    ResultCode result() const { return result_; }

private:
    Kind kind_;
    std::string subject_;
    ResultCode result_;
};

}  // namespace korvane::validation
