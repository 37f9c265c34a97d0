// korvane pdf sign: a signature added to a PDF as an incremental update,
// through the exports or a signing profile (pdf_commands.h).
#include <cstdio>
#include <ctime>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "certificate_text.h"
#include "commands.h"
#include "decoded_message.h"
#include "input_file.h"
#include "os.h"
#include "pdf/pdf_commands.h"
#include "pdf/pdf_date_text.h"
#include "pdf/pdf_failure.h"
#include "profile_signing.h"
#include "progress.h"
#include "secrets.h"
#include "signed_file.h"
#include "sign_pdf.h"
#include "time_text.h"

namespace korvane::cli {
namespace {

// Room for the exports' message and the chain added to it afterwards.
std::size_t RoomFor(PCCERT_CONTEXT cert, const std::vector<profiles::Bytes> &chain) {
    // The room must be known before signing, because the window is laid out in the file first and
    // its length cannot grow afterwards.
    const CERT_INFO &info = *cert->pCertInfo;
    std::size_t room = pdf::SignatureRoom(cert->cbCertEncoded, info.Issuer.cbData, info.SerialNumber.cbData,
                                          info.SubjectPublicKeyInfo.PublicKey.cbData);
    // Each issuer counts with its encoded size and 16 bytes more: certificates of 1200 and 900
    // bytes add 2132.
    for (const profiles::Bytes &certificate : chain) room += certificate.size() + 16;
    return room;
}

// What a visible signature shows: the signer's name, the time in UTC, and
// the reason and location when given.
std::vector<std::string> AppearanceLines(PCCERT_CONTEXT cert, const PdfSignOptions &options, std::time_t now) {
    // Starts as an empty string, so that it is readable text even if no name is written to it.
    char name[256] = "";
    CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
    // A name given in the options takes the place of the certificate's. These two lines are always
    // there; the reason and location make it four at most.
    std::vector<std::string> lines{"Digitally signed by " + (options.name.empty() ? std::string(name) : options.name),
                                   "Date: " + util::UtcText(now)};
    if (!options.reason.empty()) lines.push_back("Reason: " + options.reason);
    if (!options.location.empty()) lines.push_back("Location: " + options.location);
    return lines;
}

// The --image file, read and checked before anything is signed.
std::optional<pdf::JpegImage> ImageFrom(const std::string &path) {
    // No --image is no failure: the empty result means a signature without a picture.
    if (path.empty()) return std::nullopt;
    constexpr std::uint64_t kLargestImage = 16u << 20;
    // The size is checked before the file is read into memory. The limit is 16 times 2^20, or
    // 16777216 bytes, and a file of just that size still passes.
    if (RequireReadable(path) > kLargestImage)
        throw Failure(FailureKind::kUsage, path, "is larger than 16 MiB", "give a smaller JPEG image with --image");
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened leaves the stream failed without being at its end; without
    // this check it would go on as an empty image.
    if (!in && !in.eof()) throw Failure(FailureKind::kUnreadable, path, "cannot be read");
    std::string why;
    // ReadJpeg explains a refusal through `why`, which becomes the failure's text.
    std::optional<pdf::JpegImage> image = pdf::ReadJpeg(std::move(bytes), &why);
    if (!image) throw Failure(FailureKind::kUsage, path, why, "--image takes a baseline or progressive JPEG image");
    return image;
}

// What the signature shows besides its text, from the options, checked with
// the rest of them before any key is used.
struct Appearance {
    // Empty when --visible was not given. The signature may still be drawn then, if the field that
    // is signed has a box of its own.
    std::optional<pdf::VisibleBox> box;
    std::optional<pdf::JpegImage> image;
};

// Runs before the identity is loaded and the PIN is read, so a mistyped option costs the user no
// PIN entry.
Appearance CheckedOptions(const PdfSignOptions &options) {
    Appearance appearance;
    // The parsed box is stored and tested in one step; an empty option is not parsed and leaves
    // the box empty.
    if (!options.visible.empty() && !(appearance.box = pdf::ParseVisibleBox(options.visible)))
        throw Failure(FailureKind::kUsage, "--visible", "\"" + options.visible + "\" is not PAGE:X1,Y1,X2,Y2",
                      "give the page and the box's corners in points, for example --visible 1:36,36,236,96");
    const TrustChoice &sources = options.validation;
    // Validation data is appended only after the signature is written. Without this check, a
    // missing source would come to light with the output already signed.
    if (options.ltv && sources.crlFiles.empty() && sources.ocspFiles.empty() && !sources.online)
        throw Failure(FailureKind::kUsage, "--ltv", "names no source of revocation data",
                      "give --crl FILE, --ocsp-response FILE or --online with it");
    if (options.ltv) RequireEmbeddableFiles(sources);
    appearance.image = ImageFrom(options.image);
    return appearance;
}

// The two ways the command signs (pdf::Signer); each wipes the PIN once it
// is used.
class PdfSigner : public pdf::Signer {
public:
    // "timestamp", where the way signs with one.
    virtual void AddTimestamp(Fields &) const {}
};

// Through the exports: SHA-1 over the copied file, the signer's issuers
// added to the message afterwards.
class ExportsSigner final : public PdfSigner {
public:
    // Keeps references, not copies: all that is passed here must outlive the signer. PdfSign
    // declares these values before it, so they are destroyed after it.
    ExportsSigner(const CommonOptions &common, std::uint64_t size, const std::string &input,
                  const std::string &unwritten, const SignerIdentity &identity,
                  const std::vector<profiles::Bytes> &chain, std::optional<Secret> &pin, Fields &out)
        : common_(common), size_(size), input_(input), unwritten_(unwritten), identity_(identity), chain_(chain),
          pin_(pin), out_(out) {}
    std::size_t Room() const override { return RoomFor(identity_.cert(), chain_); }
    const char *SubFilter() const override { return "/adbe.pkcs7.detached"; }
    // No function to receive the bytes: the export reads the copied file by its path in Sign, so
    // nothing is digested during the copy.
    pdf::SignedOutput::SignedBytes Start() override { return {}; }

