#include "certificate_report.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "certificate_text.h"
#include "input_file.h"
#include "longterm_checks.h"
#include "os.h"

namespace korvane::cli {

void AddTrustOptions(CLI::App &command, TrustChoice &choice) {
    auto *trust = command.add_option("--trust", choice.files,
                                     "trust this certificate file (PEM or DER) as an anchor; repeatable")
                      ->allow_extra_args(false);  // one file each time: the next word is FILE
    command.add_flag("--no-trust-check", choice.skip, "do not check whether the signer is trusted")->excludes(trust);
    command.add_option("--intermediates", choice.intermediates,
                       "certificates (PEM or DER) to build the signer's chain with, not trusted; repeatable")
        ->allow_extra_args(false);
    command.add_option("--tsa-ca", choice.tsaAnchors,
                       "trust this certificate file (PEM or DER) as a timestamp authority's root; repeatable")
        ->allow_extra_args(false);
    command.add_option("--crl", choice.crlFiles, "a CRL (DER or PEM) to check revocation with; repeatable")
        ->allow_extra_args(false);
    command.add_option("--ocsp-response", choice.ocspFiles,
                       "an OCSP response (DER) to check revocation with; repeatable")
        ->allow_extra_args(false);
    command.add_flag("--online", choice.online,
                     "ask the signer certificate's OCSP responder and CRL distribution points (HTTP)");
    command.add_flag("--require-revocation", choice.requireRevocation,
                     "a signer whose revocation status is unknown does not pass (exit status 3)");
    command.add_option("--network-timeout", choice.networkTimeout, "seconds to wait for each server (default 10)")
        ->check(CLI::Range(1L, 600L));
    command
        .add_option("--at", choice.at,
                    "check the certificates at this time in place of the earliest proof of the signature's "
                    "existence (a timestamp, else now): \"claimed\" (the signer's own /M or signing-time, "
                    "which the signer chose) or a UTC time YYYY-MM-DD[THH:MM:SSZ]")
        ->check([](const std::string &text) {
            return text == "claimed" || ParseUtcTime(text) ? std::string()
                                                           : "--at takes \"claimed\" or a UTC time YYYY-MM-DD[THH:MM:SSZ]";
        });
}

std::optional<std::int64_t> ParseUtcTime(const std::string &text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    char sep = 0, zone = 0, rest = 0;
    const int got = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c%c", &y, &mo, &d, &sep, &h, &mi, &sec, &zone,
                                &rest);
    const bool dateOnly = got == 3 && text.size() == 10;
    const bool full = (got == 7 && sep == ' ') || (got == 8 && sep == 'T' && zone == 'Z');
    if (!dateOnly && !full) return std::nullopt;
    using namespace std::chrono;
    const year_month_day day{year{y}, month{static_cast<unsigned>(mo)}, std::chrono::day{static_cast<unsigned>(d)}};
    if (!day.ok() || h > 23 || mi > 59 || sec > 60 || h < 0 || mi < 0 || sec < 0) return std::nullopt;
    return sys_days(day).time_since_epoch().count() * 86400LL + h * 3600LL + mi * 60LL + sec;
}

// A file's bytes; PEM blocks of `label` decoded (all of them), else the
// file as DER. Throws a Failure naming the file.
std::vector<Der> ReadDerFile(const std::string &file, const std::string &label, const char *option) {
    RequireReadable(file);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string begin = "-----BEGIN " + label + "-----", end = "-----END " + label + "-----";
    std::vector<Der> out;
    for (std::size_t at = bytes.find(begin); at != std::string::npos; at = bytes.find(begin, at + 1)) {
        const std::size_t stop = bytes.find(end, at);
        if (stop == std::string::npos) break;
        const std::string block = bytes.substr(at, stop + end.size() - at);
        DWORD size = 0;
        Der der;
        if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                 &size, nullptr, nullptr)) {
            der.resize(size);
            if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                     der.data(), &size, nullptr, nullptr)) {
                der.resize(size);
                out.push_back(std::move(der));
                continue;
            }
        }
        throw Failure(FailureKind::kUnreadable, file, "holds a PEM block that does not decode",
                      std::string("give a DER or PEM file with ") + option);
    }
    if (out.empty()) {
        if (bytes.empty() || static_cast<unsigned char>(bytes[0]) != 0x30)
            throw Failure(FailureKind::kUnreadable, file, "is neither DER nor PEM (" + label + ")",
                          std::string("give a DER or PEM file with ") + option);
        out.emplace_back(bytes.begin(), bytes.end());
    }
    return out;
}

