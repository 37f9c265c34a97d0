#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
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
#include "signed_output.h"
#include "signature_update.h"
#include "time_text.h"

namespace korvane::cli {
namespace {

// Room for the exports' message and the chain added to it afterwards.
std::size_t RoomFor(PCCERT_CONTEXT cert, const std::vector<profiles::Bytes> &chain) {
    const CERT_INFO &info = *cert->pCertInfo;
    std::size_t room = pdf::SignatureRoom(cert->cbCertEncoded, info.Issuer.cbData, info.SerialNumber.cbData,
                                          info.SubjectPublicKeyInfo.PublicKey.cbData);
    for (const profiles::Bytes &certificate : chain) room += certificate.size() + 16;
    return room;
}

// What a visible signature shows: the signer's name, the time in UTC, and
// the reason and location when given.
std::vector<std::string> AppearanceLines(PCCERT_CONTEXT cert, const PdfSignOptions &options, std::time_t now) {
    char name[256] = "";
    CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
    std::vector<std::string> lines{"Digitally signed by " + (options.name.empty() ? std::string(name) : options.name),
                                   "Date: " + util::UtcText(now)};
    if (!options.reason.empty()) lines.push_back("Reason: " + options.reason);
    if (!options.location.empty()) lines.push_back("Location: " + options.location);
    return lines;
}

// The --image file, read and checked before anything is signed.
std::optional<pdf::JpegImage> ImageFrom(const std::string &path) {
    if (path.empty()) return std::nullopt;
    constexpr std::uint64_t kLargestImage = 16u << 20;
    if (RequireReadable(path) > kLargestImage)
        throw Failure(FailureKind::kUsage, path, "is larger than 16 MiB", "give a smaller JPEG image with --image");
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) throw Failure(FailureKind::kUnreadable, path, "cannot be read");
    std::string why;
    std::optional<pdf::JpegImage> image = pdf::ReadJpeg(std::move(bytes), &why);
    if (!image) throw Failure(FailureKind::kUsage, path, why, "--image takes a baseline or progressive JPEG image");
    return image;
}

// "X1,Y1,X2,Y2" in points, as --visible takes them.
std::string BoxText(const double (&box)[4]) {
    std::string text;
    for (const double n : box) {
        char number[32];
        std::snprintf(number, sizeof number, "%g", n);
        if (!text.empty()) text += ',';
        text += number;
    }
    return text;
}

}  // namespace

std::uint64_t RequireInputAndOutput(const std::string &input, const std::string &output, Fields &out) {
    out.AddName("input", input).AddName("output", output);
    const std::uint64_t size = RequireReadable(input);
    if (os::SameFile(input, output))
        throw Failure(FailureKind::kUsage, output, "it is the input, which is never changed",
                      "name another output file with -o");
    return size;
}