    std::vector<unsigned char> Sign(const pdf::SignedOutput &output, std::size_t room) override {
        // The window was sized from the signer, so one call signs: no size query.
        std::vector<unsigned char> signature(room);
        // In and out: the buffer's capacity before the call, the signature's real length after it.
        DWORD length = static_cast<DWORD>(signature.size());
        ResultCode rc;
        {
            // The inner block ends the progress display as soon as the export returns, before a
            // failure or a result is reported.
            Progress progress(common_.output, "signing " + input_, size_);
            rc = SignMessage_SHA1_ALL(output.signedBytesPath().c_str(), identity_.cert(), signature.data(), &length,
                                      common_.chunk, pin_ ? pin_->text().c_str() : nullptr);
        }
        // Comes before the result is looked at, so that the PIN is wiped when signing failed as
        // well.
        if (pin_) pin_->Wipe();
        if (rc != KORVANE_OK)
            FailFromResult("SignMessage_SHA1_ALL", rc, "", output.signedBytesPath(), FailureKind::kSigning,
                           (pin_ ? "for a token, check the PIN; " : "") + unwritten_, input_);
        // Cuts off the unused end of the buffer, which would otherwise be handed on as part of the
        // message.
        signature.resize(length);
        // The signer's issuers go into the message after the export has signed.
        std::optional<std::vector<unsigned char>> withChain = WithCertificates(signature, chain_);
        // The issuers make the message longer, so its length is compared with the room again: a
        // larger one would not fit the window already laid out.
        if (!withChain || withChain->size() > room)
            throw Failure(FailureKind::kSigning, input_, "the signer's issuers could not be added to the signature",
                          unwritten_);
        out_.AddResult(rc, ResultMeaning("SignMessage_SHA1_ALL", rc));
        // The value sits inside an optional, so a plain return would copy it; the move hands over
        // its buffer.
        return std::move(*withChain);
    }

private:
    const CommonOptions &common_;
    std::uint64_t size_;
    const std::string &input_, &unwritten_;
    const SignerIdentity &identity_;
    const std::vector<profiles::Bytes> &chain_;
    std::optional<Secret> &pin_;
    Fields &out_;
};

// PAdES B-B (B-T with a timestamp): a CAdES signature whose digest is made
// as the signed bytes are copied, so the document is read once.
class CadesSigner final : public PdfSigner {
public:
    CadesSigner(const PdfSignOptions &options, const std::string &unwritten, const SignerIdentity &identity,
                const std::vector<profiles::Bytes> &chain, std::optional<Secret> &pin)
        : options_(options), unwritten_(unwritten), identity_(identity), chain_(chain), pin_(pin) {}
    // Covers both the signature and the timestamp that Sign may add to it, since the window is
    // fixed before either exists.
    std::size_t Room() const override {
        return profiles::CadesRoom(identity_.cert(), chain_) + TimestampRoom(options_.profileChoice);
    }
    const char *SubFilter() const override { return "/ETSI.CAdES.detached"; }