namespace {

// The stores a choice names, read once per run and shared by every file and
// signature it checks, on any thread (the platform's stores lock).
struct LoadedChoice {
    TrustChoice choice;
    std::shared_ptr<TrustAnchors> anchors = std::make_shared<TrustAnchors>();
    std::shared_ptr<TrustAnchors> intermediates = std::make_shared<TrustAnchors>();
    std::shared_ptr<TrustAnchors> tsaAnchors = std::make_shared<TrustAnchors>();
    std::optional<Failure> failure;  // thrown again for every signature
};

bool SameChoice(const TrustChoice &a, const TrustChoice &b) {
    return a.skip == b.skip && a.files == b.files && a.intermediates == b.intermediates &&
           a.tsaAnchors == b.tsaAnchors;
}

std::shared_ptr<const LoadedChoice> Load(const TrustChoice &choice) {
    static std::mutex lock;
    static std::vector<std::shared_ptr<const LoadedChoice>> loaded;
    std::lock_guard<std::mutex> guard(lock);
    for (const auto &one : loaded)
        if (SameChoice(one->choice, choice)) return one;
    auto made = std::make_shared<LoadedChoice>();
    made->choice = choice;
    auto load = [](TrustAnchors &into, const std::vector<std::string> &files, const char *option) {
        for (const std::string &file : files) {
            RequireReadable(file);  // missing, in use or unreadable: said as for any input
            std::string error;
            if (!into.AddFile(file, &error))
                throw Failure(FailureKind::kUnreadable, file, error,
                              std::string("give a certificate file, PEM or DER, with ") + option);
        }
    };
    try {
        if (!choice.skip) {
            load(*made->anchors, choice.files, "--trust");
            load(*made->intermediates, choice.intermediates, "--intermediates");
        }
        load(*made->tsaAnchors, choice.tsaAnchors, "--tsa-ca");
    } catch (const Failure &failure) {
        made->failure = failure;
    }
    loaded.push_back(made);
    return made;
}

// The anchors a timestamp authority may chain to: --tsa-ca's, then --trust's.
std::vector<Der> AnchorsForTimestamps(const LoadedChoice &stores) {
    std::vector<Der> anchors = StoreCertificates(stores.tsaAnchors->store());
    for (Der &der : StoreCertificates(stores.anchors->store())) anchors.push_back(std::move(der));
    return anchors;
}

}  // namespace

std::vector<Der> TimestampAnchors(const TrustChoice &choice) {
    const std::shared_ptr<const LoadedChoice> stores = Load(choice);
    if (stores->failure) throw *stores->failure;
    return AnchorsForTimestamps(*stores);
}

