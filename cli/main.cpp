// korvane: sign files, embed signatures into their windows, verify and
// extract them, through the library's exports.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "commands.h"
#include "pdf/pdf_commands.h"
#include "report.h"

namespace korvane::cli {

std::optional<Ranges> ResolveRanges(const RangeChoice &choice, const std::string &file) {
    std::string error;
    std::optional<Ranges> ranges;
    if (choice.byteRange) ranges = SignatureFieldRanges(file, choice.field, &error);
    else if (!choice.ranges.empty()) ranges = ParseRanges(choice.ranges, &error);
    else error = "give the window's ranges with --ranges A,B,C,D or --byterange";
    if (!ranges) std::fprintf(stderr, "korvane: %s\n", error.c_str());
    return ranges;
}

namespace {

void AddRangeOptions(CLI::App *command, RangeChoice &choice) {
    auto *ranges = command->add_option("--ranges", choice.ranges,
                                       "the ByteRange: first range start,length, second range start,length");
    auto *byteRange = command->add_flag("--byterange", choice.byteRange,
                                        "read the ranges from the PDF's last signature field's /ByteRange");
    ranges->excludes(byteRange);
    command->add_option("--field", choice.field, "with --byterange: the signature field to read (default the last)")
        ->needs(byteRange);
}

void AddSignerOptions(CLI::App *command, IdentityChoice &identity) {
    auto *pfx = command->add_option("--pfx", identity.pfx, "PKCS#12 file with the certificate and key");
    auto *token = command->add_flag("--token", identity.token, "use a certificate on a PKCS#11 token");
    pfx->excludes(token);
    command->add_option("--subject", identity.subject, "text in the token certificate's subject");
    command->add_option("--password-file", identity.passwordFile, "file whose first line is the password");
    command->add_option("--pin-file", identity.pinFile, "file whose first line is the token PIN");
}

}  // namespace
}  // namespace korvane::cli

