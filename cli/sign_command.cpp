// korvane sign: a file signed through the exports or a signing profile, the
// signature written out or into the file's window (commands.h).
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "certificate_text.h"
#include "commands.h"
#include "decoded_message.h"
#include "hex.h"
#include "input_file.h"
#include "os.h"
#include "profile_signing.h"
#include "progress.h"
#include "secrets.h"
#include "signed_file.h"
#include "unsigned_attributes.h"

namespace korvane::cli {
namespace {

struct Signed {
    std::vector<unsigned char> bytes;
    const char *exportName;
    // A CAdES signature's: the content's digest, taken as it was signed.
    std::optional<std::vector<BYTE>> contentDigest;
};

// Room for the exports' message, known before signing: the signer's
// certificate, its issuer and serial again in the signer information, a
// signature value no longer than the public key, and the fixed fields.
DWORD ExportsMessageRoom(PCCERT_CONTEXT cert) {
    const CERT_INFO &info = *cert->pCertInfo;
    constexpr DWORD kFixedFieldsAndMargin = 1024;
    return cert->cbCertEncoded + info.Issuer.cbData + info.SerialNumber.cbData +
           info.SubjectPublicKeyInfo.PublicKey.cbData + kFixedFieldsAndMargin;
}

// Signs the file (or its first `length` bytes) into a buffer of the room
// known before signing, so that the file is read once; only a message
// larger than that room (the call then writes nothing and says its length)
// takes a second call. The exports do not say when the message could not be
// read out, so the tool judges by the lengths: none, or more than the buffer
// held, is no signature. What they hand out is decoded before it is written
// anywhere: a message without a signature value is no signature either.
Signed SignFile(const CommonOptions &common, const std::string &path, const std::string &shownPath,
                std::optional<std::uint32_t> length, std::uint64_t total, PCCERT_CONTEXT cert, const char *pin) {
    RequireExportsKey(cert, shownPath, "without --profile pkcs7, the CAdES signature takes EC and RSA-PSS keys");
    Signed result{{}, length ? "SignMessage_SHA1_D" : "SignMessage_SHA1_ALL", std::nullopt};
    char errorText[KORVANE_ERROR_TEXT_SIZE] = "";
    auto sign = [&](BYTE *out, DWORD *size) {
        return length ? SignMessage_SHA1_D(path.c_str(), *length, cert, out, size, common.chunk, errorText)
                      : SignMessage_SHA1_ALL(path.c_str(), cert, out, size, common.chunk, pin);
    };
    const std::string hint = pin ? "for a token, check the PIN" : "";
    DWORD room = ExportsMessageRoom(cert);
    ResultCode rc = KORVANE_OK;
    DWORD size = 0;
    for (int call = 0; call < 2; ++call) {
        result.bytes.assign(room, 0);
        size = room;
        {
            Progress progress(common.output, "signing " + shownPath, total);
            rc = RetryWhileInUse(result.exportName, path, [&] { return sign(result.bytes.data(), &size); });
        }
        // The whole-file export logs in to the token itself: its step 5 is where a wrong PIN shows.
        if (pin && !length && rc == 5)
            throw Failure(FailureKind::kToken, "the token", "refused the PIN, or could not sign (result 5)",
                          "check the PIN (a token locks itself after a few wrong ones)");
        if (rc != KORVANE_OK)
            FailFromResult(result.exportName, rc, errorText, path, FailureKind::kSigning, hint, shownPath);
        if (size <= room) break;
        room = size;  // longer than the room: nothing was written, and a buffer of this length is needed
    }
    if (size == 0)
        throw Failure(FailureKind::kSigning, shownPath, "the signing call gave no signature (length 0)",
                      "nothing was written; check the key and, for a token, the PIN");
    if (size > room)
        throw Failure(FailureKind::kSigning, shownPath,
                      "the signing call gave " + std::to_string(size) + " bytes for a buffer of " +
                          std::to_string(room),
                      "nothing was written");
    result.bytes.resize(size);
    if (!CarriesSignatures(result.bytes))
        throw Failure(FailureKind::kSigning, shownPath, "the signing call gave a message without a signature value",
                      "nothing was written; check the key and, for a token, the PIN");
    return result;
}

// The exports' message with the signer's issuers added after it was signed.
Signed WithChain(Signed signature, const SignerIdentity &identity, const SignOptions &options,
                 const std::string &shownPath) {
    std::optional<std::vector<unsigned char>> bytes =
        WithCertificates(signature.bytes, SignerChain(identity, options.profileChoice));
    if (!bytes)
        throw Failure(FailureKind::kSigning, shownPath, "the signer's issuers could not be added to the signature",
                      "nothing was written; --no-chain signs without them");
    signature.bytes = std::move(*bytes);
    return signature;
}

// A CAdES-B signature (SHA-2, signed attributes with the signing time, the
// signer's chain) through the signing profile rather than the exports.
Signed SignCades(const CommonOptions &common, const SignOptions &options, const SignerIdentity &identity,
                 const std::string &path, std::uint64_t length, const std::string &shownPath,
                 const std::optional<Secret> &pin) {
    const profiles::CadesOptions cades{ChosenDigest(options.profileChoice), static_cast<std::int64_t>(std::time(nullptr)),
                                       SignerChain(identity, options.profileChoice),
                                       pin ? pin->text().c_str() : nullptr};
    std::vector<BYTE> digest;
    profiles::Bytes message = SignWithProfile(common, identity.cert(), cades, path, length, shownPath, &digest);
    if (!options.profileChoice.tsaUrls.empty())
        message = WithSignatureTimestamp(message, options.profileChoice, shownPath);
    return {message, "CAdES-B", digest};
}

using util::Hex32;

// The made signature is verified over the content it covers (the first
// `length` bytes of `path`) with the signer's certificate before it is
// written anywhere: a key that is not the certificate's, or a platform that
// signed wrongly, writes nothing.
[[noreturn]] void FailNotVerifying(PCCERT_CONTEXT cert, DWORD error, const std::string &shownPath) {
    char name[512] = "";
    CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
    throw Failure(FailureKind::kSigning, shownPath,
                  std::string("the signature made does not verify with the signer's certificate \"") + name +
                      "\" (" + Hex32(error) + ")",
                  "nothing was written; the private key the platform holds for that certificate does not sign "
                  "as its public key verifies (a key broken on import: Wine's import breaks about one RSA key "
                  "in forty); sign with another key");
}

void RequireVerifies(const Signed &signature, const std::string &path, std::uint64_t length, PCCERT_CONTEXT cert,
                     const std::string &shownPath) {
    // A CAdES signature is checked without a second read of the content:
    // its message-digest is the digest taken while signing, and its value
    // verifies over its signed attributes.
    if (signature.contentDigest) {
        static const profiles::Bytes kMessageDigest{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
        const std::vector<profiles::Bytes> values = profiles::SignedAttributeValues(signature.bytes, kMessageDigest);
        const std::vector<BYTE> &digest = *signature.contentDigest;
        const bool digestMatches = values.size() == 1 && values[0].size() == digest.size() + 2 &&
                                   values[0][0] == 0x04 && values[0][1] == digest.size() &&
                                   std::equal(digest.begin(), digest.end(), values[0].begin() + 2);
        const std::optional<profiles::AttributesAsContent> own = profiles::SignedAttributesAsContent(signature.bytes);
        if (!digestMatches || !own)
            throw Failure(FailureKind::kSigning, shownPath,
                          "the signature made does not hold the digest of the signed bytes", "nothing was written");
        const DWORD error = DetachedSignatureCheck(own->message, own->content.data(), own->content.size(), cert);
        if (error != 0) FailNotVerifying(cert, error, shownPath);
        return;
    }
    std::optional<os::MappedFile> content;
    try {
        content.emplace(path);
    } catch (const std::runtime_error &e) {
        throw Failure(FailureKind::kSigning, shownPath,
                      std::string("the signature made cannot be checked: ") + e.what(), "nothing was written");
    }
    const std::uint64_t covered = std::min(length, content->size());
    const DWORD error = DetachedSignatureCheck(signature.bytes, content->data(), static_cast<std::size_t>(covered), cert);
    if (error != 0) FailNotVerifying(cert, error, shownPath);
}

// Needs the same certificate context that SignFile gets later, because the key handle that is
// logged in here is cached on that context.
void LogInCachedKey(PCCERT_CONTEXT cert, const std::string &pin) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    if (!CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &key, &keySpec, &callerFree))
        throw Failure(FailureKind::kToken, "the token", "its key cannot be reached");
    const BOOL loggedIn = CryptSetProvParam(key, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE *>(pin.c_str()), 0);
    // Released before the login result is judged, so the throw below leaks no handle. A handle
    // cached on the context leaves callerFree FALSE and is freed with the context.
    if (callerFree) CryptReleaseContext(key, 0);
    if (!loggedIn)
        throw Failure(FailureKind::kToken, "the token", "refused the PIN",
                      "check the PIN (a token locks itself after a few wrong ones)");
}

// Null means that SignFile needs no PIN argument: either no token is used, or the login has
// already been made here. Otherwise the caller must keep the Secret alive until SignFile returns,
// because only a pointer to its text is passed on.
std::optional<Secret> TokenPin(const SignOptions &options, PCCERT_CONTEXT cert) {
    if (!options.identity.token) return std::nullopt;
    Secret pin = ReadSecret({options.identity.pinFile, "--pin-file", "KORVANE_PIN", "the token's PIN",
                             FailureKind::kToken});
    // SignMessage_SHA1_D takes no PIN: log in through the key handle the
    // certificate context caches, which the export then shares; the PIN is
    // wiped as soon as it is handed over.
    if (options.length) {
        LogInCachedKey(cert, pin.text());
        return std::nullopt;
    }
    return pin;
}

void AddSigner(const SignerIdentity &identity, Fields &out) {
    korvane::cli::AddSigner(identity.cert(), out);
    out.AddBool("test_identity", identity.isTestIdentity());
}

void SignEmbedded(const CommonOptions &common, const SignOptions &options, Fields &out) {
    RequireReadable(options.file);
    std::optional<os::LockedFile> target;
    try {
        target.emplace(options.file);
    } catch (const std::runtime_error &e) {
        const std::string why = e.what();
        if (why == "in use") RequireReadable(options.file);
        if (!os::MayWrite(options.file))
            throw Failure(FailureKind::kNotWritable, options.file, "you may not write this file",
                          "--embed writes the signature into the file; check its permissions");
        throw Failure(FailureKind::kNotWritable, options.file, why);
    }
    const std::string &path = target->resolvedPath();
    if (target->wasSymlink()) {
        out.Add("link", options.file);
        Note(common.output, options.file + " is a link; signing its target " + path);
    }
    const Ranges r = ResolveRanges(options.ranges, path, target->size());
    // The window is checked before signing, so a bad one costs no signature.
    const std::string open = target->ReadAt(static_cast<std::uint64_t>(r.range1Length), 1);
    const std::string close = target->ReadAt(static_cast<std::uint64_t>(r.range2Start) - 1, 1);
    WindowText(path, open, close, r, {});

    SignerIdentity identity = SignerIdentity::Load(options.identity);
    std::optional<Secret> pin = TokenPin(options, identity.cert());
    Signed signature;
    {
        // The ranges are copied beside the file so that it stays locked
        // while the library reads them; a full disk stops here.
        std::optional<os::RangeCopy> copy;
        try {
            copy.emplace(*target, 0, static_cast<std::uint64_t>(r.range1Length),
                         static_cast<std::uint64_t>(r.range2Start), static_cast<std::uint64_t>(r.range2Length));
        } catch (const std::runtime_error &e) {
            throw Failure(FailureKind::kNotWritable, path, e.what(),
                          "the file is left as it was; make room in its folder, then sign again");
        }
        const std::uint64_t covered =
            static_cast<std::uint64_t>(r.range1Length) + static_cast<std::uint64_t>(r.range2Length);
        signature = options.profile == "cades"
                        ? SignCades(common, options, identity, copy->path(), covered, path, pin)
                        : WithChain(SignFile(common, copy->path(), path, std::nullopt, covered, identity.cert(),
                                             pin ? pin->text().c_str() : nullptr),
                                    identity, options, path);
        RequireVerifies(signature, copy->path(), covered, identity.cert(), path);
    }
    if (pin) pin->Wipe();
    if (!target->Unchanged())
        throw Failure(FailureKind::kSigning, path, "the file changed while it was being signed",
                      "the file is left as it was; make sure no other program writes it, then sign again");
    const std::string text = WindowText(path, open, close, r, signature.bytes);
    try {
        target->WriteAtAndSync(static_cast<std::uint64_t>(r.range1Length) + 1, text);
    } catch (const std::runtime_error &e) {
        throw Failure(FailureKind::kNotWritable, path, e.what(),
                      "the window may hold part of the signature; sign the file again");
    }
    out.AddResult(KORVANE_OK, ResultMeaning(signature.exportName, KORVANE_OK));
    out.Add("profile", options.profile != "cades"                 ? "PKCS #7"
                       : options.profileChoice.tsaUrls.empty() ? "CAdES-B"
                                                                : "CAdES-T");
    out.Add("embedded", path);
    AddByteRange(out, r);
    out.AddNumber("signature_bytes", static_cast<long long>(signature.bytes.size()));
    AddSigner(identity, out);
}

}  // namespace