CertificateChecks CheckSigner(PCCERT_CONTEXT signer, const std::vector<unsigned char> &message,
                              const TrustChoice &choice, std::optional<std::time_t> claimed,
                              const EmbeddedValidationData *embedded, std::optional<std::time_t> documentTimestamp) {
    const std::shared_ptr<const LoadedChoice> stores = Load(choice);
    if (stores->failure) throw *stores->failure;
    const TrustAnchors &anchors = *stores->anchors, &intermediates = *stores->intermediates,
                       &tsaAnchors = *stores->tsaAnchors;
    longterm::RevocationSources sources;
    if (embedded) {
        sources.embeddedCrls = embedded->crls;
        sources.embeddedOcsps = embedded->ocsps;
    }
    for (const std::string &file : choice.crlFiles)
        for (Der &der : ReadDerFile(file, "X509 CRL", "--crl")) sources.crls.push_back(std::move(der));
    for (const std::string &file : choice.ocspFiles)
        for (Der &der : ReadDerFile(file, "OCSP RESPONSE", "--ocsp-response")) sources.ocsps.push_back(std::move(der));
    sources.online = choice.online;
    sources.limits.timeoutSeconds = choice.networkTimeout;
    // Where revocation finds issuers, gathered only when revocation is checked:
    // reading a message's certificates decodes every key in them.
    std::vector<Der> issuers;
    if (AnySource(sources)) {
        issuers = MessageCertificates(message);
        for (HCERTSTORE store : {anchors.store(), intermediates.store(), tsaAnchors.store()})
            for (Der &der : StoreCertificates(store)) issuers.push_back(std::move(der));
        if (embedded) issuers.insert(issuers.end(), embedded->certificates.begin(), embedded->certificates.end());
    }

    // The earliest proof that the signature existed: a valid signature
    // timestamp (unless its authority's certificate was revoked by then; its
    // root is one given with --tsa-ca or --trust, or the system's), else a
    // valid document timestamp over it. The signer's own claim never is one.
    std::optional<longterm::TimestampVerdict> stamp = SignatureTimestamp(message, AnchorsForTimestamps(*stores));
    if (stamp && stamp->valid) CheckAuthorityRevocation(issuers, sources, choice.requireRevocation, *stamp);
    std::optional<std::time_t> proof;
    std::string source = "now";
    if (stamp && stamp->valid) {
        proof = static_cast<std::time_t>(stamp->time);
        source = "signature timestamp";
    } else if (documentTimestamp) {
        proof = documentTimestamp;
        source = "document timestamp";
    }
    std::optional<std::time_t> at = proof;
    if (choice.at == "claimed" && claimed) {
        at = claimed;
        source = "claimed (--at claimed)";
    } else if (!choice.at.empty() && choice.at != "claimed") {
        at = static_cast<std::time_t>(*ParseUtcTime(choice.at));
        source = "given (--at)";
    }
    CertificateChecks checks = CheckCertificate(
        signer, message, {.at = at, .anchors = &anchors, .intermediates = &intermediates, .checkTrust = !choice.skip});
    checks.timeSource = source;
    checks.claimedSigningTime = claimed;
    if (stamp) {
        checks.timestamp = {!stamp->checked ? Verdict::Skipped : stamp->valid ? Verdict::Passed : Verdict::Failed,
                            stamp->detail};
        checks.timestampHint =
            stamp->authorityRevocation == "revoked"
                ? "the timestamp authority's certificate was revoked before the token's time: its time is not to be "
                  "relied on"
            : stamp->authorityRevocation == "unknown"
                ? "give the timestamp authority's CRL or OCSP answer with --crl or --ocsp-response, or add them to the "
                  "document with korvane pdf ltv; without --require-revocation an unknown status passes"
            : stamp->signatureVerifies && !stamp->imprintMatches
                ? "the token is not over this signature's value: it was made for another signature, or moved here"
            : !stamp->signatureVerifies && stamp->imprintMatches
                ? "the token's own signature does not verify: it was altered"
                : "give the timestamp authority's root with --tsa-ca FILE; until it is trusted, the time checked is "
                  "not the timestamp's";
    }
    if (!signer) return checks;
    checks.revocationRequired = choice.requireRevocation;
    sources.checkedAtNow = !at;
    const std::time_t when = at.value_or(std::time(nullptr));
    CheckRevocationOf(signer, issuers, when, sources, proof, checks);
    // Long-term data: the document alone answers for the signer's chain and,
    // when timestamped, the authority's.
    if (embedded && stamp && stamp->valid) {
        const Der signerDer(signer->pbCertEncoded, signer->pbCertEncoded + signer->cbCertEncoded);
        std::vector<Der> withAuthority = issuers;
        withAuthority.insert(withAuthority.end(), stamp->certificates.begin(), stamp->certificates.end());
        longterm::RevocationSources past = sources;
        past.checkedAtNow = false;
        checks.validationDataEmbedded =
            EmbeddedDataSuffices(signerDer, issuers, sources, when) &&
            EmbeddedDataSuffices(stamp->authorityCertificate, withAuthority, past, static_cast<std::time_t>(stamp->time));
    }
    return checks;
}

void AddCheckFields(Fields &fields, const CertificateChecks &checks) {
    fields.AddObject("certificate_checks") = CheckFields(checks);
}

