// korvane pdf timestamp and korvane pdf ltv: a document timestamp over the
// whole document, and the validation data every signature needs, each as an
// incremental update.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "certificate_text.h"
#include "commands.h"
#include "dss.h"
#include "input_file.h"
#include "os.h"
#include "pdf/pdf_commands.h"
#include "pdf/pdf_failure.h"
#include "pdf_document.h"
#include "profile_signing.h"
#include "progress.h"
#include "signed_file.h"
#include "signed_output.h"
#include "signature_update.h"
#include "signer_validation.h"
#include "validation_update.h"

namespace korvane::cli {

using validation::StoreCertificates;

namespace {

std::vector<Der> FileCertificates(const std::vector<std::string> &files, const char *option) {
    std::vector<Der> out;
    for (const std::string &file : files) {
        RequireReadable(file);
        TrustAnchors read;
        std::string error;
        if (!read.AddFile(file, &error))
            throw Failure(FailureKind::kUnreadable, file, error, std::string(option) + " takes PEM or DER certificates");
        for (Der &der : StoreCertificates(read.store())) out.push_back(std::move(der));
    }
    return out;
}

// The CRLs or OCSP answers of the files, DER (PEM decoded), each one that a
// /DSS can hold; a Failure names a file that holds another thing.
std::vector<Der> FileData(const std::vector<std::string> &files, bool ocsp) {
    std::vector<Der> out;
    const char *option = ocsp ? "--ocsp-response" : "--crl";
    for (const std::string &file : files)
        for (Der &der : ReadDerFile(file, ocsp ? "OCSP RESPONSE" : "X509 CRL", option)) {
            const std::string why = ocsp ? longterm::WhyNotOcspAnswer(der) : longterm::WhyNotCrl(der);
            if (!why.empty())
                throw Failure(FailureKind::kUnreadable, file, why,
                              std::string("nothing was written; give ") + (ocsp ? "an OCSP response" : "a CRL") +
                                  ", DER or PEM, with " + option);
            out.push_back(std::move(der));
        }
    return out;
}

// Reads the written document back before it is given its name: every item
// meant for its /DSS is there, byte for byte, and decodes.
void CheckWritten(const std::string &path, const std::string &output, const pdf::ValidationData &meant,
                  const pdf::Budget &budget) {
    pdf::Document written(path, budget);
    const pdf::ValidationData held = pdf::ReadValidationData(written, budget.maxInflated);
    const auto has = [](const std::vector<std::string> &list, const std::string &item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    const struct {
        const std::vector<std::string> &meant, &held;
        const char *what;
        std::string (*why)(const longterm::Bytes &);
    } lists[] = {{meant.certificates, held.certificates, "certificate", nullptr},
                 {meant.crls, held.crls, "CRL", &longterm::WhyNotCrl},
                 {meant.ocsps, held.ocsps, "OCSP answer", &longterm::WhyNotOcspAnswer}};
    for (const auto &list : lists)
        for (const std::string &item : list.meant) {
            std::string why = has(list.held, item) ? "" : "is not in the written /DSS";
            if (why.empty() && list.why) why = list.why(longterm::Bytes(item.begin(), item.end()));
            if (!why.empty())
                throw Failure(FailureKind::kInternal, output,
                              std::string("read back, a ") + list.what + " of its /DSS " + why,
                              "nothing was written; this is a fault of korvane");
        }
}

// The files a choice names, read (with the failure that names a file),
// as the sources of a /DSS.
validation::DssSources SourcesOf(const TrustChoice &choice) {
    validation::DssSources sources;
    sources.certificates = FileCertificates(choice.intermediates, "--intermediates");
    for (Der &der : FileCertificates(choice.files, "--trust")) sources.certificates.push_back(std::move(der));
    sources.crls = FileData(choice.crlFiles, false);
    sources.ocsps = FileData(choice.ocspFiles, true);
    sources.online = choice.online;
    sources.networkTimeout = choice.networkTimeout;
    if (choice.online) sources.network = std::make_shared<longterm::NetworkRun>(choice.networkTotal);
    return sources;
}

}  // namespace

// Appends the validation data of `input`'s signatures as `output` (which
// may be the input when it is the tool's own fresh output).
void AppendValidationData(const std::string &input, const std::string &output, const TrustChoice &sources, Fields &out,
                          std::uint64_t maxInflatedMiB, std::uint64_t maxObjects) {
    std::string update;
    validation::GatheredData gathered;
    const pdf::Budget budget{maxInflatedMiB << 20, maxObjects};
    try {
        pdf::Document document(input, budget);
        try {
            gathered = validation::GatherValidationData(document, SourcesOf(sources));
        } catch (const validation::ValidationError &e) {
            throw Failure(FailureKind::kInternal, e.subject(), e.what());
        }
        if (gathered.signatures == 0)
            throw Failure(FailureKind::kNoSignature, input, "no signed signature field",
                          "sign it with korvane pdf sign first");
        if (gathered.data.crls.empty() && gathered.data.ocsps.empty()) {
            std::string why = "no revocation data for its signatures";
            for (const std::string &problem : gathered.problems) why += "; " + problem;
            if (sources.online && gathered.problems.empty())
                why += "; its signers' certificates are self-issued: no authority's service speaks for them";
            std::string hint = "nothing was written; ";
            if (!sources.online)
                hint += "give CRLs with --crl, OCSP answers with --ocsp-response, or fetch them with --online";
            else if (gathered.problems.empty())
                hint += "a self-issued certificate has no issuer to revoke it, so there is no revocation data to add";
            else if (!gathered.otherProblems)
                hint += "--online has no address to ask: give the issuer's CRL with --crl FILE or an OCSP answer "
                        "with --ocsp-response FILE (DER or PEM), from whoever runs the certificates' authority";
            else
                hint += "give CRLs with --crl or OCSP answers with --ocsp-response, or try --online again when the "
                        "services answer";
            throw Failure(FailureKind::kNoRevocationData, input, why, hint);
        }
        update = pdf::ValidationUpdate(document, gathered.data, budget.maxInflated);
    } catch (const pdf::PdfError &e) {
        throw PdfFailure(FailureKind::kUnreadable, input, e);
    }
    try {
        std::optional<os::RemovedOnInterrupt> interrupted;
        pdf::WriteAppended(
            input, output, update, [&interrupted](const std::string &name) { interrupted.emplace(name); },
            [&](const std::string &path) {
                try {
                    CheckWritten(path, output, gathered.data, budget);
                } catch (const pdf::PdfError &e) {
                    std::string why = "read back, it does not open: ";
                    why += PdfErrorText(e);
                    throw Failure(FailureKind::kInternal, output, why,
                                  "nothing was written; this is a fault of korvane");
                }
            });
    } catch (const pdf::PdfError &e) {
        throw PdfFailure(FailureKind::kNotWritable, output, e, "nothing was written; choose another place with -o");
    }
    out.AddNumber("dss_certificates", static_cast<long long>(gathered.data.certificates.size()));
    out.AddNumber("dss_crls", static_cast<long long>(gathered.data.crls.size()));
    out.AddNumber("dss_ocsps", static_cast<long long>(gathered.data.ocsps.size()));
    out.AddNumber("vri_entries", static_cast<long long>(gathered.data.entries.size()));
    out.AddTexts("fetch_problems", gathered.problems);
}

void RequireEmbeddableFiles(const TrustChoice &sources) {
    FileData(sources.crlFiles, false);
    FileData(sources.ocspFiles, true);
}

void PdfLtv(const CommonOptions &, const PdfLtvOptions &options, Fields &out) {
    RequireInputAndOutput(options.input, options.output, out);
    AppendValidationData(options.input, options.output, options.sources, out, options.maxInflatedMiB, options.maxObjects);
}

void PdfTimestamp(const CommonOptions &common, const PdfTimestampOptions &options, Fields &out) {
    const std::uint64_t size = RequireInputAndOutput(options.input, options.output, out);
    const std::string unwritten = options.output + " was not written";
    longterm::TimestampRequest request;
    request.urls = options.profileChoice.tsaUrls;
    request.anchors = FileCertificates(options.profileChoice.tsaAnchors, "--tsa-ca");
    request.anchorsNamed = kTsaAnchorsNamed;
    request.limits.timeoutSeconds = options.profileChoice.networkTimeout;
    try {
        pdf::Document document(options.input);
        pdf::SignatureRequest signature{options.field, "", "", "", "", "", TimestampRoom(options.profileChoice),
                                        "/ETSI.RFC3161"};
        signature.type = "/DocTimeStamp";
        const pdf::PreparedUpdate update = pdf::PrepareSignature(document, signature);
        std::optional<os::RemovedOnInterrupt> interrupted;
        longterm::Sha256 digest;
        std::optional<pdf::SignedOutput> written;
        {
            Progress progress(common.output, "timestamping " + options.input, size);
            written.emplace(options.input, options.output, update,
                            [&interrupted](const std::string &name) { interrupted.emplace(name); },
                            [&digest](const char *data, std::size_t length) { digest.Update(data, length); });
        }
        profiles::Bytes token;
        try {
            token = longterm::RequestTimestampOfDigest(digest.Finish(), request);
        } catch (const longterm::LongTermError &e) {
            throw TimestampFailure(options.input, "document timestamp", e.what(), unwritten);
        }
        if (token.size() > signature.windowBytes)
            throw Failure(FailureKind::kSigning, options.input,
                          "the token (" + std::to_string(token.size()) + " bytes) is larger than its room", unwritten);
        written->Finish(UpperHex(token));
        const pdf::ByteRange &r = update.byteRange;
        out.Add("field", update.fieldName);
        out.AddNumbers("byte_range", {r.range1Start, r.range1Length, r.range2Start, r.range2Length});
        out.AddNumber("token_bytes", static_cast<long long>(token.size()));
        out.Add("profile", "document timestamp (RFC 3161)").Add("sub_filter", signature.subFilter);
    } catch (const pdf::PdfError &e) {
        throw PdfWriteFailure(e, options.input, options.output, unwritten);
    }
}

}  // namespace korvane::cli
