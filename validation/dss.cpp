// The validation data a signed PDF's /DSS is to hold: see dss.h.
#include "dss.h"

#include <algorithm>
#include <map>

#include "owned_handle.h"
#include "platform_hash.h"
#include "pdf_validation.h"
#include "revocation.h"
#include "signer_validation.h"

namespace korvane::validation {
namespace {

// Turns each distinct signature into one entry of indices into three document-wide lists
// (certificates, CRLs and OCSP answers), so bytes that several signatures share are stored once.
// The certificates of a signature's message, with the given ones, form the chain that is listed
// and, when online, asked about. Items are only ever appended, so an index handed out early still
// holds when the lists are copied to the result after the last field.
void FreeCertificate(PCCERT_CONTEXT certificate) { CertFreeCertificateContext(certificate); }

bool SelfIssued(const Der &der) {
    Owned<PCCERT_CONTEXT, &FreeCertificate> cert;
    cert.handle = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                               static_cast<DWORD>(der.size()));
    // Bytes that do not parse count as self-issued, so no service is asked about them; the
    // certificate itself stays listed.
    if (!cert.handle) return true;
    const CERT_INFO &info = *cert.handle->pCertInfo;
    // The encoded names are compared, not the signature. The length test comes first because
    // std::equal reads the issuer's length from both buffers.
    return info.Issuer.cbData == info.Subject.cbData &&
           std::equal(info.Issuer.pbData, info.Issuer.pbData + info.Issuer.cbData, info.Subject.pbData);
}

// One list of the /DSS, each item once, by index.
class DssList {
public:
    std::size_t Add(const Der &der) {
        const std::string bytes(der.begin(), der.end());
        // An item already present keeps its first index: adding A, B, A returns 0, 1, 0.
        auto [at, added] = index_.emplace(bytes, items_.size());
        if (added) items_.push_back(bytes);
        return at->second;
    }
    const std::vector<std::string> &items() const { return items_; }

private:
    std::map<std::string, std::size_t> index_;
    std::vector<std::string> items_;
};

}  // namespace

std::string VriKey(const std::string &contents) {
    // The bytes are hashed as they stand, trailing ones included, whereas MessageOf cuts them off.
    const std::optional<std::vector<BYTE>> digest = profiles::HashOf(CALG_SHA1, contents.data(), contents.size());
    if (!digest)
        throw ValidationError(ValidationError::Kind::kPlatform, "SHA-1", "the platform cannot hash a signature's contents");
    static const char kDigits[] = "0123456789ABCDEF";
    std::string key;
    // High half first, so 0x3F gives "3F"; the 20 digest bytes make 40 characters.
    for (const BYTE byte : *digest) key += {kDigits[byte >> 4], kDigits[byte & 0xF]};
    return key;
}

GatheredData GatherValidationData(pdf::Document &document, const DssSources &sources) {
    GatheredData gathered;
    DssList certificates, crls, ocsps;
    longterm::HttpLimits limits{sources.networkTimeout, 8u << 20};
    std::set<std::string> keys;
    std::set<std::string> noAddress;  // each certificate once, by its bytes
    for (const pdf::SignatureField &field : document.SignatureFields()) {
        // A field that names another's dictionary shares its entry; a
        // signature a later revision took out of its field has no message
        // read to key one on.
        if (!field.isSigned || field.copy || field.takenOut) continue;
        // Counted before the duplicate test: two fields with equal contents give two signatures
        // but one entry.
        ++gathered.signatures;
        // Fields that share one signed message share its entry.
        if (!keys.insert(VriKey(field.contents)).second) continue;
        std::vector<Der> chain = MessageCertificates(MessageOf(field));
        chain.insert(chain.end(), sources.certificates.begin(), sources.certificates.end());
        pdf::ValidationData::Entry entry;
        entry.key = VriKey(field.contents);
        for (const Der &der : chain) entry.certificates.push_back(certificates.Add(der));
        for (const Der &der : sources.crls) entry.crls.push_back(crls.Add(der));
        for (const Der &der : sources.ocsps) entry.ocsps.push_back(ocsps.Add(der));
        if (sources.online)
            for (const Der &der : chain) {
                if (SelfIssued(der)) continue;  // a root is trusted as itself
                const std::size_t before = gathered.problems.size();
                const longterm::FetchedData fetched =
                    longterm::FetchRevocationData(der, chain, limits, &gathered.problems, sources.network.get());
                // A certificate without an address is counted apart, and what it adds to the
                // problems does not set otherProblems.
                if (fetched.namesNoAddress) noAddress.insert(std::string(der.begin(), der.end()));
                else if (gathered.problems.size() > before) gathered.otherProblems = true;
                for (const Der &crl : fetched.crls) entry.crls.push_back(crls.Add(crl));
                for (const Der &ocsp : fetched.ocsps) entry.ocsps.push_back(ocsps.Add(ocsp));
            }
        for (std::vector<std::size_t> *indices : {&entry.certificates, &entry.crls, &entry.ocsps}) {
            // A given certificate may also be in the message, so an index can repeat. std::unique
            // drops only neighbours, hence the sort: 2, 0, 2 becomes 0, 2.
            std::sort(indices->begin(), indices->end());
            indices->erase(std::unique(indices->begin(), indices->end()), indices->end());
        }
        gathered.data.entries.push_back(std::move(entry));
    }
    // Told once each: many signatures share a signer and its services.
    std::set<std::string> told;
    // The set is captured by reference, so copies of the predicate share what was told.
    gathered.problems.erase(std::remove_if(gathered.problems.begin(), gathered.problems.end(),
                                           [&told](const std::string &p) { return !told.insert(p).second; }),
                            gathered.problems.end());
    gathered.namingNoAddress = noAddress.size();
    gathered.data.certificates = certificates.items();
    gathered.data.crls = crls.items();
    gathered.data.ocsps = ocsps.items();
    return gathered;
}

}  // namespace korvane::validation