int main(int argc, char **argv) {
    using namespace korvane::cli;
    CommonOptions common;
    common.programPath = argv[0];
    CLI::App app{"korvane: sign files with X.509 certificates and check embedded signatures"};
    app.require_subcommand(1);
    app.add_flag("--json", common.json, "print one JSON object for scripts");

    std::string file;
    std::optional<std::uint32_t> length;
    auto *digest = app.add_subcommand("digest", "SHA-1 digest of a file (example: korvane digest report.pdf)");
    digest->add_option("FILE", file, "the file")->required();
    digest->add_option("--length", length, "digest only the first N bytes");
    digest->add_option("--chunk", common.chunk, "bytes per read")->check(CLI::Range(1u, 0x7FFFFFFFu));

    SignOptions sign;
    auto *signCommand = app.add_subcommand(
        "sign", "detached PKCS #7 signature of a file (example: korvane sign report.pdf --pfx me.p12 -o report.p7s)");
    signCommand->add_option("FILE", sign.file, "the file")->required();
    signCommand->add_option("--length", sign.length, "sign only the first N bytes");
    signCommand->add_option("--chunk", common.chunk, "bytes per read")->check(CLI::Range(1u, 0x7FFFFFFFu));
    AddSignerOptions(signCommand, sign.identity);
    signCommand->add_option("-o,--output", sign.output, "where to write the signature (default FILE.p7s)");
    signCommand->add_flag("--hex", sign.hex, "write the signature as hexadecimal text");
    signCommand->add_flag("--embed", sign.embed, "sign the two ranges and write the signature into the window");
    AddRangeOptions(signCommand, sign.ranges);

    VerifyOptions verify;
    auto *verifyCommand = app.add_subcommand(
        "verify", "check the signature embedded in a file (example: korvane verify signed.pdf --byterange)");
    verifyCommand->add_option("FILE", verify.file, "the signed file")->required();
    AddRangeOptions(verifyCommand, verify.ranges);
    verifyCommand->add_option("--chunk", common.chunk, "bytes per read")->check(CLI::Range(1u, 0x7FFFFFFFu));
    auto *prefix = verifyCommand->add_option("--prefix", verify.prefix, "the signature covers the first N bytes");
    auto *content = verifyCommand->add_option("--content", verify.content, "the signature covers this file's bytes");
    prefix->excludes(content);

    RangeChoice extractRanges;
    std::string extractOutput;
    bool der = false;
    auto *extract = app.add_subcommand(
        "extract", "copy out the embedded signature (example: korvane extract signed.pdf --byterange --der -o sig.p7s)");
    extract->add_option("FILE", file, "the signed file")->required();
    AddRangeOptions(extract, extractRanges);
    extract->add_option("-o,--output", extractOutput, "where to write it (default standard output)");
    extract->add_flag("--der", der, "decode the hexadecimal text into the DER message");

    auto *demo = app.add_subcommand(
        "demo", "sign and verify a sample file with the test identity, then tamper with it (example: korvane demo)");

    auto *pdfCommand = app.add_subcommand("pdf", "sign and verify PDF documents (example: korvane pdf verify signed.pdf)");
    pdfCommand->require_subcommand(1);
    PdfSignOptions pdfSign;
    auto *pdfSignCommand = pdfCommand->add_subcommand(
        "sign", "sign a PDF by an incremental update (example: korvane pdf sign in.pdf --pfx me.p12 -o signed.pdf)");
    pdfSignCommand->add_option("IN", pdfSign.input, "the PDF to sign (never changed)")->required();
    pdfSignCommand->add_option("-o,--output", pdfSign.output, "the signed PDF to write")->required();
    AddSignerOptions(pdfSignCommand, pdfSign.identity);
    pdfSignCommand->add_option("--field", pdfSign.field,
                               "signature field to sign or add (default: the only unsigned one, else SignatureN)");
    pdfSignCommand->add_option("--reason", pdfSign.reason, "why it is signed");
    pdfSignCommand->add_option("--location", pdfSign.location, "where it is signed");
    pdfSignCommand->add_option("--contact", pdfSign.contact, "how to reach the signer");
    pdfSignCommand->add_option("--name", pdfSign.name, "the signer's name");
    pdfSignCommand->add_option("--chunk", common.chunk, "bytes per read")->check(CLI::Range(1u, 0x7FFFFFFFu));
    PdfVerifyOptions pdfVerify;
    auto *pdfVerifyCommand = pdfCommand->add_subcommand(
        "verify", "check every signature of a PDF and what changed after it (example: korvane pdf verify signed.pdf)");
    pdfVerifyCommand->add_option("FILE", pdfVerify.file, "the signed PDF")->required();
    pdfVerifyCommand->add_flag("--allow-later-revisions", pdfVerify.allowLaterRevisions,
                               "accept later revisions that add only form fields, annotations or security data");
    pdfVerifyCommand->add_option("--trust", pdfVerify.trustFiles,
                                 "a certificate file (PEM or DER) to trust besides the system's store; may repeat")
        ->allow_extra_args(false);
    pdfVerifyCommand->add_flag("--no-trust-check", pdfVerify.noTrustCheck, "do not check whether signers are trusted");
    pdfVerifyCommand->add_option("--chunk", common.chunk, "bytes per read")->check(CLI::Range(1u, 0x7FFFFFFFu));

    for (CLI::App *command : {digest, signCommand, verifyCommand, extract, demo, pdfCommand, pdfSignCommand,
                              pdfVerifyCommand})
        command->add_flag("--json", common.json, "print one JSON object for scripts");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return kExitUsage;
    }
    if (*digest) return RunDigest(common, file, length);
    if (*signCommand) {
        if (sign.embed && sign.ranges.ranges.empty() && !sign.ranges.byteRange) {
            std::fprintf(stderr, "korvane: --embed needs --ranges A,B,C,D or --byterange\n");
            return kExitUsage;
        }
        return RunSign(common, sign);
    }
    if (*verifyCommand) return RunVerify(common, verify);
    if (*pdfSignCommand) return RunPdfSign(common, pdfSign);
    if (*pdfVerifyCommand) return RunPdfVerify(common, pdfVerify);
    if (*extract) return RunExtract(common, file, extractRanges, extractOutput, der);
    return RunDemo(common);
}
