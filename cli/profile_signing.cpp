// Signing through the signing profiles: see profile_signing.h.
#include "profile_signing.h"

#include <cstdio>
#include <fstream>

#include "certificate_report.h"
#include "platform_hash.h"
#include "pdf/pdf_commands.h"
#include "progress.h"
#include "signer_validation.h"
#include "unsigned_attributes.h"

namespace korvane::cli {

using validation::StoreCertificates;

namespace {

// Appends a copy of each certificate's DER bytes, so `out` stays usable after the store is closed.
// CertEnumCertificatesInStore frees the context handed back to it, so the loop has to run until it
// returns null; leaving it early would leak the current context.
void AddStoreCertificates(HCERTSTORE store, std::vector<profiles::Bytes> &out) {
    for (PCCERT_CONTEXT at = CertEnumCertificatesInStore(store, nullptr); at;
         at = CertEnumCertificatesInStore(store, at))
        out.emplace_back(at->pbCertEncoded, at->pbCertEncoded + at->cbCertEncoded);
}

// SHA-256 has no case of its own and takes the default, so a digest added to the enum needs a case
// here, or contentDigest would be taken with a different algorithm from the signature's.
ALG_ID DigestAlgorithmId(profiles::DigestAlgorithm digest) {
    switch (digest) {
        case profiles::DigestAlgorithm::kSha384: return CALG_SHA_384;
        case profiles::DigestAlgorithm::kSha512: return CALG_SHA_512;
        default: return CALG_SHA_256;
    }
}

// Pads to eight hex digits: error 5 gives "0x00000005", ten characters that fit the buffer with
// their terminator.
std::string ErrorCode(DWORD error) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(error));
    return text;
}

}  // namespace

std::vector<profiles::Bytes> SignerChain(const SignerIdentity &identity, const ProfileChoice &choice) {
    if (choice.noChain) return {};
    std::vector<profiles::Bytes> candidates;
    // An identity without a store adds nothing here; the --chain files can still supply issuers.
    if (identity.store()) AddStoreCertificates(identity.store(), candidates);
    for (const std::string &file : choice.chainFiles) {
        TrustAnchors certificates;  // a store of the file's certificates; nothing is trusted here
        std::string error;
        if (!certificates.AddFile(file, &error))
            throw Failure(FailureKind::kUnreadable, file, error, "--chain takes PEM or DER certificates");
        AddStoreCertificates(certificates.store(), candidates);
    }
    // The candidates go in unfiltered, the identity's own first and then each file's in the order
    // of chainFiles; ChainOf selects from them for this signer.
    return profiles::ChainOf(identity.cert(), candidates);
}

// Returns silently for a plain RSA key. The message says nothing was written and `hint` is joined
// on after a semicolon, so call this before any output exists and word the hint as a continuation.
void RequireExportsKey(PCCERT_CONTEXT signer, const std::string &shownPath, const std::string &hint) {
    if (profiles::IsPlainRsaKey(signer)) return;
    throw Failure(FailureKind::kSigning, shownPath,
                  "the signer's key is " + profiles::KeyTypeName(signer) +
                      ", and the library's exports sign with RSA keys only (PKCS #1 v1.5, SHA-1)",
                  "nothing was written; " + hint);
}

profiles::DigestAlgorithm ChosenDigest(const ProfileChoice &choice) {
    // A name DigestNamed does not know becomes SHA-256 without an error, so a bad --digest has to
    // be refused before this point.
    return profiles::DigestNamed(choice.digest).value_or(profiles::DigestAlgorithm::kSha256);
}

// Feeds each chunk to the signature and, when contentDigest is given, to a separate hash, so the
// read buffer is bounded by common.chunk and not by the file's length. A ProfileError from any
// step leaves as the Failure that FailFromProfile builds.
profiles::Bytes SignWithProfile(const CommonOptions &common, PCCERT_CONTEXT signer,
                                const profiles::CadesOptions &options, const std::string &path,
                                std::uint64_t length, const std::string &shownPath,
                                std::vector<BYTE> *contentDigest) {
    try {
        profiles::CadesSignature signature(signer, options);
        std::optional<profiles::PlatformHash> hash;
        if (contentDigest) hash.emplace(DigestAlgorithmId(options.digest));
        std::ifstream in(path, std::ios::binary);
        if (!in) throw Failure(FailureKind::kUnreadable, shownPath, "cannot be read");
        std::vector<char> chunk(common.chunk);
        Progress progress(common.output, "signing " + shownPath, length);
        for (std::uint64_t left = length; left > 0;) {
            // The last read is cut to what is left, so bytes past `length` are not signed: with
            // length 2500 and a chunk of 1000 the reads ask for 1000, 1000 and 500.
            in.read(chunk.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(left, chunk.size())));
            const auto got = in.gcount();
            // A short read is fine, since `left` drops by what arrived; no bytes at all means the
            // file is shorter than `length`, and stopping here keeps the loop from spinning.
            if (got <= 0) throw Failure(FailureKind::kUnreadable, shownPath, "ended before its signed bytes did");
            signature.Update(reinterpret_cast<const std::uint8_t *>(chunk.data()), static_cast<std::size_t>(got));
            if (hash) hash->Update(chunk.data(), static_cast<std::size_t>(got));
            left -= static_cast<std::uint64_t>(got);
        }
        if (hash) {
            // The digest is stored before Finish runs, so it may already be set when Finish
            // throws; use it only if this function returns.
            const std::optional<std::vector<BYTE>> value = hash->Value();
            if (!value) throw Failure(FailureKind::kSigning, shownPath, "the platform could not hash the signed bytes");
            *contentDigest = *value;
        }
        return signature.Finish();
    } catch (const profiles::ProfileError &e) {
        FailFromProfile(e, shownPath);
    }
}

