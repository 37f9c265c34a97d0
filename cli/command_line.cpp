#include "command_line.h"

#include "output.h"

namespace korvane::cli {
namespace {

// The two range options, which exclude each other.
std::pair<CLI::Option *, CLI::Option *> AddRangeOptions(CLI::App *command, RangeChoice &choice) {
    auto *ranges = command->add_option("--ranges", choice.ranges,
                                       "the ByteRange: first range start,length, second range start,length "
                                       "(also \"A B C D\" or \"[A B C D]\")");
    auto *byteRange = command->add_flag("--byterange", choice.byteRange,
                                        "read the ranges from the file's last /ByteRange [a b c d] (PDF)");
    ranges->excludes(byteRange);
    return {ranges, byteRange};
}

void AddChunk(CLI::App *command, CommonOptions &common) {
    command->add_option("--chunk", common.chunk, "bytes per read (default 65536)")->check(CLI::Range(1u, 0x7FFFFFFFu));
}

void AddOutputFlags(CLI::App *command, CommonOptions &common) {
    command->add_flag("--json", common.output.json, "print one JSON object, failures included");
    command->add_flag("-q,--quiet", common.output.quiet, "no progress and no notes on standard error");
}

}  // namespace

std::string VersionText() {
    return std::string("korvane ") + KORVANE_VERSION_TEXT;
}

Commands DefineCommandLine(CLI::App &app, CommandLine &line) {
    CommonOptions &common = line.common;
    app.description("korvane: sign files with X.509 certificates and check the signatures they carry");
    app.footer(ExitStatusTable());
    app.set_version_flag("--version", VersionText(), "print the version and exit");
    AddOutputFlags(&app, common);
    Commands c{};

    c.digest = app.add_subcommand("digest", "SHA-1 digest of files (example: korvane digest report.pdf)");
    c.digest->add_option("FILE", line.files, "the files")->required();
    c.digest->add_option("--length", line.length, "digest only the first N bytes (N at least 1)")
        ->check(CLI::Range(1u, 0xFFFFFFFFu));
    c.digest->add_option("-j,--jobs", line.jobs, "files checked at once (default: one per core)");
    AddChunk(c.digest, common);

    SignOptions &sign = line.sign;
    c.sign = app.add_subcommand(
        "sign", "detached PKCS #7 signature of a file (example: korvane sign report.pdf --pfx me.p12 -o report.p7s)");
    c.sign->add_option("FILE", sign.file, "the file")->required();
    c.sign->add_option("--length", sign.length, "sign only the first N bytes (N at least 1)")
        ->check(CLI::Range(1u, 0xFFFFFFFFu));
    AddChunk(c.sign, common);
    auto *pfx = c.sign->add_option("--pfx", sign.identity.pfx, "PKCS#12 file with the certificate and its key");
    auto *token = c.sign->add_flag("--token", sign.identity.token, "use a certificate on a PKCS#11 token");
    auto *test = c.sign->add_flag("--test-identity", sign.identity.testIdentity,
                                  "sign with the test identity made at build time (not for production use)");
    pfx->excludes(token)->excludes(test);
    token->excludes(test);
    auto *subject = c.sign->add_option("--subject", sign.identity.subject, "text in the token certificate's subject");
    auto *password = c.sign->add_option("--password-file", sign.identity.passwordFile,
                                        "file whose first line is the PKCS#12 password");
    auto *pin = c.sign->add_option("--pin-file", sign.identity.pinFile, "file whose first line is the token PIN");
    subject->needs(token);
    pin->needs(token);
    password->needs(pfx);
    auto *output = c.sign->add_option("-o,--output", sign.output,
                                      "where to write the signature (default FILE.p7s, or FILE.p7s.hex with --hex)");
    auto *hex = c.sign->add_flag("--hex", sign.hex, "write the signature as hexadecimal text");
    auto *embed = c.sign->add_flag("--embed", sign.embed,
                                   "sign the two ranges and write the signature into the file's window, in place");
    embed->excludes(output)->excludes(hex);
    AddRangeOptions(c.sign, sign.ranges);

    VerifyOptions &verify = line.verify;
    c.verify = app.add_subcommand(
        "verify", "check the signature files carry (example: korvane verify signed.pdf --byterange)");
    c.verify->add_option("FILE", line.files, "the signed files (with --signature: the signed content)")->required();
    const auto [ranges, byteRange] = AddRangeOptions(c.verify, verify.ranges);
    AddChunk(c.verify, common);
    auto *prefix = c.verify->add_option("--prefix", verify.prefix, "the signature covers the first N bytes");
    auto *content = c.verify->add_option("--content", verify.content, "the signature covers this file's bytes");
    auto *signature = c.verify->add_option("--signature", verify.signature,
                                           "a detached signature of FILE (DER, PEM or hexadecimal text)");
    prefix->excludes(content)->excludes(signature);
    content->excludes(signature);
    signature->excludes(ranges)->excludes(byteRange);  // a detached signature covers the whole FILE
    c.verify->add_option("-j,--jobs", line.jobs, "files checked at once (default: one per core)");

    ExtractOptions &extract = line.extract;
    c.extract = app.add_subcommand(
        "extract", "copy out the embedded signature (example: korvane extract signed.pdf --byterange --der -o sig.p7s)");
    c.extract->add_option("FILE", extract.file, "the signed file")->required();
    AddRangeOptions(c.extract, extract.ranges);
    c.extract->add_option("-o,--output", extract.output, "where to write it (default standard output)");
    c.extract->add_flag("--der", extract.der, "the DER message rather than its hexadecimal text");

    c.demo = app.add_subcommand(
        "demo", "sign and verify a sample file with the test identity, then tamper with it (example: korvane demo)");
    c.help = app.add_subcommand("help", "describe a command (example: korvane help sign)");
    c.help->add_option("COMMAND", line.helpTopic, "the command");

    for (CLI::App *command : {c.digest, c.sign, c.verify, c.extract, c.demo}) {
        AddOutputFlags(command, common);
        command->footer(ExitStatusTable());
    }
    return c;
}

}  // namespace korvane::cli
