// Every command and option of the tool, defined once: see command_line.h.
#include "command_line.h"

#include "output.h"
#include "pdf/pdf_commands.h"

namespace korvane::cli {
namespace {

// The two range options, which exclude each other.
std::pair<CLI::Option *, CLI::Option *> AddRangeOptions(CLI::App *command, RangeChoice &choice) {
    auto *ranges = command->add_option("--ranges", choice.ranges,
                                       "the ByteRange: first range start,length, second range start,length "
                                       "(also \"A B C D\" or \"[A B C D]\")");
    auto *byteRange = command->add_flag("--byterange", choice.byteRange,
                                        "read the ranges from the PDF's last signature field's /ByteRange");
    // An exclusion in CLI11 works in both directions, so declaring it on one of the two options is
    // enough.
    ranges->excludes(byteRange);
    // A dependency works in one direction: --field is refused without --byterange, while
    // --byterange alone reads the last signature field.
    command->add_option("--field", choice.field, "with --byterange: the signature field to read (default the last)")
        ->needs(byteRange);
    // Returned so that DefineVerify can exclude both from its detached signature options;
    // DefineSign and DefineExtract have no use for them.
    return {ranges, byteRange};
}

// Who signs: a PKCS#12 file, a token, or the test identity; one of them.
void AddSignerOptions(CLI::App *command, IdentityChoice &identity) {
    // Used by both sign and pdf sign, so a change here reaches the two commands.
    auto *pfx = command->add_option("--pfx", identity.pfx, "PKCS#12 file with the certificate and its key");
    auto *token = command->add_flag("--token", identity.token, "use a certificate on a PKCS#11 token");
    auto *test = command->add_flag("--test-identity", identity.testIdentity,
                                   "sign with the test identity made at build time (not for production use)");
    // With the exclusion on the next line this covers all three pairs of sources. That one of them
    // has to be given is not demanded here.
    pfx->excludes(token)->excludes(test);
    token->excludes(test);
    auto *subject = command->add_option("--subject", identity.subject, "text in the token certificate's subject");
    auto *password = command->add_option("--password-file", identity.passwordFile,
                                         "file whose first line is the PKCS#12 password");
    auto *pin = command->add_option("--pin-file", identity.pinFile, "file whose first line is the token PIN");
    command->add_flag("--allow-invalid-signer", identity.allowInvalid,
                      "sign even when the signer's certificate has expired or is not yet valid");
    // Options that refine a source are refused without it: --subject and --pin-file belong to
    // --token, --password-file to --pfx. Otherwise they would be accepted and have no say in the
    // signing.
    subject->needs(token);
    pin->needs(token);
    password->needs(pfx);
}

// The timestamp authorities to ask: --tsa, --tsa-ca, --network-timeout.
std::vector<CLI::Option *> AddTimestampOptions(CLI::App *command, ProfileChoice &choice) {
    // Extra arguments are off so that one --tsa takes one URL; the next word is then left for FILE
    // or IN. The order given on the command line is the order of asking.
    auto *tsa = command->add_option("--tsa", choice.tsaUrls,
                                    "ask this RFC 3161 timestamp authority for a timestamp (http or https URL; "
                                    "repeatable: asked in order until one answers)")
                    ->allow_extra_args(false);
    // Needs --tsa here, unlike the option of the same name in AddTrustOptions, which checks
    // timestamps that already exist.
    auto *tsaCa = command->add_option("--tsa-ca", choice.tsaAnchors,
                                      "the timestamp authority's root certificate (PEM or DER; repeatable), "
                                      "besides the system's")
                      ->allow_extra_args(false)
                      ->needs(tsa);
    auto *timeout = command->add_option("--network-timeout", choice.networkTimeout,
                                        "seconds to wait for each server (default 20)")
                        ->check(CLI::Range(1L, 600L));
    // The order is relied on: DefinePdfTimestamp makes element 0 required and AddProfileOptions
    // copies elements 0 to 2, so --tsa has to stay first.
    return {tsa, tsaCa, timeout};
}

// The signing profile's digest and chain; returns the options that only the
// profile takes, so that a command can exclude them where it does not sign
// through it.
std::vector<CLI::Option *> AddProfileOptions(CLI::App *command, ProfileChoice &choice) {
    // IsMember compares exactly, so "SHA256" is refused.
    auto *digest = command->add_option("--digest", choice.digest, "the digest: sha256 (default), sha384 or sha512")
                       ->check(CLI::IsMember({"sha256", "sha384", "sha512"}));
    auto *chain = command->add_option("--chain", choice.chainFiles,
                                      "add the issuers found in this file (PEM or DER certificates; repeatable) to "
                                      "the signature's certificates");
    auto *noChain = command->add_flag("--no-chain", choice.noChain,
                                      "leave the signer's issuers out of the signature (its certificate only)");
    // The two contradict each other: one adds issuers to the message, the other leaves them out.
    chain->excludes(noChain);
    const std::vector<CLI::Option *> timestamps = AddTimestampOptions(command, choice);
    return {digest, chain, noChain, timestamps[0], timestamps[1], timestamps[2]};
}

// Where validation data comes from when it is gathered into a document.
void AddValidationDataOptions(CLI::App *command, TrustChoice &choice, bool withTimeout) {
    // Fills the same TrustChoice fields as the --crl of AddTrustOptions, but here the data is
    // gathered to be embedded in the document.
    command->add_option("--crl", choice.crlFiles, "a CRL (DER) to embed; repeatable")->allow_extra_args(false);
    command->add_option("--ocsp-response", choice.ocspFiles, "an OCSP response (DER) to embed; repeatable")
        ->allow_extra_args(false);
    // Asks for the addresses named by each certificate that is gathered, where the verifying
    // commands' --online speaks of the signer's certificate.
    command->add_flag("--online", choice.online,
                      "fetch each certificate's OCSP answer and CRL from the addresses it names (HTTP)");
    command->add_option("--intermediates", choice.intermediates,
                        "certificates (PEM or DER) to embed with the signatures' own; repeatable")
        ->allow_extra_args(false);
    // pdf sign --ltv takes the timeout with the timestamp options.
    if (withTimeout)
        command->add_option("--network-timeout", choice.networkTimeout, "seconds to wait for each server (default 10)")
            ->check(CLI::Range(1L, 600L));
    // Added whatever withTimeout says, because the timestamp options that pdf sign also takes do
    // not define it.
    command
        ->add_option("--network-total", choice.networkTotal,
                     "seconds the whole run may spend waiting for servers (default 60); an address not asked by "
                     "then is said so")
        ->check(CLI::Range(1L, 86400L));
}

// What a document may ask for before it is refused.
void AddBudgetOptions(CLI::App *command, std::uint64_t &maxInflatedMiB, std::uint64_t &maxObjects) {
    // The bounds are written as 64-bit values to match the variable. The upper one is 2^20 MiB,
    // which is 1 TiB.
    command
        ->add_option("--max-inflated", maxInflatedMiB,
                     "MiB of decompressed data a document may ask for (default 256); one that asks for more is refused")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 20));
    // The upper bound, 2^31, does not fit a signed 32-bit int, so the shift has to be made on a
    // 64-bit value.
    command
        ->add_option("--max-objects", maxObjects,
                     "objects a document's cross-reference streams may give (default 2000000); one that gives more "
                     "is refused")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 31));
}

