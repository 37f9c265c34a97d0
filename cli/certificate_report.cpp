// The certificate checks as a command takes and answers them: see
// certificate_report.h.
#include "certificate_report.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "certificate_text.h"
#include "input_file.h"
#include "os.h"
#include "pem.h"
#include "profile_choice.h"

namespace korvane::cli {

// Turns the certificate options into a validation context, and finished checks into report fields
// or a failure. AddTrustOptions binds the options to a TrustChoice; after parsing,
// ValidationContextFor loads the files it names, with ReadDerFile and ParseUtcTime, and keeps load
// failures in the context as exceptions instead of throwing them. Results come back as
// CertificateChecks: CheckFields reports them and CheckFailure makes them one kUntrusted failure,
// both wording a check through Detail so that report and error agree. Detail knows a check by its
// address, so it must be handed a member of the same CertificateChecks object, not a copy.
void AddTrustOptions(CLI::App &command, TrustChoice &choice) {
    auto *trust = command.add_option("--trust", choice.files,
                                     "trust this certificate file (PEM or DER) as an anchor; repeatable")
                      ->allow_extra_args(false);  // one file each time: the next word is FILE
    // Excludes --trust but not --intermediates: with the check skipped, ValidationContextFor
    // leaves the intermediates files unopened, while --tsa-ca files are still loaded.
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
    // The defaults named in this help text and the next are TrustChoice's initialisers (10 and
    // 60), so a change must be made in both places.
    command.add_option("--network-timeout", choice.networkTimeout, "seconds to wait for each server (default 10)")
        ->check(CLI::Range(1L, 600L));
    command
        .add_option("--network-total", choice.networkTotal,
                    "seconds the whole run may spend waiting for servers (default 60); an address not asked by "
                    "then is said so")
        ->check(CLI::Range(1L, 86400L));
    // The validator returns an empty string to accept and a message to refuse.
    // ValidationContextFor relies on it: it dereferences ParseUtcTime's result for a value other
    // than "claimed" without testing it again.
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

// Scans all three accepted forms with one pattern, then tells them apart by how many items were
// read and which separators were found. Calendar and clock ranges are checked afterwards, so
// 2023-02-29 is refused although its shape is right.
std::optional<std::int64_t> ParseUtcTime(const std::string &text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    char sep = 0, zone = 0, rest = 0;
    // The ninth item exists to catch trailing text. "2024-01-02T03:04:05Z" reads 8 items, while
    // one more character makes it 9 and matches no accepted form.
    const int got = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c%c", &y, &mo, &d, &sep, &h, &mi, &sec, &zone,
                                &rest);
    // The scan also stops at 3 items when a day is given as one digit, as in "2024-01-2"; the
    // length of 10 refuses that.
    const bool dateOnly = got == 3 && text.size() == 10;
    // The space form has no zone letter and must end after the seconds, hence 7 items; the T form
    // must end in Z, so that a local time is not taken for UTC.
    const bool full = (got == 7 && sep == ' ') || (got == 8 && sep == 'T' && zone == 'Z');
    if (!dateOnly && !full) return std::nullopt;
    using namespace std::chrono;
    const year_month_day day{year{y}, month{static_cast<unsigned>(mo)}, std::chrono::day{static_cast<unsigned>(d)}};
    // Second 60 is let through for leap seconds; the sum below then gives the same value as second
    // 0 of the next minute.
    if (!day.ok() || h > 23 || mi > 59 || sec > 60 || h < 0 || mi < 0 || sec < 0) return std::nullopt;
    // Days since 1970 times 86400, plus the time of day: 2024-01-02T03:04:05Z is day 19724, so
    // 1704153600 + 10800 + 240 + 5 = 1704164645. The LL factors keep the products in 64 bits.
    return sys_days(day).time_since_epoch().count() * 86400LL + h * 3600LL + mi * 60LL + sec;
}

// A file's bytes; PEM blocks of `label` decoded (all of them), else the
// file as DER. Throws a Failure naming the file.
std::vector<Der> ReadDerFile(const std::string &file, const std::string &label, const char *option) {
    // Comes before the stream is opened because the read below does not test the stream: a file
    // that failed to open would look like an empty one.
    RequireReadable(file);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two outcomes must be kept apart: no value means a block was found but did not decode, and an
    // empty list means the file holds no such block and may be DER.
    std::optional<std::vector<Der>> blocks = profiles::PemBlocks(bytes, label);
    if (!blocks)
        throw Failure(FailureKind::kUnreadable, file, "holds a PEM block that does not decode",
                      std::string("give a DER or PEM file with ") + option);
    std::vector<Der> out = std::move(*blocks);
    if (out.empty()) {
        // DER certificates, CRLs and OCSP responses are each a SEQUENCE, whose tag byte is 0x30.
        // Only that first byte is tested here; an empty file is refused before it is read.
        if (bytes.empty() || static_cast<unsigned char>(bytes[0]) != 0x30)
            throw Failure(FailureKind::kUnreadable, file, "is neither DER nor PEM (" + label + ")",
                          std::string("give a DER or PEM file with ") + option);
        out.emplace_back(bytes.begin(), bytes.end());
    }
    return out;
}

// Does not throw the Failures of unreadable option files: they are stored, one for the anchors and
// one for the revocation data, so that a check which needs neither can still be answered.
ValidationContext ValidationContextFor(const TrustChoice &choice) {
    ValidationContext context;
    auto anchors = std::make_shared<TrustAnchors>(), intermediates = std::make_shared<TrustAnchors>(),
         tsaAnchors = std::make_shared<TrustAnchors>();
    // Shared by the three certificate options; the option's name is passed along so that the hint
    // names the one the user has to correct.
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
        // With --no-trust-check neither list is opened, so a bad --intermediates file goes
        // unreported. The timestamp authorities' roots are loaded either way.
        if (!choice.skip) {
            load(*anchors, choice.files, "--trust");
            load(*intermediates, choice.intermediates, "--intermediates");
        }
        load(*tsaAnchors, choice.tsaAnchors, "--tsa-ca");
    } catch (const Failure &) {
        // The first bad file ends the loading. The stores keep what was added before it, so this
        // exception has to be looked at before an anchor is reported as missing.
        context.anchorsFailure = std::current_exception();
    }
    context.anchors = std::move(anchors);
    context.intermediates = std::move(intermediates);
    context.tsaAnchors = std::move(tsaAnchors);
    context.checkTrust = !choice.skip;
    context.requireRevocation = choice.requireRevocation;
    try {
        // A file may hold several PEM blocks, and each becomes its own entry. CRLs are read before
        // OCSP responses, so a bad CRL file leaves the responses unread.
        for (const std::string &file : choice.crlFiles)
            for (Der &der : ReadDerFile(file, "X509 CRL", "--crl")) context.crls.push_back(std::move(der));
        for (const std::string &file : choice.ocspFiles)
            for (Der &der : ReadDerFile(file, "OCSP RESPONSE", "--ocsp-response")) context.ocsps.push_back(std::move(der));
    } catch (const Failure &) {
        context.revocationFailure = std::current_exception();
    }
    context.crlsNamed = "a CRL given with --crl";
    context.ocspsNamed = "an OCSP answer given with --ocsp-response";
    context.tsaAnchorsNamed = kTsaAnchorsNamed;
    context.online = choice.online;
    context.networkTimeout = choice.networkTimeout;
    // One NetworkRun is made per context and shared through the pointer, so that --network-total
    // bounds the whole run and not a single signature. Without --online the pointer is left unset.
    if (choice.online) context.network = std::make_shared<longterm::NetworkRun>(choice.networkTotal);
    if (choice.at == "claimed") {
        context.at = validation::TimeChoice::kClaimed;
    } else if (!choice.at.empty()) {
        context.at = validation::TimeChoice::kGiven;
        // The option's validator has already accepted this text, so the optional holds a value
        // here.
        context.givenTime = static_cast<std::time_t>(*ParseUtcTime(choice.at));
    }
    return context;
}

