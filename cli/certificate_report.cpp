#include "certificate_report.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "input_file.h"

namespace korvane::cli {

void AddTrustOptions(CLI::App &command, TrustChoice &choice) {
    auto *trust = command.add_option("--trust", choice.files,
                                     "trust this certificate file (PEM or DER) as an anchor; repeatable")
                      ->allow_extra_args(false);  // one file each time: the next word is FILE
    command.add_flag("--no-trust-check", choice.skip, "do not check whether the signer is trusted")->excludes(trust);
    command.add_option("--intermediates", choice.intermediates,
                       "certificates (PEM or DER) to build the signer's chain with, not trusted; repeatable")
        ->allow_extra_args(false);
}

namespace {

// The stores a choice names, read once per run and shared by every file and
// signature it checks, on any thread (the platform's stores lock).
struct LoadedChoice {
    TrustChoice choice;
    std::shared_ptr<TrustAnchors> anchors = std::make_shared<TrustAnchors>();
    std::shared_ptr<TrustAnchors> intermediates = std::make_shared<TrustAnchors>();
    std::optional<Failure> failure;  // thrown again for every signature
};

bool SameChoice(const TrustChoice &a, const TrustChoice &b) {
    return a.skip == b.skip && a.files == b.files && a.intermediates == b.intermediates;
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
    if (!choice.skip) {
        try {
            load(*made->anchors, choice.files, "--trust");
            load(*made->intermediates, choice.intermediates, "--intermediates");
        } catch (const Failure &failure) {
            made->failure = failure;
        }
    }
    loaded.push_back(made);
    return made;
}

}  // namespace

CertificateChecks CheckSigner(PCCERT_CONTEXT signer, const std::vector<unsigned char> &message,
                              const TrustChoice &choice, std::optional<std::time_t> at) {
    const std::shared_ptr<const LoadedChoice> stores = Load(choice);
    if (stores->failure) throw *stores->failure;
    return CheckCertificate(signer, message,
                            {.at = at, .anchors = stores->anchors.get(), .intermediates = stores->intermediates.get(),
                             .checkTrust = !choice.skip});
}

void AddCheckFields(Fields &fields, const CertificateChecks &checks) {
    fields.AddObject("certificate_checks") = CheckFields(checks);
}

Fields CheckFields(const CertificateChecks &checks) {
    Fields object;
    object.AddBool("passed", checks.Passed());
    object.Add("checked_at", checks.checkedAt);
    object.Add("time_source", checks.atSigningTime ? "signing time" : "now");
    const struct {
        const char *name;
        const Check &check;
    } answers[] = {{"validity", checks.validity},
                   {"key_usage", checks.keyUsage},
                   {"extended_key_usage", checks.extendedKeyUsage},
                   {"trust", checks.trust},
                   {"revocation", checks.revocation}};
    for (const auto &answer : answers) {
        Fields &one = object.AddObject(answer.name);
        one.Add("verdict", VerdictName(answer.check.verdict));
        one.Add("detail", answer.check.detail);
    }
    std::string chain;
    for (const std::string &subject : checks.chain) chain += (chain.empty() ? "" : " <- ") + subject;
    if (!chain.empty()) object.Add("chain", chain);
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
        {"validity", checks.validity, "the signer's certificate must be valid at the time checked"},
        {"key usage", checks.keyUsage, "sign with a certificate whose key usage allows digitalSignature"},
        {"extended key usage", checks.extendedKeyUsage,
         "sign with a certificate for signing (emailProtection, documentSigning or codeSigning)"},
        {"trust", checks.trust,
         checks.trust.detail.rfind("no issuer found", 0) == 0
             ? "give the missing issuer's certificate: with --trust FILE if it is a root you trust, with "
               "--intermediates FILE if it is an intermediate"
             : "to trust the signer, give its root certificate with --trust FILE"},
    };
    for (const auto &answer : answers)
        if (answer.check.verdict == Verdict::Failed || answer.check.verdict == Verdict::Unknown) {
            why += (why.empty() ? "" : "; ") + std::string(answer.name) + ": " + answer.check.detail;
            if (hint.empty()) hint = answer.hint;
        }
    return Failure(FailureKind::kUntrusted, "the signature is intact, but its certificate did not pass", why, hint);
}

}  // namespace korvane::cli