void AddChunk(CLI::App *command, CommonOptions &common) {
    // Zero is refused, as a read of no bytes would make no progress; the upper bound is the
    // largest signed 32-bit number.
    command->add_option("--chunk", common.chunk, "bytes per read (default 65536)")->check(CLI::Range(1u, 0x7FFFFFFFu));
}

// Jobs are given as at least 1; left out, one per core.
void AddJobs(CLI::App *command, unsigned &jobs) {
    // Zero cannot be given, so leaving the option out is the one way to ask for a job per core.
    command->add_option("-j,--jobs", jobs, "files checked at once (default: one per core)")
        ->check(CLI::Range(1u, 1024u));
}

// Several files answered one line each; every run of several files ends with their count.
void AddSummary(CLI::App *command, CommonOptions &common) {
    command->add_flag("--summary", common.output.summary,
                      "one line per file (file, outcome, signer) in place of each file's answer; with --json, one "
                      "short entry per file");
}

// Called for the tool itself and for its commands with the same CommonOptions, so these flags can
// stand before or after the command's name.
void AddOutputFlags(CLI::App *command, CommonOptions &common) {
    command->add_flag("--json", common.output.json, "print one JSON object, failures included");
    command->add_flag("-q,--quiet", common.output.quiet, "no progress and no notes on standard error");
}

}  // namespace