namespace {

// These texts are values of the report's "time_source", so rewording one changes what readers of
// the JSON compare against. A source without a case of its own is shown as "now".
const char *TimeSourceText(TimeSource source) {
    switch (source) {
    case TimeSource::kGiven: return "given (--at)";
    case TimeSource::kClaimed: return "claimed (--at claimed)";
    case TimeSource::kSignatureTimestamp: return "signature timestamp";
    case TimeSource::kDocumentTimestamp: return "document timestamp";
    default: return "now";
    }
}

// A check's detail in the tool's words, where it stands on what the options chose.
std::string Detail(const CertificateChecks &checks, const Check &check) {
    // The comparison is by address because a Check does not say here which of the six it is. A
    // copied Check would match none of these lines and fall through to its own detail.
    if (&check == &checks.trust && check.verdict == Verdict::Skipped) return "not checked (--no-trust-check)";
    // The last name in the chain is its root end, since the chain runs from the signer upwards. An
    // empty chain is tested first because back() needs an element.
    if (&check == &checks.trust && check.verdict == Verdict::Passed && checks.trustedByGivenAnchor &&
        !checks.chain.empty())
        return "chains to \"" + checks.chain.back() + "\", a trust anchor given with --trust";
    if (&check == &checks.revocation && check.verdict == Verdict::Skipped)
        return "not checked: no revocation data in the document, no --crl or --ocsp-response, and not --online";
    // The token itself has a detail of its own, which is kept in front; what failed is the
    // authority's revocation status, so both are needed to explain the verdict.
    if (&check == &checks.timestamp && checks.timestampProblem == TimestampProblem::kAuthorityUnknown)
        return checks.timestampOwnDetail + "; but its authority's revocation status is unknown (--require-revocation): " +
               checks.authorityRevocationDetail;
    return check.detail;
}

// What to do about a timestamp that did not pass; empty for none.
std::string TimestampHint(TimestampProblem problem) {
    // An empty result tells CheckFailure to use its general timestamp hint and not to put the
    // timestamp's cause first. A problem without a case of its own is treated as an authority that
    // is not trusted.
    switch (problem) {
    case TimestampProblem::kNone: return {};
    case TimestampProblem::kAuthorityRevoked:
        return "the timestamp authority's certificate was revoked before the token's time: its time is not to be "
               "relied on";
    case TimestampProblem::kAuthorityUnknown:
        return "give the timestamp authority's CRL or OCSP answer with --crl or --ocsp-response, or add them to the "
               "document with korvane pdf ltv; without --require-revocation an unknown status passes";
    case TimestampProblem::kOtherSignature:
        return "the token is not over this signature's value: it was made for another signature, or moved here";
    case TimestampProblem::kAltered: return "the token's own signature does not verify: it was altered";
    case TimestampProblem::kNotOverRevision: return "the token is not over this revision's bytes";
    default:
        return "give the timestamp authority's root with --tsa-ca FILE; until it is trusted, the time checked is "
               "not the timestamp's";
    }
}

}  // namespace