void RequireTimestamps(const ProfileChoice &choice) {
    if (!choice.tsaUrls.empty() && !longterm::TimestampsAvailable())
        throw Failure(FailureKind::kUnsupported, "--tsa", "this build of korvane asks no timestamp authority",
                      "sign with the Linux build of korvane to add a timestamp");
}

std::size_t TimestampRoom(const ProfileChoice &choice) {
    constexpr std::size_t kTokenRoom = 10240;  // a token with its authority's chain of two or three certificates
    // Without --tsa the window needs no extra space, so the room is 0.
    return choice.tsaUrls.empty() ? 0 : kTokenRoom;
}

profiles::Bytes WithSignatureTimestamp(const profiles::Bytes &message, const ProfileChoice &choice,
                                       const std::string &shownPath, SignatureTimestamp *stamp) {
    longterm::TimestampRequest request;
    request.urls = choice.tsaUrls;
    request.limits.timeoutSeconds = choice.networkTimeout;
    request.anchorsNamed = kTsaAnchorsNamed;
    // The roots are loaded before any authority is asked, so an unreadable --tsa-ca file fails
    // without network traffic.
    for (const std::string &file : choice.tsaAnchors) {
        TrustAnchors certificates;
        std::string error;
        if (!certificates.AddFile(file, &error))
            throw Failure(FailureKind::kUnreadable, file, error, "--tsa-ca takes PEM or DER certificates");
        for (Der &der : StoreCertificates(certificates.store())) request.anchors.push_back(std::move(der));
    }
    // The timestamp covers the signature value, not the whole message, so the signature must be
    // finished before this is called.
    const std::optional<profiles::Bytes> value = profiles::SignatureValue(message);
    if (!value) throw Failure(FailureKind::kSigning, shownPath, "the signature value cannot be read from the message");
    profiles::Bytes token;
    try {
        token = longterm::RequestTimestamp(*value, request);
    } catch (const longterm::LongTermError &e) {
        throw TimestampFailure(shownPath, "signature timestamp", e.what(), "nothing was written");
    }
    // The token is parsed again only to report its authority and time; without `stamp` this step
    // is skipped.
    if (stamp) {
        const longterm::TimestampVerdict made = longterm::CheckTimestamp(token, *value, request.anchors);
        stamp->authority = made.authority;
        stamp->time = made.time;
    }
    // An unsigned attribute lies outside what the signer signed, so adding it afterwards leaves
    // the signature valid. The message does grow, which is what TimestampRoom allows for.
    std::optional<profiles::Bytes> stamped =
        profiles::WithUnsignedAttribute(message, profiles::kSignatureTimeStampOid, token);
    if (!stamped) throw Failure(FailureKind::kSigning, shownPath, "the timestamp cannot be added to the signature");
    return *stamped;
}

// For `what` "signature timestamp" and `why` "timed out" the reason reads "no signature timestamp:
// timed out"; `unwritten` opens the hint, so it should not end in punctuation.
Failure TimestampFailure(const std::string &subject, const char *what, const std::string &why,
                         const std::string &unwritten) {
    std::string said = "no ";
    said += what;
    said += ": ";
    said += why;
    std::string hint = unwritten;
    hint += "; name another authority with --tsa, its root with --tsa-ca, or allow more time with --network-timeout";
    return Failure(FailureKind::kSigning, subject, said, hint);
}

void FailFromProfile(const profiles::ProfileError &e, const std::string &shownPath) {
    // The kind of failure is told from the wording of the error, so rewording the profiles'
    // messages can change the subject and hint shown here. A PIN match is tested first and wins
    // over the key type.
    const std::string what = e.what();
    const bool pin = what.find("PIN") != std::string::npos;
    const bool keyType = what.find("signs with RSA keys") != std::string::npos;
    const std::string subject = "the token ";  // named once: "the token: refused the PIN"
    // "the token refused the PIN" becomes "refused the PIN" under the subject "the token"; text
    // without that opening is kept whole.
    const std::string why = pin && what.rfind(subject, 0) == 0 ? what.substr(subject.size()) : what;
    throw Failure(pin ? FailureKind::kToken : FailureKind::kSigning, pin ? "the token" : shownPath,
                  why + " (" + ErrorCode(e.error()) + ")",
                  pin       ? "check the PIN (a token locks itself after a few wrong ones)"
                  : keyType    ? "nothing was written; sign with a certificate whose key is RSA"
                  : PdfAvailable() ? "nothing was written; the library's exports (pdf sign --legacy, sign --profile "
                                     "pkcs7) sign with SHA-1 and no attributes"
                                   : "nothing was written; the library's exports (sign --profile pkcs7) sign with "
                                     "SHA-1 and no attributes");
}

void AddSignatureTimestamp(Fields &out, const std::optional<SignatureTimestamp> &stamp) {
    if (!stamp) {
        // The field is written even without a timestamp, so readers of the output find the key
        // either way.
        out.AddNull("timestamp", "none (no --tsa)");
        return;
    }
    Fields &made = out.AddObject("timestamp");
    made.Add("authority", stamp->authority);
    made.AddTime("time", UtcText(stamp->time));
}

}  // namespace korvane::cli