// Gives the words a user types after the tool's name, by walking up through the parents.
std::string CommandName(const CLI::App &command) {
    const CLI::App *parent = command.get_parent();
    // The parent's own parent is tested so that the root's name stays out: "sign" under "pdf"
    // gives "pdf sign", while the top-level "sign" has the root as its parent and gives "sign".
    if (parent && parent->get_parent()) return CommandName(*parent) + " " + command.get_name();
    return command.get_name();
}

std::string VersionText() {
    return std::string("korvane ") + KORVANE_VERSION_TEXT;
}

namespace {

// digest FILE...: the files' SHA-1 digests.
CLI::App *DefineDigest(CLI::App &app, CommandLine &line) {
    CLI::App *command = app.add_subcommand("digest", "SHA-1 digest of files (example: korvane digest report.pdf)");
    // The list, the job count and the chunk size live in CommandLine itself and are also filled by
    // verify and pdf verify, so code that reads them need not know which of the three ran.
    command->add_option("FILE", line.files, "the files")->required();
    // Zero is refused, so a zero found in the field after parsing did not come from this option.
    command->add_option("--length", line.length, "digest only the first N bytes (N at least 1)")
        ->check(CLI::Range(1u, 0xFFFFFFFFu));
    AddJobs(command, line.jobs);
    AddChunk(command, line.common);
    return command;
}

// sign FILE: a detached or embedded signature.
CLI::App *DefineSign(CLI::App &app, CommandLine &line) {
    SignOptions &sign = line.sign;
    CLI::App *command = app.add_subcommand(
        "sign", "detached CAdES-B signature of a file (SHA-256) (example: korvane sign report.pdf --pfx me.p12 -o report.p7s)");
    command->add_option("FILE", sign.file, "the file")->required();
    command->add_option("--length", sign.length, "sign only the first N bytes (N at least 1)")
        ->check(CLI::Range(1u, 0xFFFFFFFFu));
    AddChunk(command, line.common);
    AddSignerOptions(command, sign.identity);
    // The default name depends on --hex, so it is not set here; an empty field means that no name
    // was given.
    auto *output = command->add_option("-o,--output", sign.output,
                                       "where to write the signature (default FILE.p7s, or FILE.p7s.hex with --hex)");
    auto *hex = command->add_flag("--hex", sign.hex, "write the signature as hexadecimal text");
    auto *embed = command->add_flag("--embed", sign.embed,
                                    "sign the two ranges and write the signature into the file's window, in place");
    // An embedded signature goes into the file's own window, so there is no output to name and no
    // other form to choose.
    embed->excludes(output)->excludes(hex);
    // Giving ranges without --embed still parses. SignOptionWithoutEffect refuses it afterwards,
    // with a hint that explains both ways out.
    AddRangeOptions(command, sign.ranges);
    // Set when the command is defined, not by an option: these ranges are always to be signed, and
    // the hints on a failed lookup are worded for that.
    sign.ranges.forSigning = true;
    command->add_option("--profile", sign.profile,
                        "cades (default: CAdES-B, SHA-256 or --digest, signed attributes, the signer's chain) or "
                        "pkcs7 (the library's exports: SHA-1, no attributes, for old peers)")
        ->check(CLI::IsMember({"cades", "pkcs7"}));
    // The digest and timestamp are CAdES's; the chain goes into either path's message.
    AddProfileOptions(command, sign.profileChoice);
    return command;
}

// verify FILE...: the signatures that files carry, or their detached ones.
CLI::App *DefineVerify(CLI::App &app, CommandLine &line) {
    VerifyOptions &verify = line.verify;
    CLI::App *command = app.add_subcommand(
        "verify", PdfAvailable() ? "check the signatures that files carry (example: korvane verify signed.pdf --byterange)"
                                 : "check the signatures that files carry (example: korvane verify report.pdf "
                                   "--signature report.pdf.p7s)");
    command->add_option("FILE", line.files,
                        "the signed files (with --signature or --signature-suffix: the signed content)")
        ->required();
    // Both options are needed below, because a detached signature has no embedded ranges to read.
    const auto [ranges, byteRange] = AddRangeOptions(command, verify.ranges);
    AddChunk(command, line.common);
    // Can be combined with --signature or --signature-suffix, in which case the detached signature
    // covers the first N bytes of FILE.
    auto *prefix = command->add_option("--prefix", verify.prefix,
                                       "the signature covers the first N bytes (of FILE, also with --signature)");
    auto *content = command->add_option("--content", verify.content, "the signature covers this file's bytes");
    auto *signature = command->add_option("--signature", verify.signature,
                                          "a detached signature of FILE (DER, PEM or hexadecimal text)");
    // With the suffix .p7s, report.pdf is checked against report.pdf.p7s; the suffix is added
    // after the extension and does not replace it.
    auto *suffix = command->add_option("--signature-suffix", verify.signatureSuffix,
                                       "each FILE's detached signature is FILE followed by this (example: .p7s); "
                                       "one without its signature file fails alone")
                     ->check([](const std::string &value) {
                         return value.empty() ? std::string("an empty suffix would name FILE itself") : std::string();
                     });
    // Each of the two says what the signature covers, so one run can take only one of them.
    prefix->excludes(content);
    // With a detached signature FILE is itself the content, so naming another content file would
    // contradict it.
    content->excludes(signature)->excludes(suffix);
    // A detached signature covers FILE, or its first N bytes.
    signature->excludes(ranges)->excludes(byteRange)->excludes(suffix);
    // The suffix stands for a detached signature as --signature does, so it takes the same
    // exclusions.
    suffix->excludes(ranges)->excludes(byteRange);
    AddTrustOptions(*command, verify.trust);
    command->add_flag("--reject-sha1", verify.rejectSha1,
                      "a SHA-1 signature made after 2016 does not verify (by default it is reported as weak_digest)");
    // Several files may be given, so jobs and the summary are offered here; sign and extract take
    // one file and have neither.
    AddJobs(command, line.jobs);
    AddSummary(command, line.common);
    return command;
}

// extract FILE: the embedded signature copied out.
CLI::App *DefineExtract(CLI::App &app, CommandLine &line) {
    ExtractOptions &extract = line.extract;
    CLI::App *command = app.add_subcommand(
        "extract", PdfAvailable()
                       ? "copy out the embedded signature (example: korvane extract signed.pdf --byterange --der -o sig.p7s)"
                       : "copy out the embedded signature (example: korvane extract doc.bin --ranges 0,840,9034,1200 "
                         "--der -o sig.p7s)");
    command->add_option("FILE", extract.file, "the signed file")->required();
    AddRangeOptions(command, extract.ranges);
    // An empty name stands for standard output, so no default value is set.
    command->add_option("-o,--output", extract.output, "where to write it (default standard output)");
    command->add_flag("--der", extract.der, "the DER message rather than its hexadecimal text");
    return command;
}

// pdf sign IN -o OUT: a PDF signed by an incremental update.
CLI::App *DefinePdfSign(CLI::App &pdf, CommandLine &line) {
    PdfSignOptions &pdfSign = line.pdfSign;
    CLI::App *command = pdf.add_subcommand(
        "sign", "sign a PDF by an incremental update (example: korvane pdf sign in.pdf --pfx me.p12 -o signed.pdf)");
    command->add_option("IN", pdfSign.input, "the PDF to sign (never changed)")->required();
    // Required here although sign has a default name: the input is left unchanged, and the user
    // has to say where the signed copy goes.
    command->add_option("-o,--output", pdfSign.output, "the signed PDF to write")->required();
    AddSignerOptions(command, pdfSign.identity);
    // Independent of the --field that AddRangeOptions defines: this one names a field to sign or
    // to create, not one to read.
    command->add_option("--field", pdfSign.field,
                        "signature field to sign or add (default: the only unsigned one, else SignatureN)");
    command->add_option("--reason", pdfSign.reason, "why it is signed");
    command->add_option("--location", pdfSign.location, "where it is signed");
    command->add_option("--contact", pdfSign.contact, "how to reach the signer");
    command->add_option("--name", pdfSign.name, "the signer's name");
    command->add_option("--visible", pdfSign.visible,
                        "draw the signature in this box: PAGE:X1,Y1,X2,Y2 in points (example: 1:36,36,236,96); "
                        "a pending field with a box of its own is drawn there anyway");
    command->add_option("--image", pdfSign.image,
                        "a JPEG image drawn at the left of the visible signature, beside its text")
        ->type_name("FILE");
    // The digest and timestamp options still parse beside this flag; PdfSignOptionWithoutEffect
    // refuses them, since the exports can honour neither.
    command->add_flag("--legacy", pdfSign.legacy,
                      "sign through the library's exports (adbe.pkcs7.detached, SHA-1, no signed "
                      "attributes) in place of PAdES B-B, for peers that need it");
    // The exports sign with SHA-1; the chain is added to their message.
    AddProfileOptions(command, pdfSign.profileChoice);
    // The sources it speaks of parse without --ltv too, and are then refused by
    // PdfSignOptionWithoutEffect.
    command->add_flag("--ltv", pdfSign.ltv,
                      "append the new signature's validation data (/DSS) after it: give --crl, --ocsp-response or "
                      "--online");
    // The timeout is left out because AddProfileOptions has already added --network-timeout, and
    // CLI11 throws when a name is defined twice on one command. OptionWithoutEffect later copies
    // the value over.
    AddValidationDataOptions(command, pdfSign.validation, false);
    AddChunk(command, line.common);
    return command;
}

// pdf verify FILE...: every signature of the PDFs and what changed after it.
CLI::App *DefinePdfVerify(CLI::App &pdf, CommandLine &line) {
    PdfVerifyOptions &pdfVerify = line.pdfVerify;
    CLI::App *command = pdf.add_subcommand(
        "verify", "check every signature of a PDF and what changed after it (example: korvane pdf verify signed.pdf)");
    command->add_option("FILE", line.files, "the signed PDFs")->required();
    // The braces give the value that the bare flag stands for, so --allow-later-revisions means
    // annotations. Another level has to be joined with "=", as in --allow-later-revisions=none;
    // after a space the word would be taken for a FILE.
    command
        ->add_flag("--allow-later-revisions{annotations}", pdfVerify.allowLaterRevisions,
                   "what revisions after a signature may do: none, signatures (the default without the option: new "
                   "signatures and validation data), form-filling (also fill in existing fields), annotations (the "
                   "default with the option: also add, change or remove comments), document-information (also "
                   "change the title, author and metadata); a certification's DocMDP permissions and field locks "
                   "bound it whatever is given")
        ->check(CLI::IsMember({"none", "signatures", "form-filling", "annotations", "document-information"}));
    AddTrustOptions(*command, pdfVerify.trust);
    command->add_flag("--reject-sha1", pdfVerify.rejectSha1,
                      "a SHA-1 signature made after 2016 does not verify (by default it is reported as "
                      "weak_digest)");
    // Registered together with --max-values below as separate limits: bytes inflated, objects
    // listed and values held can each grow while the other two stay small.
    AddBudgetOptions(command, pdfVerify.maxInflatedMiB, pdfVerify.maxObjects);
    command
        ->add_option("--max-values", pdfVerify.maxValues,
                     "values the objects of a document's later revisions may hold together (default 2000000); one "
                     "that holds more is refused")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 40));
    AddJobs(command, line.jobs);
    AddSummary(command, line.common);
    AddChunk(command, line.common);
    return command;
}