void AddProfileFields(Fields &out, const SignatureProfile &profile, const std::string &subFilter,
                      std::optional<std::int64_t> signedAt) {
    // An unknown digest is written as null and not left out, so the key is there in either case.
    if (profile.digestAlgorithm.empty()) out.AddNull("digest_algorithm");
    else out.Add("digest_algorithm", profile.digestAlgorithm);
    out.Add("profile", ProfileName(profile, subFilter));
    out.AddTexts("signed_attributes", profile.signedAttributes);
    switch (profile.signingCertificate) {
        case SignatureProfile::Binding::kNone: out.AddNull("signing_certificate"); break;
        case SignatureProfile::Binding::kMatches: out.Add("signing_certificate", "names the signer"); break;
        case SignatureProfile::Binding::kOther: out.Add("signing_certificate", "names another certificate"); break;
    }
    out.AddBool("weak_digest", WeakDigest(profile, signedAt));
}

void AddCheckFields(Fields &fields, const CertificateChecks &checks) {
    // AddObject returns a reference to the new nested object, which the assignment then fills as a
    // whole.
    fields.AddObject("certificate_checks") = CheckFields(checks);
}

void AddTrusted(Fields &fields, const CertificateChecks &checks, bool holds) {
    // Null and false mean different things: null says that trust was not looked at, false that the
    // chain or the caller's own condition failed.
    if (checks.trust.verdict == Verdict::Skipped) fields.AddNull("trusted", "not checked");
    else fields.AddBool("trusted", checks.trust.verdict == Verdict::Passed && holds);
}

// Writes the same two keys whether or not the certificate was checked, so the shape of the report
// does not depend on the outcome.
void AddTrustFields(Fields &fields, const std::optional<CertificateChecks> &checks, bool holds) {
    if (!checks) {
        fields.AddNull("trusted", "not checked").AddNull("certificate_checks", "not checked");
        return;
    }
    AddTrusted(fields, *checks, holds);
    AddCheckFields(fields, *checks);
}

