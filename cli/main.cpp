// korvane: sign files, embed signatures into their windows, verify and
// extract them, through the library's exports.
#include <algorithm>
#include <cstring>

#include "command_line.h"
#include "input_file.h"
#include "os.h"
#include "pdf/pdf_commands.h"

namespace korvane::cli {
namespace {

const char *const kCommandNames[] = {"digest", "sign", "verify", "extract", "demo", "pdf", "help"};

std::size_t EditDistance(const std::string &a, const std::string &b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string CommandList() {
    std::string out;
    for (const char *name : kCommandNames) out += (out.empty() ? "" : ", ") + std::string(name);
    return out;
}

bool IsCommand(const std::string &word) {
    return std::any_of(std::begin(kCommandNames), std::end(kCommandNames), [&](const char *n) { return word == n; });
}

// The first word that is not an option: the command the user meant.
std::string FirstWord(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') return argv[i];
    return {};
}

// The second word that is not an option: a pdf command's own name.
std::string SecondWord(int argc, char **argv) {
    for (int i = 1, seen = 0; i < argc; ++i)
        if (argv[i][0] != '-' && seen++ == 1) return argv[i];
    return {};
}

// "pdf sign" or "pdf verify" when the words after "pdf" name one, so that a
// usage error names the whole command; else `word` itself.
std::string CommandWords(int argc, char **argv, const std::string &word) {
    const std::string second = word == "pdf" ? SecondWord(argc, argv) : "";
    return second == "sign" || second == "verify" || second == "timestamp" || second == "ltv" ||
                   second == "revision"
               ? word + " " + second
                                                                                               : word;
}

// "pdf frob": a pdf command that is not one.
Failure UnknownPdfCommand(const std::string &word) {
    const std::string list = "the pdf commands are sign, verify, timestamp, ltv and revision; see korvane help pdf";
    for (const char *name : {"sign", "verify", "timestamp", "ltv", "revision"})
        if (EditDistance(word, name) < 3)
            return Failure(FailureKind::kUsage, "pdf " + word, "no such command",
                           "did you mean 'korvane pdf " + std::string(name) + "'? (" + list + ")");
    return Failure(FailureKind::kUsage, "pdf " + word, "no such command", list);
}

Failure UnknownCommand(const std::string &word) {
    if (word.rfind("pdf ", 0) == 0) return UnknownPdfCommand(word.substr(4));
    std::string best;
    std::size_t distance = 3;
    for (const char *name : kCommandNames)
        if (std::size_t d = EditDistance(word, name); d < distance) distance = d, best = name;
    return Failure(FailureKind::kUsage, word, "no such command",
                   best.empty() ? "the commands are " + CommandList() + "; see korvane --help"
                                : "did you mean 'korvane " + best + "'? (the commands are " + CommandList() + ")");
}

// Failures of the command line itself, through the same report as any other.
int UsageFailure(const OutputOptions &output, const std::string &command, Failure failure) {
    Report report(output, command);
    report.outcome().failure = std::move(failure);
    return report.Emit();
}

// A help text as is, or with --json as the answer's "help" field.
int PrintHelp(const OutputOptions &output, const std::string &text) {
    if (!output.json) {
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    Report report(output, "help");
    report.fields().Add("help", text);
    return report.Emit();
}

int Help(CLI::App &app, const Commands &commands, const std::string &topic, const OutputOptions &output) {
    if (topic.empty()) return PrintHelp(output, app.help());
    for (CLI::App *command : {commands.digest, commands.sign, commands.verify, commands.extract, commands.demo,
                              commands.pdf, commands.pdfSign, commands.pdfVerify, commands.pdfTimestamp,
                              commands.pdfLtv, commands.pdfRevision, commands.help})
        if (CommandName(*command) == topic) {
            // Its usage line names the whole command: "korvane pdf sign", not "sign".
            const std::size_t last = topic.rfind(' ');
            const std::string parents = last == std::string::npos ? "korvane" : "korvane " + topic.substr(0, last);
            return PrintHelp(output, command->help(parents));
        }
    return UsageFailure(output, "help", UnknownCommand(topic));
}

void RequireSigner(const IdentityChoice &identity, const std::string &command) {
    if (identity.pfx.empty() && !identity.token && !identity.testIdentity)
        throw Failure(FailureKind::kUsage, command, "no signer given",
                      "choose one of --pfx FILE (a PKCS#12 file), --token (a PKCS#11 token) or --test-identity "
                      "(the test identity, not for production use)");
}

// Ranges are asked for before any file is read: a usage error, said once.
bool HasRanges(const RangeChoice &ranges) { return !ranges.ranges.empty() || ranges.byteRange; }

Failure NoRanges(const std::string &command, const std::string &orElse = {}) {
    return Failure(FailureKind::kUsage, command, "no ranges given",
                   (PdfAvailable() ? "give the window's ranges with --ranges A,B,C,D, or --byterange for a PDF"
                                   : "give the window's ranges with --ranges A,B,C,D") +
                       orElse);
}

// verify without ranges: a PDF among the files is most likely meant for pdf verify.
Failure NoRangesToVerify(const std::vector<std::string> &files) {
    const auto pdf = std::find_if(files.begin(), files.end(), [](const std::string &file) { return LooksLikePdf(file); });
    if (pdf == files.end()) return NoRanges("verify", "; or a detached signature with --signature FILE");
    if (!PdfAvailable())
        return Failure(FailureKind::kUsage, "verify", "no ranges given",
                       *pdf + " is a PDF, and this build has no PDF commands: give its signature's ranges (the "
                              "numbers of its /ByteRange) with --ranges A,B,C,D");
    return Failure(FailureKind::kUsage, "verify", "no ranges given",
                   *pdf + " is a PDF: korvane pdf verify " + *pdf +
                       " checks its signatures and what changed after them (or give --byterange to check the "
                       "last signature's ranges only)");
}

// A trust, CRL or OCSP file that cannot be read is said alone, before any
// file is checked: no answer stands beside it.
std::optional<Failure> InputFailure(const ValidationContext &context) {
    for (const std::exception_ptr &failure : {context.anchorsFailure, context.revocationFailure}) {
        if (!failure) continue;
        try {
            std::rethrow_exception(failure);
        } catch (const Failure &f) {
            return f;
        }
    }
    return std::nullopt;
}

// An option the command does not take: named, with the commands that take it.
std::optional<Failure> OptionNotTaken(const Commands &c, const std::string &command, int argc, char **argv) {
    const std::vector<CLI::App *> all = {c.digest, c.sign,    c.verify,    c.extract,      c.demo,
                                         c.pdf,    c.pdfSign, c.pdfVerify, c.pdfTimestamp, c.pdfLtv, c.pdfRevision};
    const CLI::App *chosen = nullptr;
    for (const CLI::App *one : all)
        if (CommandName(*one) == command) chosen = one;
    if (!chosen) return std::nullopt;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word.rfind("--", 0) != 0 || word == "--") continue;
        word = word.substr(0, word.find('='));
        if (chosen->get_option_no_throw(word) || chosen->get_parent()->get_option_no_throw(word)) continue;
        std::string takers;
        for (const CLI::App *one : all)
            if (one->get_option_no_throw(word)) takers += (takers.empty() ? "" : ", ") + CommandName(*one);
        return Failure(FailureKind::kUsage, word, command + " takes no such option",
                       takers.empty() ? "see korvane help " + command
                                      : "it is an option of " + takers + "; see korvane help " + command);
    }
    return std::nullopt;
}

// One file: a flat answer; several (or --summary): one answer per file, in
// the order given, and their count.
template <class PerFile>
int RunOnFiles(const CommandLine &line, const std::string &name, PerFile perFile) {
    Report report(line.common.output, name);
    if (line.files.size() == 1 && !line.common.output.summary) {
        RunStep(report.outcome(), [&](Fields &out) { perFile(line.common, line.files[0], out); });
    } else {
        // Progress counts the whole process's reads: no use with several calls at once.
        CommandLine many = line;
        many.common.output.progress = false;
        for (Outcome &item : ForEachFile(line.files, line.jobs, [&](const std::string &file, Fields &out) {
                 perFile(many.common, file, out);
             }))
            report.AddItem(std::move(item));
    }
    return report.Emit();
}

// "help CMD" by hand: the parser would take CMD for the command itself.
// "help pdf sign": the two words name one command.
std::string HelpTopic(int argc, char **argv) {
    std::string topic;
    for (int i = 1, seen = 0; i < argc; ++i)
        if (argv[i][0] != '-' && seen++ >= 1) topic += (topic.empty() ? "" : " ") + std::string(argv[i]);
    return topic;
}

// A command line the parser refused: "korvane pdf" alone or with a word that
// is not one of its commands, an option the command does not take, or the
// parser's own words.
int ParseFailure(const CLI::ParseError &e, const Commands &commands, const CommandLine &line,
                 const std::string &command, int argc, char **argv) {
    if (command == "pdf" && dynamic_cast<const CLI::RequiredError *>(&e)) {
        const std::string second = SecondWord(argc, argv);
        return UsageFailure(line.common.output, command,
                            second.empty() ? Failure(FailureKind::kUsage, "pdf", "no pdf command given",
                                                     PdfAvailable()
                                                         ? "use korvane pdf sign, verify, timestamp, ltv or "
                                                           "revision; see korvane help pdf"
                                                         : "this build has no PDF commands; sign and verify a "
                                                           "prepared window with korvane sign --embed --ranges and "
                                                           "korvane verify --ranges")
                                           : UnknownPdfCommand(second));
    }
    if (dynamic_cast<const CLI::ExtrasError *>(&e))
        if (std::optional<Failure> failure = OptionNotTaken(commands, command, argc, argv))
            return UsageFailure(line.common.output, command, *failure);
    return UsageFailure(line.common.output, command,
                        Failure(FailureKind::kUsage, command.empty() ? "korvane" : command, e.what(),
                                "see korvane help " + command));
}

// The words parsed into `line`; a parse that ends the run (help, version, a
// usage error) gives its exit status.
std::optional<int> Parse(CLI::App &app, const Commands &commands, CommandLine &line, const std::string &word,
                         const std::string &command, int argc, char **argv) {
    try {
        if (!word.empty() && !IsCommand(word)) throw UnknownCommand(word);
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        if (line.common.output.json) return PrintHelp(line.common.output, app.help());  // the command's own help
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        if (line.common.output.json) {
            Report report(line.common.output, {});
            report.fields().Add("version", VersionText());
            return report.Emit();
        }
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        return ParseFailure(e, commands, line, command, argc, argv);
    } catch (const Failure &failure) {
        return UsageFailure(line.common.output, command, failure);
    }
    return std::nullopt;
}

// Which of pdf's commands the parser chose.
std::string PdfCommand(const Commands &commands) {
    return *commands.pdfSign        ? "pdf sign"
           : *commands.pdfTimestamp ? "pdf timestamp"
           : *commands.pdfLtv       ? "pdf ltv"
           : *commands.pdfRevision  ? "pdf revision"
                                    : "pdf verify";
}

// digest, verify and pdf verify: an answer per file; the anchors and
// revocation data read once for every file.
int RunFileCommand(const CommandLine &line, const Commands &commands, const std::string &command) {
    const CommonOptions &common = line.common;
    if (*commands.digest)
        return RunOnFiles(line, "digest",
                          [&](const CommonOptions &c, const std::string &file, Fields &out) {
                              Digest(c, file, line.length, out);
                          });
    if (*commands.verify && line.verify.signature.empty() && line.verify.signatureSuffix.empty() &&
        !HasRanges(line.verify.ranges))
        return UsageFailure(common.output, command, NoRangesToVerify(line.files));
    if (*commands.verify) {
        const ValidationContext context = ValidationContextFor(line.verify.trust);
        if (std::optional<Failure> failure = InputFailure(context)) return UsageFailure(common.output, command, *failure);
        return RunOnFiles(line, "verify",
                          [&](const CommonOptions &c, const std::string &file, Fields &out) {
                              Verify(c, line.verify, context, file, out);
                          });
    }
    const ValidationContext context = PdfVerifyContext(line.pdfVerify, line.common.chunk);
    if (std::optional<Failure> failure = InputFailure(context)) return UsageFailure(common.output, command, *failure);
    return RunOnFiles(line, "pdf verify",
                      [&](const CommonOptions &c, const std::string &file, Fields &out) {
                          PdfVerify(c, line.pdfVerify, context, file, out);
                      });
}

// The commands of one answer: sign, extract, demo and pdf's writers.
int RunOneAnswerCommand(const CommandLine &line, const Commands &commands, const std::string &command) {
    const CommonOptions &common = line.common;
    Report report(common.output, command);
    RunStep(report.outcome(), [&](Fields &out) {
        if (*commands.sign) {
            if (line.sign.embed && !HasRanges(line.sign.ranges)) throw NoRanges(command);
            RequireSigner(line.sign.identity, command);
            Sign(common, line.sign, out);
        } else if (*commands.pdfSign) {
            RequireSigner(line.pdfSign.identity, command);
            PdfSign(common, line.pdfSign, out);
        } else if (*commands.pdfTimestamp) {
            PdfTimestamp(common, line.pdfTimestamp, out);
        } else if (*commands.pdfLtv) {
            PdfLtv(common, line.pdfLtv, out);
        } else if (*commands.pdfRevision) {
            PdfRevision(common, line.pdfRevision, out);
        } else if (*commands.extract) {
            if (!HasRanges(line.extract.ranges)) throw NoRanges(command);
            Extract(common, line.extract, out);
        } else {
            Demo(common, out);
        }
    });
    return report.Emit();
}

int Run(int argc, char **argv) {
    CommandLine line;
    CLI::App app{"korvane"};
    app.name("korvane");
    const Commands commands = DefineCommandLine(app, line);
    // --json is known before parsing, so that usage errors answer in JSON too.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--json") == 0) line.common.output.json = true;
    const std::string word = FirstWord(argc, argv);
    std::string command = IsCommand(word) ? CommandWords(argc, argv, word) : "";
    if (word == "help") return Help(app, commands, HelpTopic(argc, argv), line.common.output);
    if (std::optional<int> status = Parse(app, commands, line, word, command, argc, argv)) return *status;
    if (command.empty())
        return UsageFailure(line.common.output, {},
                            Failure(FailureKind::kUsage, {}, "no command given",
                                    "the commands are " + CommandList() + "; see korvane --help"));
    if (*commands.pdf) command = PdfCommand(commands);
    if (std::optional<Failure> failure = OptionWithoutEffect(commands, line))
        return UsageFailure(line.common.output, command, *failure);
    SetResultStream(os::SetStandardOutputAside());
    if (*commands.digest || *commands.verify || *commands.pdfVerify) return RunFileCommand(line, commands, command);
    return RunOneAnswerCommand(line, commands, command);
}

}  // namespace
}  // namespace korvane::cli

int main(int argc, char **argv) { return korvane::cli::Run(argc, argv); }