// pdf timestamp IN -o OUT: a document timestamp added.
CLI::App *DefinePdfTimestamp(CLI::App &pdf, CommandLine &line) {
    PdfTimestampOptions &pdfTimestamp = line.pdfTimestamp;
    CLI::App *command = pdf.add_subcommand(
        "timestamp", "add a document timestamp over the whole PDF (example: korvane pdf timestamp in.pdf -o out.pdf "
                     "--tsa http://tsa.example/)");
    command->add_option("IN", pdfTimestamp.input, "the PDF to timestamp (never changed)")->required();
    command->add_option("-o,--output", pdfTimestamp.output, "the timestamped PDF to write")->required();
    command->add_option("--field", pdfTimestamp.field, "the timestamp's field (default SignatureN)");
    // Element 0 is --tsa. A timestamp cannot be made without an authority, so the option that
    // signing leaves optional is required here.
    AddTimestampOptions(command, pdfTimestamp.profileChoice)[0]->required();
    return command;
}

// pdf ltv IN -o OUT: the signatures' validation data appended.
CLI::App *DefinePdfLtv(CLI::App &pdf, CommandLine &line) {
    PdfLtvOptions &pdfLtv = line.pdfLtv;
    CLI::App *command = pdf.add_subcommand(
        "ltv", "append every signature's certificates, CRLs and OCSP answers as the PDF's validation data (example: "
               "korvane pdf ltv signed.pdf -o ltv.pdf --online)");
    command->add_option("IN", pdfLtv.input, "the signed PDF (never changed)")->required();
    command->add_option("-o,--output", pdfLtv.output, "the PDF to write")->required();
    // Passes true because no timestamp options are added here, so this call has to supply
    // --network-timeout itself.
    AddValidationDataOptions(command, pdfLtv.sources, true);
    AddBudgetOptions(command, pdfLtv.maxInflatedMiB, pdfLtv.maxObjects);
    // Goes into the same field as the --trust of the verifying commands, but these roots are
    // material to embed, not anchors to judge a chain by.
    command->add_option("--trust", pdfLtv.sources.files, "root certificates (PEM or DER) to embed too; repeatable")
        ->allow_extra_args(false);
    return command;
}

