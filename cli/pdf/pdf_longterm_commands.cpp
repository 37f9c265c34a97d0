// korvane pdf timestamp and korvane pdf ltv: a document timestamp over the
// whole document, and the validation data every signature needs, each as an
// incremental update.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "certificate_text.h"
#include "commands.h"
#include "input_file.h"
#include "os.h"
#include "owned_handle.h"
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

using validation::MessageCertificates;
using validation::StoreCertificates;

namespace {

void ReleaseProvider(HCRYPTPROV provider) { CryptReleaseContext(provider, 0); }

// The /VRI key of a signature: the uppercase hex SHA-1 of its /Contents bytes.
std::string VriKey(const std::string &contents) {
    Owned<HCRYPTPROV, &ReleaseProvider> provider;
    Owned<HCRYPTHASH, &CryptDestroyHash> hash;
    std::vector<unsigned char> digest(20);
    DWORD size = static_cast<DWORD>(digest.size());
    if (!CryptAcquireContextA(&provider.handle, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) ||
        !CryptCreateHash(provider.handle, CALG_SHA1, 0, 0, &hash.handle) ||
        !CryptHashData(hash.handle, reinterpret_cast<const BYTE *>(contents.data()), static_cast<DWORD>(contents.size()), 0) ||
        !CryptGetHashParam(hash.handle, HP_HASHVAL, digest.data(), &size, 0))
        throw Failure(FailureKind::kInternal, "SHA-1", "the platform cannot hash a signature's contents");
    digest.resize(size);
    return UpperHex(digest);
}

bool SelfIssued(const Der &der) {
    SignerCert cert;
    cert.handle = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                               static_cast<DWORD>(der.size()));
    if (!cert.handle) return true;
    const CERT_INFO &info = *cert.handle->pCertInfo;
    return info.Issuer.cbData == info.Subject.cbData &&
           std::equal(info.Issuer.pbData, info.Issuer.pbData + info.Issuer.cbData, info.Subject.pbData);
}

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
void CheckWritten(const std::string &path, const std::string &output, const pdf::ValidationData &meant) {
    pdf::Document written(path);
    const pdf::ValidationData held = pdf::ReadValidationData(written);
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

// One list of the /DSS, each item once, by index.
class DssList {
public:
    std::size_t Add(const Der &der) {
        const std::string bytes(der.begin(), der.end());
        auto [at, added] = index_.emplace(bytes, items_.size());
        if (added) items_.push_back(bytes);
        return at->second;
    }
    const std::vector<std::string> &items() const { return items_; }

private:
    std::map<std::string, std::size_t> index_;
    std::vector<std::string> items_;
};

struct Gathered {
    pdf::ValidationData data;
    std::size_t signatures = 0;
    std::vector<std::string> problems;
};

// Every signed field's certificates (its message's, its timestamps', and
// the files given), with the CRLs and OCSP answers given and, --online,
// those each certificate's own services answer.
Gathered Gather(pdf::Document &document, const TrustChoice &sources) {
    Gathered gathered;
    DssList certificates, crls, ocsps;
    const std::vector<Der> extra = FileCertificates(sources.intermediates, "--intermediates"),
                           anchors = FileCertificates(sources.files, "--trust");
    std::vector<Der> fileCrls = FileData(sources.crlFiles, false), fileOcsps = FileData(sources.ocspFiles, true);
    longterm::HttpLimits limits{sources.networkTimeout, 8u << 20};
    for (const pdf::SignatureField &field : document.SignatureFields()) {
        if (!field.isSigned) continue;
        ++gathered.signatures;
        std::vector<unsigned char> message(field.contents.begin(), field.contents.end());
        if (std::optional<std::size_t> size = MessageLength(message)) message.resize(*size);
        std::vector<Der> chain = MessageCertificates(message);
        std::vector<Der> issuers = chain;
        issuers.insert(issuers.end(), extra.begin(), extra.end());
        issuers.insert(issuers.end(), anchors.begin(), anchors.end());
        chain.insert(chain.end(), extra.begin(), extra.end());
        chain.insert(chain.end(), anchors.begin(), anchors.end());
        pdf::ValidationData::Entry entry;
        entry.key = VriKey(field.contents);
        for (const Der &der : chain) entry.certificates.push_back(certificates.Add(der));
        for (const Der &der : fileCrls) entry.crls.push_back(crls.Add(der));
        for (const Der &der : fileOcsps) entry.ocsps.push_back(ocsps.Add(der));
        if (sources.online)
            for (const Der &der : chain) {
                if (SelfIssued(der)) continue;  // a root is trusted as itself
                const longterm::FetchedData fetched =
                    longterm::FetchRevocationData(der, issuers, limits, &gathered.problems);
                for (const Der &crl : fetched.crls) entry.crls.push_back(crls.Add(crl));
                for (const Der &ocsp : fetched.ocsps) entry.ocsps.push_back(ocsps.Add(ocsp));
            }
        for (std::vector<std::size_t> *indices : {&entry.certificates, &entry.crls, &entry.ocsps}) {
            std::sort(indices->begin(), indices->end());
            indices->erase(std::unique(indices->begin(), indices->end()), indices->end());
        }
        gathered.data.entries.push_back(std::move(entry));
    }
    gathered.data.certificates = certificates.items();
    gathered.data.crls = crls.items();
    gathered.data.ocsps = ocsps.items();
    return gathered;
}

}  // namespace

// Appends the validation data of `input`'s signatures as `output` (which
// may be the input when it is the tool's own fresh output).
void AppendValidationData(const std::string &input, const std::string &output, const TrustChoice &sources, Fields &out) {
    std::string update;
    Gathered gathered;
    try {
        pdf::Document document(input);
        gathered = Gather(document, sources);
        if (gathered.signatures == 0)
            throw Failure(FailureKind::kNoSignature, input, "no signed signature field",
                          "sign it with korvane pdf sign first");
        if (gathered.data.crls.empty() && gathered.data.ocsps.empty()) {
            std::string why = "no revocation data for its signatures";
            for (const std::string &problem : gathered.problems) why += "; " + problem;
            throw Failure(FailureKind::kUnreadable, input, why,
                          "nothing was written; give CRLs with --crl, OCSP answers with --ocsp-response, or fetch them "
                          "with --online");
        }
        update = pdf::ValidationUpdate(document, gathered.data);
    } catch (const pdf::PdfError &e) {
        throw PdfFailure(FailureKind::kUnreadable, input, e);
    }
    try {
        std::optional<os::RemovedOnInterrupt> interrupted;
        pdf::WriteAppended(
            input, output, update, [&interrupted](const std::string &name) { interrupted.emplace(name); },
            [&](const std::string &path) {
                try {
                    CheckWritten(path, output, gathered.data);
                } catch (const pdf::PdfError &e) {
                    throw Failure(FailureKind::kInternal, output, std::string("read back, it does not open: ") + e.what(),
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
    AppendValidationData(options.input, options.output, options.sources, out);
}

void PdfTimestamp(const CommonOptions &common, const PdfTimestampOptions &options, Fields &out) {
    const std::uint64_t size = RequireInputAndOutput(options.input, options.output, out);
    const std::string unwritten = options.output + " was not written";
    longterm::TimestampRequest request;
    request.urls = options.profileChoice.tsaUrls;
    request.anchors = FileCertificates(options.profileChoice.tsaAnchors, "--tsa-ca");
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
            throw Failure(FailureKind::kSigning, options.input, std::string("no document timestamp: ") + e.what(),
                          unwritten + "; name another authority with --tsa, its root with --tsa-ca, or allow more "
                                      "time with --network-timeout");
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