void PdfSign(const CommonOptions &common, const PdfSignOptions &options, Fields &out) {
    const std::uint64_t size = RequireInputAndOutput(options.input, options.output, out);
    const std::string unwritten = options.output + " was not written";
    std::optional<pdf::VisibleBox> box;
    if (!options.visible.empty() && !(box = pdf::ParseVisibleBox(options.visible)))
        throw Failure(FailureKind::kUsage, "--visible", "\"" + options.visible + "\" is not PAGE:X1,Y1,X2,Y2",
                      "give the page and the box's corners in points, for example --visible 1:36,36,236,96");
    const TrustChoice &sources = options.validation;
    if (options.ltv && sources.crlFiles.empty() && sources.ocspFiles.empty() && !sources.online)
        throw Failure(FailureKind::kUsage, "--ltv", "names no source of revocation data",
                      "give --crl FILE, --ocsp-response FILE or --online with it");
    if (options.ltv) RequireEmbeddableFiles(sources);
    const std::optional<pdf::JpegImage> image = ImageFrom(options.image);
    SignerIdentity identity = SignerIdentity::Load(options.identity);
    std::optional<Secret> pin;
    if (options.identity.token)
        pin = ReadSecret({options.identity.pinFile, "--pin-file", "KORVANE_PIN", "the token's PIN",
                          FailureKind::kToken});
    if (options.legacy)
        RequireExportsKey(identity.cert(), options.input, "without --legacy, the PAdES signature takes EC and RSA-PSS keys");
    try {
        pdf::Document document(options.input);
        // PAdES B-B by default: SHA-2, signed attributes and the signer's chain.
        const std::vector<profiles::Bytes> chain = SignerChain(identity, options.profileChoice);
        pdf::SignatureRequest request{options.field,
                                      options.reason,
                                      options.location,
                                      options.contact,
                                      options.name,
                                      pdf::PdfDate(std::time(nullptr)),
                                      options.legacy ? RoomFor(identity.cert(), chain)
                                                     : profiles::CadesRoom(identity.cert(), chain) +
                                                           TimestampRoom(options.profileChoice),
                                      options.legacy ? "/adbe.pkcs7.detached" : "/ETSI.CAdES.detached"};
        request.visible = box;
        request.appearanceLines = AppearanceLines(identity.cert(), options, std::time(nullptr));
        request.image = image;
        const pdf::PreparedUpdate update = pdf::PrepareSignature(document, request);
        if (image && !update.visible)
            throw Failure(FailureKind::kUsage, "--image", "the signature is not drawn, so the image has no place",
                          "give the box with --visible PAGE:X1,Y1,X2,Y2, or sign a field that has a box; " + unwritten);
        // The verifying export takes 32-bit signed ranges: a signature that
        // ends past 2 GiB could be made but never checked.
        if (update.byteRange.SignedEnd() > 0x7FFFFFFF)
            throw Failure(FailureKind::kTooLarge, options.input,
                          "signed, it would be larger than 2 GiB, and a signature's ranges end within 2 GiB",
                          unwritten);
        // A temporary file with a name (where the file system has no unnamed
        // ones) is removed by an interrupt from before its first byte on.
        std::optional<os::RemovedOnInterrupt> interrupted;
        // PAdES B-B hashes the signed bytes as they are copied: the document is read once.
        std::optional<profiles::CadesSignature> cades;
        pdf::SignedOutput::SignedBytes observe;
        try {
            if (!options.legacy) {
                cades.emplace(identity.cert(),
                              profiles::CadesOptions{ChosenDigest(options.profileChoice), std::nullopt, chain,
                                                     pin ? pin->text().c_str() : nullptr});
                observe = [&cades](const char *data, std::size_t length) {
                    cades->Update(reinterpret_cast<const std::uint8_t *>(data), length);
                };
            }
        } catch (const profiles::ProfileError &e) {
            FailFromProfile(e, options.input);
        }
        std::optional<pdf::SignedOutput> written;
        {
            Progress progress(common.output, "signing " + options.input, size);
            try {
                written.emplace(options.input, options.output, update,
                                [&interrupted](const std::string &name) { interrupted.emplace(name); }, observe);
            } catch (const profiles::ProfileError &e) {
                FailFromProfile(e, options.input);
            }
        }
        pdf::SignedOutput &output = *written;

        std::vector<unsigned char> signature;
        std::optional<SignatureTimestamp> stamp;
        if (options.legacy) {
            // The window was sized from the signer, so one call signs: no size query.
            signature.resize(request.windowBytes);
            DWORD length = static_cast<DWORD>(signature.size());
            ResultCode rc;
            {
                Progress progress(common.output, "signing " + options.input, size);
                rc = SignMessage_SHA1_ALL(output.signedBytesPath().c_str(), identity.cert(), signature.data(),
                                          &length, common.chunk, pin ? pin->text().c_str() : nullptr);
            }
            if (pin) pin->Wipe();
            if (rc != KORVANE_OK)
                FailFromResult("SignMessage_SHA1_ALL", rc, "", output.signedBytesPath(), FailureKind::kSigning,
                               (pin ? "for a token, check the PIN; " : "") + unwritten, options.input);
            signature.resize(length);
            // The signer's issuers go into the message after the export has signed.
            std::optional<std::vector<unsigned char>> withChain = WithCertificates(signature, chain);
            if (!withChain || withChain->size() > request.windowBytes)
                throw Failure(FailureKind::kSigning, options.input,
                              "the signer's issuers could not be added to the signature", unwritten);
            signature = std::move(*withChain);
            out.AddResult(rc, ResultMeaning("SignMessage_SHA1_ALL", rc));
        } else {
            try {
                signature = cades->Finish();
            } catch (const profiles::ProfileError &e) {
                FailFromProfile(e, options.input);
            }
            if (pin) pin->Wipe();
            if (!options.profileChoice.tsaUrls.empty())
                signature = WithSignatureTimestamp(signature, options.profileChoice, options.input, &stamp.emplace());
            if (signature.size() > request.windowBytes)
                throw Failure(FailureKind::kSigning, options.input,
                              "the signature (" + std::to_string(signature.size()) + " bytes) is larger than its room",
                              unwritten);
        }
        output.Finish(UpperHex(signature));
        const pdf::ByteRange &r = update.byteRange;
        out.Add("field", update.fieldName).AddBool("new_field", update.newField).AddBool("visible", update.visible);
        if (update.visible && update.page > 0) out.AddNumber("page", static_cast<long long>(update.page));
        else out.AddNull("page", update.visible ? "listed by no page" : "not drawn");
        if (update.visible) out.Add("box", BoxText(update.box));
        else out.AddNull("box", "not drawn");
        out.AddNumbers("byte_range", {r.range1Start, r.range1Length, r.range2Start, r.range2Length});
        out.AddNumber("signature_bytes", static_cast<long long>(signature.size()));
        out.AddNumber("window_bytes", static_cast<long long>(request.windowBytes));
        out.Add("profile", options.legacy                             ? "PKCS #7"
                           : options.profileChoice.tsaUrls.empty() ? "PAdES B-B"
                                                                    : "PAdES B-T")
            .Add("sub_filter", request.subFilter);
        out.Add("digest_algorithm", options.legacy ? "sha1" : options.profileChoice.digest);
        out.AddNumber("chain_certificates", static_cast<long long>(chain.size()));
        AddPdfDate(out, "signing_time", request.signingTime);
        if (!options.legacy) AddSignatureTimestamp(out, stamp);
        AddSigner(identity.cert(), out);
        out.AddBool("test_identity", identity.isTestIdentity());
        written.reset();
        if (options.ltv) {
            try {
                AppendValidationData(options.output, options.output, options.validation, out);
            } catch (const Failure &f) {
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