// pdf revision IN N -o OUT: one revision written out.
CLI::App *DefinePdfRevision(CLI::App &pdf, CommandLine &line) {
    PdfRevisionOptions &pdfRevision = line.pdfRevision;
    CLI::App *command = pdf.add_subcommand(
        "revision", "write the document as one of its revisions, or as a signature signed it, to open it beside "
                    "the document as it is (example: korvane pdf revision signed.pdf --signed-by 1 -o as-signed.pdf)");
    command->add_option("IN", pdfRevision.input, "the PDF (never changed)")->required();
    // Positional words are filled in the order they are defined, so N has to come after IN.
    // Counting starts at 1, and 0 is refused.
    auto *revisionNumber = command->add_option("N", pdfRevision.revision,
                                               "the revision to write: 1 is the first, as pdf verify counts them")
                               ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 30));
    command->add_option("-o,--output", pdfRevision.output, "the PDF to write")->required();
    // Kept as text because it may be a number or a field's name. It excludes N since both choose
    // where the written document ends.
    command
        ->add_option("--signed-by", pdfRevision.signedBy,
                     "write the bytes this signature signed: its number as pdf verify gives it, or its field's name")
        ->excludes(revisionNumber);
    return command;
}

}  // namespace

// Builds the whole command tree and returns pointers to its commands, which app owns. The options
// write straight into line when app parses, so both objects must outlive the parse, and line holds
// its defaults until then. OptionWithoutEffect is meant for after parsing, when the pointers tell
// which command was chosen.
Commands DefineCommandLine(CLI::App &app, CommandLine &line) {
    CommonOptions &common = line.common;
    // Options are "-x" and "--name" on every system: a word that begins with
    // '/' is an absolute path (as Wine hands them on) and never an option.
    app.allow_windows_style_options(false);
    app.description("korvane: sign files with X.509 certificates and check the signatures they carry");
    app.footer(ExitStatusTable());
    app.set_version_flag("--version", VersionText(), "print the version and exit");
    // On the tool itself, for "korvane --json verify FILE"; the loop below adds the same flags to
    // the commands, for "korvane verify FILE --json".
    AddOutputFlags(&app, common);
    Commands c{};

    c.digest = DefineDigest(app, line);
    c.sign = DefineSign(app, line);
    c.verify = DefineVerify(app, line);
    c.extract = DefineExtract(app, line);
    c.demo = app.add_subcommand(
        "demo", "sign and verify a sample file with the test identity, then tamper with it (example: korvane demo)");
    c.pdf = app.add_subcommand("pdf", PdfAvailable() ? "sign and verify PDF documents (example: korvane pdf verify signed.pdf)"
                                                     : "PDF documents: not in this build (it has no libqpdf)");
    // Exactly one: "korvane pdf" alone is a usage error and does not pass silently.
    c.pdf->require_subcommand(1);
    c.pdfSign = DefinePdfSign(*c.pdf, line);
    c.pdfVerify = DefinePdfVerify(*c.pdf, line);
    c.pdfTimestamp = DefinePdfTimestamp(*c.pdf, line);
    c.pdfLtv = DefinePdfLtv(*c.pdf, line);
    c.pdfRevision = DefinePdfRevision(*c.pdf, line);
    c.help = app.add_subcommand("help", "describe a command (example: korvane help sign)");
    c.help->add_option("COMMAND", line.helpTopic, "the command");

    // The pdf group is listed as well as its commands, so the flags are also taken between "pdf"
    // and the command's name. A command added to the tree has to be added here to get the flags
    // and the exit status table.
    for (CLI::App *command :
         {c.digest, c.sign, c.verify, c.extract, c.demo, c.pdf, c.pdfSign, c.pdfVerify, c.pdfTimestamp, c.pdfLtv,
          c.pdfRevision}) {
        AddOutputFlags(command, common);
        command->footer(ExitStatusTable());
    }
    return c;
}