void Sign(const CommonOptions &common, const SignOptions &options, Fields &out) {
    out.AddName("file", options.file);
    RequireTimestamps(options.profileChoice);
    if (options.embed) return SignEmbedded(common, options, out);
    const std::uint64_t size = RequireReadable(options.file);
    if (size > 0xFFFFFFFFull && !options.length)
        throw Failure(FailureKind::kTooLarge, options.file,
                      "is 4 GiB or larger; a signature covers at most 4 GiB - 1 bytes",
                      "sign its first N bytes with --length N, or a smaller file");
    // As verify --prefix does: a length past the end covers bytes that are not there.
    if (options.length && *options.length > size)
        throw Failure(FailureKind::kRanges, options.file,
                      "has " + std::to_string(size) + " bytes, fewer than --length " + std::to_string(*options.length),
                      "nothing was signed; give --length " + std::to_string(size) +
                          " or less, or leave it out to sign the whole file");
    const std::string output =
        !options.output.empty() ? options.output : options.file + (options.hex ? ".p7s.hex" : ".p7s");
    if (os::SameFile(options.file, output))
        throw Failure(FailureKind::kUsage, output, "it is the file being signed, which would be lost",
                      "name another output file with -o");
    // The output's place is known writable before the key is opened or a PIN used.
    std::optional<os::NewFile> written;
    try {
        written.emplace(output);
    } catch (const std::runtime_error &e) {
        throw Failure(FailureKind::kNotWritable, output, e.what(), "nothing was signed; choose another place with -o FILE");
    }
    SignerIdentity identity = SignerIdentity::Load(options.identity);
    std::optional<Secret> pin = TokenPin(options, identity.cert());
    const std::uint64_t total = options.length ? std::min<std::uint64_t>(*options.length, size) : size;
    Signed signature = options.profile == "cades"
                           ? SignCades(common, options, identity, options.file, total, options.file, pin)
                           : WithChain(SignFile(common, options.file, options.file, options.length, total,
                                                identity.cert(), pin ? pin->text().c_str() : nullptr),
                                       identity, options, options.file);
    if (pin) pin->Wipe();
    RequireVerifies(signature, options.file, total, identity.cert(), options.file);
    const std::string data = options.hex ? UpperHex(signature.bytes) + "\n"
                                         : std::string(signature.bytes.begin(), signature.bytes.end());
    try {
        written->Commit(data);
    } catch (const std::runtime_error &e) {
        throw Failure(FailureKind::kNotWritable, output, e.what(), "choose another place with -o FILE");
    }
    // The export's answer is shown once the whole command has succeeded.
    out.AddResult(KORVANE_OK, ResultMeaning(signature.exportName, KORVANE_OK));
    out.Add("profile", options.profile != "cades"                 ? "PKCS #7"
                       : options.profileChoice.tsaUrls.empty() ? "CAdES-B"
                                                                : "CAdES-T");
    out.Add("output", output);
    out.Add("format", options.hex ? "hex" : "der");
    out.AddNumber("signed_bytes", static_cast<long long>(total));
    out.AddNumber("signature_bytes", static_cast<long long>(signature.bytes.size()));
    AddSigner(identity, out);
}

}  // namespace korvane::cli