    // Has to run before Sign, which finishes the signature object made here. The PIN is passed as
    // a pointer into the secret's text, so it is wiped only after Finish.
    pdf::SignedOutput::SignedBytes Start() override {
        try {
            cades_.emplace(identity_.cert(),
                           profiles::CadesOptions{ChosenDigest(options_.profileChoice), std::nullopt, chain_,
                                                  pin_ ? pin_->text().c_str() : nullptr});
        } catch (const profiles::ProfileError &e) {
            FailFromProfile(e, options_.input);
        }
        // Called with the signed bytes piece by piece as they are copied. It holds `this`, so the
        // signer must stay in place until copying ends. A ProfileError from Update is not caught
        // here but in the writing step of PdfSign.
        return [this](const char *data, std::size_t length) {
            cades_->Update(reinterpret_cast<const std::uint8_t *>(data), length);
        };
    }

    std::vector<unsigned char> Sign(const pdf::SignedOutput &, std::size_t room) override {
        std::vector<unsigned char> signature;
        try {
            signature = cades_->Finish();
        } catch (const profiles::ProfileError &e) {
            FailFromProfile(e, options_.input);
        }
        if (pin_) pin_->Wipe();
        // The timestamp is made over the finished signature, so it can only come after Finish. The
        // record created here is filled by the call and reported later by AddTimestamp.
        if (!options_.profileChoice.tsaUrls.empty())
            signature = WithSignatureTimestamp(signature, options_.profileChoice, options_.input, &stamp_.emplace());
        // Checked after the timestamp, which adds to the size; a signature that just fitted
        // without one may be too large with it.
        if (signature.size() > room)
            throw Failure(FailureKind::kSigning, options_.input,
                          "the signature (" + std::to_string(signature.size()) + " bytes) is larger than its room",
                          unwritten_);
        return signature;
    }
    // The record is still empty when no timestamp server was named.
    void AddTimestamp(Fields &out) const override { AddSignatureTimestamp(out, stamp_); }

private:
    const PdfSignOptions &options_;
    const std::string &unwritten_;
    const SignerIdentity &identity_;
    const std::vector<profiles::Bytes> &chain_;
    std::optional<Secret> &pin_;
    // Empty until Start, because making it can fail and needs the PIN.
    std::optional<profiles::CadesSignature> cades_;
    std::optional<SignatureTimestamp> stamp_;
};

// The request without its window, which the signer's room sets.
pdf::SignatureRequest RequestFor(const PdfSignOptions &options, const SignerIdentity &identity,
                                 const Appearance &appearance) {
    pdf::SignatureRequest request{options.field, options.reason, options.location, options.contact,
                                  options.name,  pdf::PdfDate(std::time(nullptr))};
    // May be empty; whether the signature is drawn is settled when the update is laid out.
    request.visible = appearance.box;
    request.appearanceLines = AppearanceLines(identity.cert(), options, std::time(nullptr));
    request.image = appearance.image;
    return request;
}

// What the laid-out update must be before anything is written.
void CheckUpdate(const PdfSignOptions &options, const Appearance &appearance, const pdf::PreparedUpdate &update,
                 const std::string &unwritten) {
    // This cannot be checked with the other options: only the laid-out update tells whether an
    // existing field brings its own box.
    if (appearance.image && !update.visible)
        throw Failure(FailureKind::kUsage, "--image", "the signature is not drawn, so the image has no place",
                      "give the box with --visible PAGE:X1,Y1,X2,Y2, or sign a field that has a box; " + unwritten);
    // The verifying export takes 32-bit signed ranges: a signature that
    // ends past 2 GiB could be made but never checked.
    if (update.byteRange.SignedEnd() > 0x7FFFFFFF)
        throw Failure(FailureKind::kTooLarge, options.input,
                      "signed, it would be larger than 2 GiB, and a signature's ranges end within 2 GiB", unwritten);
}

// "X1,Y1,X2,Y2" in points, as --visible takes them.
std::string BoxText(const double (&box)[4]) {
    std::string text;
    for (const double n : box) {
        char number[32];
        // %g drops needless zeros and keeps six significant digits: 36.0 becomes "36", 100.5 stays
        // "100.5" and 1234.5678 becomes "1234.57".
        std::snprintf(number, sizeof number, "%g", n);
        if (!text.empty()) text += ',';
        text += number;
    }
    return text;
}

// Reports from the update and request as they were written, not from the options alone, because
// the field's name, its box and the window's size are settled during signing.
void AddSignedFields(Fields &out, const PdfSignOptions &options, const SignerIdentity &identity,
                     const std::vector<profiles::Bytes> &chain, const pdf::SignedPdf &signedPdf,
                     const PdfSigner &signer) {
    const pdf::SignatureRequest &request = signedPdf.request;
    const pdf::PreparedUpdate &update = signedPdf.update;
    const pdf::ByteRange &r = update.byteRange;
    out.Add("field", update.fieldName).AddBool("new_field", update.newField).AddBool("visible", update.visible);
    // Three cases: drawn on a known page gives its number, drawn with page 0 means that no page
    // lists the field, and otherwise it is not drawn.
    if (update.visible && update.page > 0) out.AddNumber("page", static_cast<long long>(update.page));
    else out.AddNull("page", update.visible ? "listed by no page" : "not drawn");
    if (update.visible) out.Add("box", BoxText(update.box));
    else out.AddNull("box", "not drawn");
    out.AddNumbers("byte_range", {r.range1Start, r.range1Length, r.range2Start, r.range2Length});
    // The signature's own length; window_bytes below is the space reserved for it, which may be
    // larger.
    out.AddNumber("signature_bytes", static_cast<long long>(signedPdf.signatureBytes));
    out.AddNumber("window_bytes", static_cast<long long>(request.windowBytes));
    // The same choices that PdfSign and CadesSigner act on: --legacy selects the exports, and
    // without it a timestamp server turns B-B into B-T.
    out.Add("profile", options.legacy                             ? "PKCS #7"
                       : options.profileChoice.tsaUrls.empty() ? "PAdES B-B"
                                                                : "PAdES B-T")
        .Add("sub_filter", request.subFilter);
    out.Add("digest_algorithm", options.legacy ? "sha1" : options.profileChoice.digest);
    out.AddNumber("chain_certificates", static_cast<long long>(chain.size()));
    AddPdfDate(out, "signing_time", request.signingTime);
    signer.AddTimestamp(out);
    AddSigner(identity.cert(), out);
    out.AddBool("test_identity", identity.isTestIdentity());
}

}  // namespace

// Shared with PdfRevision. The names are added first, so they are among the fields even when one
// of the checks fails.
std::uint64_t RequireInputAndOutput(const std::string &input, const std::string &output, Fields &out) {
    out.AddName("input", input).AddName("output", output);
    const std::uint64_t size = RequireReadable(input);
    // Two different paths can lead to one file, so the question is put to the system layer instead
    // of comparing the texts.
    if (os::SameFile(input, output))
        throw Failure(FailureKind::kUsage, output, "it is the input, which is never changed",
                      "name another output file with -o");
    return size;
}

// Goes from cheap checks to costly steps: files, options, identity, PIN and key first, then the
// document is opened, laid out, signed and reported. Validation data comes last, as an addition to
// the signed file.
void PdfSign(const CommonOptions &common, const PdfSignOptions &options, Fields &out) {
    const std::uint64_t size = RequireInputAndOutput(options.input, options.output, out);
    const std::string unwritten = options.output + " was not written";
    const Appearance appearance = CheckedOptions(options);
    SignerIdentity identity = SignerIdentity::Load(options.identity);
    std::optional<Secret> pin;
    // Without a token the PIN stays empty, and both signers then pass a null pointer for it.
    if (options.identity.token)
        pin = ReadSecret({options.identity.pinFile, "--pin-file", "KORVANE_PIN", "the token's PIN",
                          FailureKind::kToken});
    if (options.legacy)
        RequireExportsKey(identity.cert(), options.input, "without --legacy, the PAdES signature takes EC and RSA-PSS keys");
    try {
        pdf::Document document(options.input);
        // PAdES B-B by default: SHA-2, signed attributes and the signer's chain.
        const std::vector<profiles::Bytes> chain = SignerChain(identity, options.profileChoice);
        // Declared after the chain, identity and PIN that it refers to, so it is destroyed before
        // them.
        std::unique_ptr<PdfSigner> signer;
        if (options.legacy)
            signer = std::make_unique<ExportsSigner>(common, size, options.input, unwritten, identity, chain, pin, out);
        else signer = std::make_unique<CadesSigner>(options, unwritten, identity, chain, pin);
        // A temporary file with a name (where the file system has no unnamed
        // ones) is removed by an interrupt from before its first byte on.
        std::optional<os::RemovedOnInterrupt> interrupted;
        pdf::SigningSteps steps;
        // Throwing here stops the work while the output is still untouched, which is why the hints
        // can say that it was not written.
        steps.laidOut = [&](const pdf::PreparedUpdate &update) { CheckUpdate(options, appearance, update, unwritten); };
        steps.named = [&interrupted](const std::string &name) { interrupted.emplace(name); };
        // Wraps the writing so that the progress display lasts just as long as it does, and so
        // that profile errors raised while bytes are being digested become failures about the
        // input.
        steps.writing = [&](const std::function<void()> &write) {
            Progress progress(common.output, "signing " + options.input, size);
            try {
                write();
            } catch (const profiles::ProfileError &e) {
                FailFromProfile(e, options.input);
            }
        };
        const pdf::SignedPdf signedPdf =
            pdf::SignPdf(document, options.output, RequestFor(options, identity, appearance), *signer, steps);
        // Done before the validation data is added, so the signature is reported even if that
        // later step fails.
        AddSignedFields(out, options, identity, chain, signedPdf, *signer);
        if (options.ltv) {
            try {
                // Input and output are the same path on purpose: the data is appended to the file
                // just signed.
                AppendValidationData(options.output, options.output, options.validation, out);
            } catch (const Failure &f) {
                // Keeps the kind, subject and reason but replaces the hint: by now the signed
                // output exists, and the user can add the data to it without signing again.
                throw Failure(f.kind(), f.subject(), f.why(),
                              options.output + " is signed, without validation data; add it with korvane pdf ltv " +
                                  options.output + " -o OUT once the data can be had");
            }
        }
    } catch (const pdf::PdfError &e) {
        throw PdfWriteFailure(e, options.input, options.output, unwritten);
    }
}

}  // namespace korvane::cli