namespace {

// Counts uses on the command line, which tells an option that was given from one that merely holds
// its default. CLI11 throws for a name the command does not define, so the names asked for must
// match the definitions above.
bool Given(const CLI::App *command, const std::string &name) { return command->count(name) > 0; }

// The option takes the place where other failures name a file, so the message begins with the word
// the user has to change.
Failure NoEffect(const std::string &option, const std::string &why, const std::string &hint) {
    return Failure(FailureKind::kUsage, option, why, hint);
}

// Reports the first conflict it finds, so a command line with several is corrected one at a time.
// These rules depend on values and on absent options, and their messages explain the way out,
// which a plain exclusion would not.
std::optional<Failure> SignOptionWithoutEffect(const CLI::App *sign, const SignOptions &options) {
    const bool pkcs7 = options.profile == "pkcs7";
    if (pkcs7 && Given(sign, "--digest"))
        return NoEffect("--digest", "a PKCS #7 signature (--profile pkcs7) is made by the library's exports, with SHA-1",
                        "leave out --profile pkcs7: the default profile, CAdES-B, signs with --digest sha256, sha384 "
                        "or sha512");
    // --chain and --no-chain are missing from these tests on purpose of the rule above: the chain
    // goes into a PKCS #7 message as well.
    for (const char *option : {"--tsa", "--tsa-ca"})
        if (pkcs7 && Given(sign, option))
            return NoEffect(option, "a PKCS #7 signature (--profile pkcs7) takes no timestamp",
                            "leave out --profile pkcs7: the default profile, CAdES-B, with --tsa URL makes CAdES-T");
    // The timeout has a default, so its value cannot show whether the user set it; the count can.
    if (Given(sign, "--network-timeout") && !Given(sign, "--tsa"))
        return NoEffect("--network-timeout", "no server is asked without --tsa",
                        "give --tsa URL with it, or leave it out");
    // With --embed the bytes signed are given by the ranges, so a length would be a second and
    // conflicting answer.
    if (options.embed && Given(sign, "--length"))
        return NoEffect("--length", "--embed signs the window's two ranges, whatever their length",
                        "leave out --length, or leave out --embed to sign the first N bytes into a detached "
                        "signature");
    // Either range option would otherwise be ignored, and the user would get a detached signature
    // of the whole file while believing the ranges were signed.
    if (!options.embed)
        for (const char *option : {"--ranges", "--byterange"})
            if (Given(sign, option))
                return NoEffect(option, "the ranges say where to embed the signature, and --embed is not given",
                                "give --embed with it, or leave it out for a detached signature of the whole file");
    return std::nullopt;
}

// Same approach as for sign, with --legacy in the role of --profile pkcs7 and --ltv deciding
// whether the validation data options mean anything.
std::optional<Failure> PdfSignOptionWithoutEffect(const CLI::App *pdfSign, const PdfSignOptions &options) {
    for (const char *option : {"--digest", "--tsa", "--tsa-ca"})
        if (options.legacy && Given(pdfSign, option))
            return NoEffect(option,
                            std::string("--legacy signs through the library's exports, with SHA-1 and ") +
                                (std::string(option) == "--digest" ? "no choice of digest" : "no timestamp"),
                            "leave out --legacy: the default, PAdES B-B, takes --digest, and --tsa makes PAdES B-T");
    // Has to come before the timeout test below: once this loop has passed, --online implies
    // --ltv.
    if (!options.ltv)
        for (const char *option : {"--crl", "--ocsp-response", "--online", "--intermediates"})
            if (Given(pdfSign, option))
                return NoEffect(option, "validation data is appended only with --ltv",
                                "give --ltv with it, or add the data later with korvane pdf ltv");
    // Two kinds of server can make the timeout useful, a timestamp authority or a responder asked
    // with --online. With neither of them nobody is waited for.
    if (Given(pdfSign, "--network-timeout") && !Given(pdfSign, "--tsa") && !options.validation.online)
        return NoEffect("--network-timeout", "no server is asked without --tsa or --online",
                        "give --tsa URL or --ltv --online with it, or leave it out");
    return std::nullopt;
}

}  // namespace