Fields CheckFields(const CertificateChecks &checks) {
    Fields object;
    object.AddBool("passed", checks.Passed());
    object.AddTime("checked_at", checks.checkedAt);
    object.Add("time_source", checks.timeSource);
    if (checks.claimedSigningTime)
        object.AddTime("claimed_signing_time", UtcText(static_cast<std::int64_t>(*checks.claimedSigningTime)));
    else object.AddNull("claimed_signing_time");
    const struct {
        const char *name;
        const Check &check;
    } answers[] = {{"validity", checks.validity},
                   {"key_usage", checks.keyUsage},
                   {"extended_key_usage", checks.extendedKeyUsage},
                   {"trust", checks.trust},
                   {"revocation", checks.revocation},
                   {"timestamp", checks.timestamp}};
    for (const auto &answer : answers) {
        Fields &one = object.AddObject(answer.name);
        one.Add("verdict", VerdictName(answer.check.verdict));
        one.Add("detail", answer.check.detail);
        if (&answer.check != &checks.revocation) continue;
        one.Add("status", checks.revocationStatus);
        if (checks.revokedAt) one.AddTime("revoked_at", UtcText(static_cast<std::int64_t>(*checks.revokedAt))).Add("reason", checks.revocationReason);
        else one.AddNull("revoked_at").AddNull("reason");
    }
    std::string chain;
    for (const std::string &subject : checks.chain) chain += (chain.empty() ? "" : " <- ") + subject;
    std::vector<Fields> certificates;
    for (const std::vector<unsigned char> &der : checks.chainEncoded) {
        SignerCert certificate;
        certificate.handle = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                          static_cast<DWORD>(der.size()));
        if (certificate.handle) certificates.push_back(CertificateFields(certificate.handle));
    }
    if (!chain.empty()) object.AddList("chain", std::move(certificates), chain);
    else object.AddNull("chain", checks.trust.verdict == Verdict::Skipped ? "not checked" : "none");
    return object;
}

std::optional<Failure> CheckFailure(const CertificateChecks &checks) {
    if (checks.Passed()) return std::nullopt;
    std::string why, hint;
    const struct {
        const char *name;
        const Check &check;
        const char *hint;
    } answers[] = {
        {"validity", checks.validity,
         checks.timeSource == "now"
             ? "the signer's certificate must be valid at the time checked, which is now: no valid timestamp proves "
               "the signature older, and the signer's own claim (/M, signing-time) is only taken with --at claimed"
             : "the signer's certificate must be valid at the time checked"},
        {"key usage", checks.keyUsage, "sign with a certificate whose key usage allows digitalSignature"},
        {"extended key usage", checks.extendedKeyUsage,
         "sign with a certificate for signing (emailProtection, documentSigning or codeSigning)"},
        {"trust", checks.trust,
         checks.trust.detail.rfind("no issuer found", 0) == 0
             ? "give the missing issuer's certificate: with --trust FILE if it is a root you trust, with "
               "--intermediates FILE if it is an intermediate"
             : "to trust the signer, give its root certificate with --trust FILE"},
        {"revocation", checks.revocation,
         checks.revocation.verdict == Verdict::Failed
             ? "the signer's certificate was revoked before the time checked: the signature is not to be relied on"
             : "give a CRL or OCSP answer fresh for the time checked (current now, or issued after a past time) with "
               "--crl or --ocsp-response, or ask with --online"},
        {"timestamp", checks.timestamp,
         checks.timestampHint.empty() ? "give the timestamp authority's root with --tsa-ca FILE; until it is trusted, "
                                        "the time checked is not the timestamp's"
                                      : checks.timestampHint.c_str()},
    };
    for (const auto &answer : answers)
        if (answer.check.verdict == Verdict::Failed ||
            (answer.check.verdict == Verdict::Unknown &&
             (&answer.check != &checks.revocation || checks.revocationRequired))) {
            why += (why.empty() ? "" : "; ") + std::string(answer.name) + ": " + answer.check.detail;
            if (hint.empty()) hint = answer.hint;
        }
    // A timestamp that did not pass moves the time checked to now: its cause
    // comes first, as what follows from it may be only that.
    if (checks.timestamp.verdict == Verdict::Failed && !checks.timestampHint.empty())
        hint = checks.timestampHint + (checks.revocation.verdict == Verdict::Failed || checks.validity.verdict == Verdict::Failed
                                           ? "; without its time the signer's certificate is checked now"
                                           : "");
    return Failure(FailureKind::kUntrusted, "the signature is intact, but its certificate did not pass", why, hint);
}

}  // namespace korvane::cli
