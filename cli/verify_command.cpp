// korvane verify: a file's signature checked through the exports, and its
// signer's certificate (commands.h).
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "certificate_text.h"
#include "commands.h"
#include "decoded_message.h"
#include "input_file.h"
#include "os.h"
#include "pdf/pdf_commands.h"
#include "progress.h"
#include "signature_profile.h"
#include "signed_file.h"
#include "platform_hash.h"
#include "signer_validation.h"
#include "unsigned_attributes.h"

namespace korvane::cli {
namespace {

// Whether the message-digest attribute of the signer, if it has one, is the
// digest of `content`: a platform that does not compare them (see
// os::PlatformComparesSignedDigest) would let a changed byte verify.
bool SignedDigestMatches(const std::vector<unsigned char> &message, const unsigned char *content, std::size_t size) {
    static const profiles::Bytes kMessageDigest{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
    // Without signed attributes the signature is over the content itself.
    if (!profiles::HasSignedAttributes(message)) return true;
    const std::vector<profiles::Bytes> values = profiles::SignedAttributeValues(message, kMessageDigest);
    const ALG_ID algorithm = validation::DigestAlgorithmOf(profiles::SignerDigestOid(message));
    if (algorithm == 0 || values.size() != 1) return false;
    const std::optional<std::vector<BYTE>> digest = profiles::HashOf(algorithm, content, size);
    if (!digest) return false;
    // The attribute's value is an OCTET STRING: its tag and a short length.
    const profiles::Bytes &value = values.front();
    return value.size() == digest->size() + 2 && value[0] == 0x04 && value[1] == digest->size() &&
           std::equal(digest->begin(), digest->end(), value.begin() + 2);
}

// The signed message held in the file's window, as bytes.
std::vector<unsigned char> WindowMessage(const std::string &file, const Ranges &r) {
    // A failure in here gives an empty vector rather than a Failure; Verify then leaves out the
    // signer count and lets the export's result speak.
    DWORD length = 0;
    char errorText[KORVANE_ERROR_TEXT_SIZE] = "";
    if (GetSignedMsg(file.c_str(), r.range1Start, r.range1Length, r.range2Start, r.range2Length, nullptr, &length,
                     errorText) != KORVANE_OK)
        return {};
    // length now holds the size from the first call and goes back in as the buffer's capacity.
    // What arrives is the window's hex text, not the message's bytes.
    std::string text(length, '\0');
    if (GetSignedMsg(file.c_str(), r.range1Start, r.range1Length, r.range2Start, r.range2Length,
                     reinterpret_cast<BYTE *>(text.data()), &length, errorText) != KORVANE_OK)
        return {};
    std::optional<std::vector<unsigned char>> bytes = FromHex(text);
    if (!bytes) return {};
    // Cuts off the window's padding: for 30 03 02 01 05 00 00 the length is 5, so the last two
    // zero bytes go. When no message is recognised, the bytes stay as they are.
    if (std::optional<std::size_t> size = MessageLength(*bytes)) bytes->resize(*size);
    return *bytes;
}

void AddSigners(const std::vector<unsigned char> &message, Fields &out) {
    const std::optional<DWORD> count = SignerCount(message);
    if (!count) return;
    out.AddNumber("signers", *count);
    if (*count > 1) out.Add("signers_checked", "the first only");
}

// Whether the signer's certificate is to be trusted is a separate answer
// from whether the signature is intact, made only for an intact one: the
// checks fill "trusted" (null when trust is not checked) and
// "certificate_checks", and throw a Failure of kind kUntrusted (exit status 3)
// when one fails. `message` is the signed message (DER), whose certificates a
// chain may need.
// The level reached ("CAdES-B", "CAdES-T" with a valid signature timestamp)
// goes with them; none for a signature without a signing-certificate attribute.
void AddCertificateChecks(const std::string &file, const ValidationContext &context, PCCERT_CONTEXT signer,
                          const std::vector<unsigned char> &message, const std::optional<SignatureProfile> &profile,
                          Fields &out) {
    const std::optional<std::int64_t> claimed = profile ? profile->signingTime : std::nullopt;
    CertificateChecks checks = validation::ValidateSigner(
        signer, message, context, claimed ? std::optional<std::time_t>(*claimed) : std::nullopt);
    // A build that checks no revocation names none of the options it refuses.
    if (!longterm::TimestampsAvailable() && checks.revocation.verdict == Verdict::Skipped)
        checks.revocation.detail = "not checked: this build of korvane checks no revocation";
    AddTrusted(out, checks);
    if (!profile || profile->signingCertificate != SignatureProfile::Binding::kMatches)
        out.AddNull("level", "not CAdES");
    else out.Add("level", checks.timestamp.verdict == Verdict::Passed ? "CAdES-T" : "CAdES-B");
    AddCheckFields(out, checks);
    // Named by its file: with several files, each failure says whose it is.
    if (std::optional<Failure> failure = CheckFailure(checks))
        throw Failure(failure->kind(), file, failure->subject() + ": " + failure->why(), failure->hint());
}

// Both ranges' bytes, one after the other; null when they cannot be read.
std::optional<std::vector<unsigned char>> RangesBytes(const std::string &file, const Ranges &r) {
    try {
        const os::MappedFile mapped(file);
        const auto end1 = static_cast<std::uint64_t>(r.range1Start) + static_cast<std::uint64_t>(r.range1Length);
        const auto end2 = static_cast<std::uint64_t>(r.range2Start) + static_cast<std::uint64_t>(r.range2Length);
        if (end1 > mapped.size() || end2 > mapped.size()) return std::nullopt;
        std::vector<unsigned char> bytes(mapped.data() + r.range1Start, mapped.data() + end1);
        bytes.insert(bytes.end(), mapped.data() + r.range2Start, mapped.data() + end2);
        return bytes;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::uint32_t ContentSize(const std::string &path, std::uint64_t size) {
    if (size > 0xFFFFFFFFull)
        throw Failure(FailureKind::kTooLarge, path, "is 4 GiB or larger; a signature covers at most 4 GiB - 1 bytes");
    return static_cast<std::uint32_t>(size);
}

// A window file holding only the message: "<HEX>", ranges 0,0,len+2,0.
struct DetachedWindow {
    // The window file lies in this folder, so the struct must live until the verifying call has
    // returned.
    os::PrivateFolder folder;
    std::string path;
    Ranges ranges;
};

std::unique_ptr<DetachedWindow> MakeWindow(const std::vector<unsigned char> &message) {
    auto window = std::make_unique<DetachedWindow>();
    window->path = window->folder.path() + "/window";
    const std::string hex = UpperHex(message);
    std::ofstream out(window->path, std::ios::binary);
    out << '<' << hex << '>';
    // Closing flushes the stream, so a write that fails late, as on a full disk, shows in the test
    // below.
    out.close();
    if (!out) throw Failure(FailureKind::kNotWritable, window->path, "cannot be written");
    // The first range is empty, so '<' sits at offset 0. A 3-byte message gives 6 digits,
    // range2Start 8 and '>' at 7. ReadSignatureFile's 64 MiB limit keeps the digit count within a
    // signed 32-bit number.
    window->ranges = {0, 0, static_cast<std::int32_t>(hex.size() + 2), 0};
    return window;
}

std::vector<unsigned char> ReadSignatureFile(const std::string &path) {
    const std::uint64_t size = RequireReadable(path);
    if (size > (64u << 20)) throw Failure(FailureKind::kNoSignature, path, "is too large for a signature file");
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<std::vector<unsigned char>> message = DecodeSignatureFile(content);
    if (!message)
        throw Failure(FailureKind::kNoSignature, path, "holds no signature (neither DER, PEM nor hexadecimal text)",
                      "give the .p7s file that korvane sign (or another signer) wrote");
    return *message;
}

// What this build cannot check is refused by name, as --tsa is, rather
// than reported as unknown: the Windows build reads no revocation data.
void RequireRevocationSources(const TrustChoice &choice) {
    if (longterm::TimestampsAvailable()) return;
    const char *given = choice.online              ? "--online"
                        : !choice.crlFiles.empty()  ? "--crl"
                        : !choice.ocspFiles.empty() ? "--ocsp-response"
                        : choice.requireRevocation  ? "--require-revocation"
                                                    : nullptr;
    if (given)
        throw Failure(FailureKind::kUnsupported, given,
                      "this build of korvane checks no revocation (it has neither OpenSSL nor an HTTP client)",
                      "verify without it (revocation is then reported as skipped), or check revocation with the "
                      "Linux build of korvane");
}

// FILE's own signature file, with --signature-suffix: one that is not
// there fails this file alone, saying how to make it.
std::string SuffixedSignature(const std::string &file, const std::string &suffix) {
    const std::string signature = file + suffix;
    if (os::ProbeFile(signature).state != os::FileState::kNotFound) return signature;
    std::string hint;
    if (file.size() > suffix.size() && file.ends_with(suffix)) {
        hint = "it is itself a signature file (it ends with " + suffix + "): leave it out of the files";
    } else {
        hint = "sign it with korvane sign ";
        hint += file;
        hint += " -o ";
        hint += signature;
        hint += ", or leave it out of the files";
    }
    throw Failure(FailureKind::kNotFound, file, "has no signature file " + signature, hint);
}

// What the export answered, and what it was given to check.
struct ExportAnswer {
    const char *exportName = "VerifySignMessage_ALL";
    ResultCode rc = KORVANE_OK;
    std::vector<unsigned char> message;
    std::optional<std::uint64_t> coveredEnd;  // where the signed bytes end, for the two ranges
    SignerCert signer;
    char errorText[KORVANE_ERROR_TEXT_SIZE] = "";
};

// FILE is the content; the signature comes from its own file.
void VerifyDetached(const CommonOptions &common, const VerifyOptions &options, const std::string &file,
                    std::uint64_t size, const std::string &signaturePath, ExportAnswer &answer, Fields &out) {
    answer.exportName = "VerifySignMessage_Hash";
    answer.message = ReadSignatureFile(signaturePath);
    out.AddName("signature", signaturePath);
    // With --prefix, the signature covers FILE's first N bytes (sign --length N).
    if (options.prefix && *options.prefix > size)
        throw Failure(FailureKind::kRanges, file,
                      "has " + std::to_string(size) + " bytes, fewer than --prefix " + std::to_string(*options.prefix),
                      "give the length the signature was made over (korvane sign --length N)");
    const std::uint32_t length = options.prefix ? *options.prefix : ContentSize(file, size);
    if (options.prefix) out.AddNumber("covered_bytes", length).AddNumber("file_bytes", static_cast<long long>(size));
    const os::MappedFile content(file);
    const auto window = MakeWindow(answer.message);
    static const BYTE empty = 0;
    Progress progress(common.output, "verifying " + file, length);
    answer.rc = VerifySignMessage_Hash(content.data() ? content.data() : &empty, length, window->path.c_str(),
                                       window->ranges.range1Start, window->ranges.range1Length,
                                       window->ranges.range2Start, window->ranges.range2Length, &answer.signer.handle,
                                       answer.errorText);
}

// The two ranges of FILE, read by the export in chunks.
void VerifyRanges(const CommonOptions &common, const std::string &file, std::uint64_t size, const Ranges &r,
                  ExportAnswer &answer, Fields &out) {
    answer.coveredEnd = static_cast<std::uint64_t>(r.range2Start) + static_cast<std::uint64_t>(r.range2Length);
    out.AddNumber("covered_bytes", static_cast<long long>(r.range1Length) + r.range2Length);
    out.AddNumber("file_bytes", static_cast<long long>(size));
    Progress progress(common.output, "verifying " + file,
                      static_cast<std::uint64_t>(r.range1Length) + static_cast<std::uint64_t>(r.range2Length));
    answer.rc = RetryWhileInUse("VerifySignMessage_ALL", file, [&] {
        return VerifySignMessage_ALL(file.c_str(), r.range1Start, r.range1Length, r.range2Start, r.range2Length,
                                     static_cast<int>(common.chunk), &answer.signer.handle, answer.errorText);
    });
    // 7, 9, 10: the platform refused an update of the content before
    // the last. Wine's detached decoding takes the content in one
    // update only; the same ranges are then verified from memory, in one.
    if (answer.rc == KORVANE_VERIFY_FIRST_CHUNK_FAILED || answer.rc == KORVANE_VERIFY_FIRST_REMAINDER_FAILED ||
        answer.rc == KORVANE_VERIFY_SECOND_CHUNK_FAILED)
        if (const std::optional<std::vector<unsigned char>> bytes = RangesBytes(file, r)) {
            Note(common.output, file + ": this platform verifies detached content given in one update "
                                       "only (as Wine does); both ranges were verified from memory");
            answer.exportName = "VerifySignMessage_Hash";
            static const BYTE empty = 0;
            answer.rc = VerifySignMessage_Hash(bytes->empty() ? &empty : bytes->data(),
                                               static_cast<DWORD>(bytes->size()), file.c_str(), r.range1Start,
                                               r.range1Length, r.range2Start, r.range2Length, &answer.signer.handle,
                                               answer.errorText);
        }
}

// The signature in FILE's window, over FILE's first N bytes (--prefix),
// another file (--content) or the two ranges.
void VerifyWindow(const CommonOptions &common, const VerifyOptions &options, const std::string &file,
                  std::uint64_t size, ExportAnswer &answer, Fields &out) {
    const Ranges r = ResolveRanges(options.ranges, file, size);
    AddByteRange(out, r);
    answer.message = WindowMessage(file, r);
    if (options.prefix) {
        answer.exportName = "VerifySignMessage_D";
        Progress progress(common.output, "verifying " + file, std::min<std::uint64_t>(*options.prefix, size));
        answer.rc = VerifySignMessage_D(file.c_str(), *options.prefix, r.range1Start, r.range1Length, r.range2Start,
                                        r.range2Length, common.chunk, &answer.signer.handle, answer.errorText);
    } else if (!options.content.empty()) {
        answer.exportName = "VerifySignMessage_Hash";
        out.AddName("content", options.content);
        const std::uint32_t length = ContentSize(options.content, RequireReadable(options.content));
        const os::MappedFile content(options.content);
        static const BYTE empty = 0;
        answer.rc = VerifySignMessage_Hash(content.data() ? content.data() : &empty, length, file.c_str(),
                                           r.range1Start, r.range1Length, r.range2Start, r.range2Length,
                                           &answer.signer.handle, answer.errorText);
    } else {
        VerifyRanges(common, file, size, r, answer, out);
    }
}

// The first `length` bytes of `path`, as the export was given them.
std::vector<unsigned char> FilePrefix(const std::string &path, std::size_t length) {
    const os::MappedFile content(path);
    return {content.data(), content.data() + (content.data() ? length : 0)};
}

// The same bytes the export was given as the content; null when they cannot be read.
std::optional<std::vector<unsigned char>> CoveredBytes(const VerifyOptions &options, const std::string &file,
                                                       std::uint64_t size, bool detached) {
    if (detached) return FilePrefix(file, options.prefix ? *options.prefix : ContentSize(file, size));
    if (!options.content.empty())
        return FilePrefix(options.content, ContentSize(options.content, RequireReadable(options.content)));
    if (options.prefix)
        return FilePrefix(file, static_cast<std::size_t>(std::min<std::uint64_t>(*options.prefix, size)));
    return RangesBytes(file, ResolveRanges(options.ranges, file, size));
}

// An intact signature's signer, its profile's attributes and the checks of
// its certificate.
void AddSignerChecks(const VerifyOptions &options, const ValidationContext &context, const std::string &file,
                     const ExportAnswer &answer, Fields &out) {
    AddSigner(answer.signer.handle, out);
    const std::optional<SignatureProfile> profile = ReadSignatureProfile(answer.message, answer.signer.handle);
    if (profile) {
        AddProfileFields(out, *profile, "", profile->signingTime);
        if (profile->signingCertificate == SignatureProfile::Binding::kOther)
            throw Failure(FailureKind::kNotVerified, file,
                          "the signing-certificate attribute names another certificate than the one that verified",
                          "the signature was made for another certificate, or altered");
        if (options.rejectSha1 && WeakDigest(*profile, profile->signingTime))
            throw Failure(FailureKind::kNotVerified, file, "a SHA-1 signature made after 2016 (--reject-sha1)",
                          "have it signed again with SHA-256 (korvane sign --profile cades)");
    }
    AddCertificateChecks(file, context, answer.signer.handle, answer.message, profile, out);
}

// A signature that is not intact, or that leaves the end of the file
// unsigned, fails the file.
void RequireIntactToTheEnd(const std::string &file, std::uint64_t size, const ExportAnswer &answer) {
    const bool intact = answer.rc == KORVANE_OK;
    if (intact && answer.coveredEnd && *answer.coveredEnd < size)
        throw Failure(FailureKind::kNotVerified, file, "the signature does not cover the end of the file: " +
                          std::to_string(size - *answer.coveredEnd) + " bytes after its second range are not signed",
                      LooksLikePdf(file) && PdfAvailable()
                          ? "korvane pdf verify names what the later revisions of a PDF change"
                          : "the unsigned bytes may be anything; do not trust them");
    if (intact) return;
    if (answer.rc == 2 || answer.rc == 4)
        throw Failure(FailureKind::kNotVerified, file, "the window holds no signed message",
                      "the file is not signed yet, or the ranges do not name its signature window");
    FailFromResult(answer.exportName, answer.rc, answer.errorText, file, FailureKind::kUnreadable);
}

}  // namespace

void Verify(const CommonOptions &common, const VerifyOptions &options, const ValidationContext &context,
            const std::string &file, Fields &out) {
    out.AddName("file", file);
    RequireRevocationSources(options.trust);
    const std::uint64_t size = RequireReadable(file);
    ExportAnswer answer;
    const std::string signaturePath =
        options.signatureSuffix.empty() ? options.signature : SuffixedSignature(file, options.signatureSuffix);
    if (!signaturePath.empty()) VerifyDetached(common, options, file, size, signaturePath, answer, out);
    else VerifyWindow(common, options, file, size, answer, out);
    // Where the platform does not compare the signed digest with the
    // content, the tool does, over the same bytes the export was given.
    if (answer.rc == KORVANE_OK && !os::PlatformComparesSignedDigest()) {
        const std::optional<std::vector<unsigned char>> covered =
            CoveredBytes(options, file, size, !signaturePath.empty());
        if (!covered || !SignedDigestMatches(answer.message, covered->data(), covered->size()))
            answer.rc = KORVANE_NOT_VERIFIED;
    }
    out.AddResult(answer.rc, ResultMeaning(answer.exportName, answer.rc));
    const bool intact = answer.rc == KORVANE_OK;
    out.AddBool("intact", intact);
    if (!answer.message.empty()) AddSigners(answer.message, out);
    if (intact && answer.signer.handle) {
        try {
            AddSignerChecks(options, context, file, answer, out);
        } catch (const Failure &failure) {
            // Unsigned bytes at the end outrank a certificate that did not pass.
            if (failure.kind() == FailureKind::kUntrusted) RequireIntactToTheEnd(file, size, answer);
            throw;
        }
    } else {
        out.AddNull("trusted", "not checked");
    }
    RequireIntactToTheEnd(file, size, answer);
}

}  // namespace korvane::cli