Fields CheckFields(const CertificateChecks &checks) {
    Fields object;
    object.AddBool("passed", checks.Passed());
    object.AddTime("checked_at", checks.checkedAt);
    object.Add("time_source", TimeSourceText(checks.timeSource));
    if (checks.claimedSigningTime)
        object.AddTime("claimed_signing_time", UtcText(static_cast<std::int64_t>(*checks.claimedSigningTime)));
    else object.AddNull("claimed_signing_time");
    // The entries hold references, not copies, because Detail and the revocation test below
    // compare addresses with the members of checks.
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
        one.Add("detail", Detail(checks, answer.check));
        // The revocation check alone has more to say: a status, and a time and reason that are
        // both null unless a revocation time is known.
        if (&answer.check != &checks.revocation) continue;
        one.Add("status", checks.revocationStatus);
        if (checks.revokedAt) one.AddTime("revoked_at", UtcText(static_cast<std::int64_t>(*checks.revokedAt))).Add("reason", checks.revocationReason);
        else one.AddNull("revoked_at").AddNull("reason");
    }
    std::string chain;
    // The signer comes first, so three subjects A, B and C give "A <- B <- C".
    for (const std::string &subject : checks.chain) chain += (chain.empty() ? "" : " <- ") + subject;
    std::vector<Fields> certificates;
    for (const std::vector<unsigned char> &der : checks.chainEncoded) {
        SignerCert certificate;
        // The context is parsed from the encoded bytes and freed by SignerCert at the end of each
        // pass; CertificateFields must therefore finish with it here. An encoding that does not
        // parse is left out of the list, while its subject stays in the text.
        certificate.handle = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                          static_cast<DWORD>(der.size()));
        if (certificate.handle) certificates.push_back(CertificateFields(certificate.handle));
    }
    // The list of certificates serves the structured report and the joined names serve as its
    // text. An empty chain is null, with a text telling a check that was not made from one that
    // found nothing.
    if (!chain.empty()) object.AddList("chain", std::move(certificates), chain);
    else object.AddNull("chain", checks.trust.verdict == Verdict::Skipped ? "not checked" : "none");
    return object;
}

// Gathers the reasons of all checks that count against the signature but gives a single hint, so
// the order of the table decides which advice the user sees first.
std::optional<Failure> CheckFailure(const CertificateChecks &checks) {
    if (checks.Passed()) return std::nullopt;
    std::string why, hint;
    // Must outlive the table below, which keeps a pointer to this string's characters.
    const std::string timestampHint = TimestampHint(checks.timestampProblem);
    const struct {
        const char *name;
        const Check &check;
        const char *hint;
    } answers[] = {
        {"validity", checks.validity,
         checks.timeSource == TimeSource::kNow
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
         timestampHint.empty() ? "give the timestamp authority's root with --tsa-ca FILE; until it is trusted, "
                                 "the time checked is not the timestamp's"
                               : timestampHint.c_str()},
    };
    // A failed check counts in any case. An unknown one counts too, except for revocation, where
    // it counts only if revocationRequired is set. Skipped and passed checks add nothing.
    for (const auto &answer : answers)
        if (answer.check.verdict == Verdict::Failed ||
            (answer.check.verdict == Verdict::Unknown &&
             (&answer.check != &checks.revocation || checks.revocationRequired))) {
            why += (why.empty() ? "" : "; ") + std::string(answer.name) + ": " + Detail(checks, answer.check);
            // The first check that counts supplies the hint. If validity and a timestamp with
            // problem kAltered both failed, the validity hint is taken here and then replaced
            // below by the timestamp's, with a note that the certificate is checked now.
            if (hint.empty()) hint = answer.hint;
        }
    // A timestamp that did not pass moves the time checked to now: its cause
    // comes first, as what follows from it may be only that.
    if (checks.timestamp.verdict == Verdict::Failed && !timestampHint.empty())
        hint = timestampHint + (checks.revocation.verdict == Verdict::Failed || checks.validity.verdict == Verdict::Failed
                                           ? "; without its time the signer's certificate is checked now"
                                           : "");
    return Failure(FailureKind::kUntrusted, "the signature is intact, but its certificate did not pass", why, hint);
}

}  // namespace korvane::cli