// Run after parsing and before the command's work. It takes line as non-const because it also
// settles one value, the shared timeout of pdf sign; commands without such rules get no failure.
std::optional<Failure> OptionWithoutEffect(const Commands &commands, CommandLine &line) {
    // A CLI::App converts to true once it has been parsed, so this asks whether sign is the
    // command that was chosen.
    if (*commands.sign) return SignOptionWithoutEffect(commands.sign, line.sign);
    if (*commands.pdfSign) {
        // One timeout for every server pdf sign asks: the authorities and, with --ltv --online, the responders.
        if (Given(commands.pdfSign, "--network-timeout"))
            line.pdfSign.validation.networkTimeout = line.pdfSign.profileChoice.networkTimeout;
        return PdfSignOptionWithoutEffect(commands.pdfSign, line.pdfSign);
    }
    // One detached signature cannot belong to several files. With a.pdf, b.pdf and --signature
    // a.p7s the run is refused before either file is checked, and the message counts the 2 files.
    if (*commands.verify && !line.verify.signature.empty() && line.files.size() > 1)
        return NoEffect("--signature", "names one file's detached signature, and " + std::to_string(line.files.size()) +
                                           " files are given",
                        "give --signature-suffix .p7s to check each file against its own FILE.p7s, or one file "
                        "with --signature");
    return std::nullopt;
}

}  // namespace korvane::cli
