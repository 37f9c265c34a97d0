// Writes korvane's man page and bash completion from its command-line
// definition, so that both always name the options the tool has.
// Usage: korvane_make_docs MAN_PAGE COMPLETION
#include <fstream>
#include <map>
#include <iostream>

#include "command_line.h"
#include "output.h"

namespace korvane::cli {
namespace {

// Lines of the README, each run as it stands by the tool's tests (in a
// folder with report.pdf, contract.txt, me.p12, you.p12, pw and ca.pem).
const char *const kExamples[] = {
    "korvane digest report.pdf",
    "korvane sign report.pdf --pfx me.p12 --password-file pw",
    "korvane verify report.pdf --signature report.pdf.p7s --trust ca.pem",
    "korvane sign report.pdf --length 4096 --hex --pfx me.p12 --password-file pw",
    "korvane verify report.pdf --signature report.pdf.p7s.hex --prefix 4096 --trust ca.pem",
    "korvane verify report.pdf --signature-suffix .p7s --trust ca.pem",
    "korvane sign contract.txt --pfx me.p12 -o contract.p7s",
    "korvane pdf sign report.pdf -o tried.pdf --test-identity",
    "korvane pdf verify tried.pdf --no-trust-check",
    "korvane pdf sign report.pdf -o signed.pdf --pfx me.p12 --password-file pw",
    "korvane pdf sign signed.pdf -o countersigned.pdf --pfx you.p12 --field Review",
    "korvane pdf verify countersigned.pdf --trust ca.pem",
    "korvane pdf revision countersigned.pdf --signed-by 1 -o as-signed.pdf",
    "korvane pdf sign report.pdf -o strong.pdf --pfx me.p12 --digest sha384",
    "korvane verify signed.pdf --byterange --trust ca.pem",
    "korvane help verify",
};

// Makes text plain to roff: a backslash becomes \e and a hyphen \-, so "--pfx" is written
// "\-\-pfx" and prints as the two characters a user types. Text that is already roff markup must
// not pass through here, or its escapes would be printed.
std::string Roff(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    // A line that begins with a dot or an apostrophe is a roff request and would not be printed;
    // the zero-width \& in front makes it text. Only the start is looked at, so the text is taken
    // to be a single line.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// What an option's value is: its choices, FILE, N, URL, SECONDS or TEXT.
std::string ValueName(const CLI::Option *option) {
    // The tests below run from the surest sign to the weakest, and the first that matches wins:
    // choices in the type, a fixed name, a numeric type, then hints in the description and the
    // name.
    const std::string type = option->get_type_name();
    const std::size_t open = type.find('{'), close = type.rfind('}');
    if (open != std::string::npos && close != std::string::npos && close > open) {
        std::string choices = type.substr(open + 1, close - open - 1);
        // A type holding "{sha256,sha384}" gives "sha256|sha384", the man page's way of showing
        // alternatives.
        for (char &c : choices)
            if (c == ',') c = '|';
        return choices;
    }
    const std::string name = option->get_name();
    const std::string description = option->get_description();
    // Forms that the type and description tests below would not give, keyed by long name with its
    // dashes; an entry here overrides those tests but not a set of choices.
    static const std::map<std::string, std::string> kNamed = {
        {"--ranges", "A,B,C,D"}, {"--visible", "PAGE:X1,Y1,X2,Y2"}, {"--at", "claimed|TIME"},
        {"--crl", "FILE"},       {"--ocsp-response", "FILE"},      {"--signature", "FILE"},
        {"--subject", "TEXT"},   {"--signature-suffix", "SUFFIX"}, {"--signed-by", "K"}};
    for (const std::string &l : option->get_lnames())
        if (const auto named = kNamed.find("--" + l); named != kNamed.end()) return named->second;
    // rfind with position 0 tests only the start of the string, so a type with a check's text
    // after "UINT" still counts as a number.
    if (type.rfind("UINT", 0) == 0 || type.rfind("INT", 0) == 0 || type.rfind("NUMBER", 0) == 0)
        return name.find("timeout") != std::string::npos ? "SECONDS" : "N";
    if (type == "FILE" || description.find("file") != std::string::npos ||
        description.find("PEM or DER") != std::string::npos || name == "--output" || name == "-o,--output")
        return "FILE";
    // A name that holds both "tsa" and "ca" is not taken for an address and falls through to TEXT,
    // unless an earlier test has already answered.
    if (name.find("tsa") != std::string::npos && name.find("ca") == std::string::npos) return "URL";
    return "TEXT";
}

// Builds the heading of an option's entry, short names before long ones: "o" and "output" give
// "-o, --output", and ValueName then adds " FILE".
std::string OptionNames(const CLI::Option *option) {
    std::string names;
    for (const std::string &s : option->get_snames()) names += (names.empty() ? "-" : ", -") + s;
    for (const std::string &l : option->get_lnames()) names += (names.empty() ? "--" : ", --") + l;
    // A positional argument has neither short nor long names, so its own name stands alone,
    // without a value after it.
    if (names.empty()) return option->get_name();
    // A flag expects no value, so its maximum is 0 and nothing follows its names.
    if (option->get_expected_max() != 0) names += " " + ValueName(option);
    return names;
}

// The values an enumerated option takes ("sha256 sha384 sha512"), from the
// set its check names; empty for any other option.
std::string Choices(const CLI::Option *option) {
    const std::string type = option->get_type_name();
    const std::size_t open = type.find('{'), close = type.rfind('}');
    // A type without braces yields an empty string, which WriteCompletion takes to mean that the
    // option has no fixed values.
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    std::string words = type.substr(open + 1, close - open - 1);
    for (char &c : words)
        if (c == ',') c = ' ';
    return words;
}

// Text from the command-line definition goes through Roff, while the literals here are already
// roff and are written as they stand. A hyphen added to a literal therefore needs its own
// backslash.
void WriteManPage(std::ostream &out, const CLI::App &app, const std::vector<CLI::App *> &commands) {
    // The date field is left empty, so the page does not change with the day it is made.
    out << ".TH KORVANE 1 \"\" \"" << VersionText() << "\" \"User Commands\"\n";
    out << ".SH NAME\nkorvane \\- sign files with X.509 certificates and check the signatures they carry\n";
    out << ".SH SYNOPSIS\n.B korvane\n[\\-\\-json] [\\-\\-quiet] \\fICOMMAND\\fR [\\fIOPTIONS\\fR] \\fIFILE\\fR...\n";
    out << ".SH DESCRIPTION\n" << Roff(app.get_description()) << ".\n";
    out << "Results go to standard output as \\fBkey: value\\fR lines, or with \\fB\\-\\-json\\fR as one JSON "
           "object for every outcome, failures included. Each failure is printed once on standard error as "
           "\\fBkorvane: \\fIwhat\\fB: \\fIwhy\\fR, followed by what to do. Passwords and PINs never come from "
           "the command line: a file (\\-\\-password\\-file, \\-\\-pin\\-file), KORVANE_PASSWORD or KORVANE_PIN, "
           "or a prompt without echo.\n";
    out << ".SH COMMANDS\n";
    for (const CLI::App *command : commands) {
        out << ".SS " << CommandName(*command) << "\n" << Roff(command->get_description()) << "\n";
        for (const CLI::Option *option : command->get_options()) {
            // Skipped so that the same help entry is not repeated under each command.
            if (option->get_name() == "--help") continue;
            out << ".TP\n.B " << Roff(OptionNames(option)) << "\n" << Roff(option->get_description()) << "\n";
        }
    }
    out << ".SH EXAMPLES\n.nf\n";  // one example a line, as typed: no filling, no hyphens
    for (const char *example : kExamples) out << Roff(example) << "\n";
    out << ".fi\n";
    out << ".SH EXIT STATUS\n";
    // This list is kept by hand: a status added to ExitStatus appears in the page only once it is
    // named here too.
    for (ExitStatus s : {ExitStatus::kOk, ExitStatus::kNotVerified, ExitStatus::kFailed, ExitStatus::kUntrusted,
                         ExitStatus::kUsage})
        out << ".TP\n.B " << static_cast<int>(s) << "\n" << Roff(ExitStatusMeaning(s)) << "\n";
    out << ".SH ENVIRONMENT\n.TP\n.B KORVANE_PASSWORD\nthe PKCS#12 password, when no \\-\\-password\\-file is given\n"
           ".TP\n.B KORVANE_PIN\nthe token PIN, when no \\-\\-pin\\-file is given\n"
           ".TP\n.B KORVANE_PKCS11_MODULE\nthe PKCS#11 module of the token\n"
           ".TP\n.B KORVANE_TEST_IDENTITY\nwhere the test identity is, in place of the installed one\n"
           ".TP\n.B TMPDIR\nwhere temporary files go that are not kept beside the file they belong to\n";
    out << ".SH FILES\n.TP\n.B share/korvane/schema/\\fICOMMAND\\fB.schema.json\\fR\n"
           "under the installation prefix (beside share/man): the JSON Schema of each command's \\-\\-json answer "
           "(verify, pdf\\-verify, ...; korvane.schema.json for an answer without a command, common.schema.json for "
           "the parts they share). Times are RFC 3339 in UTC, byte ranges four integers, lists arrays.\n";
}

// Each command completes its own options: "pdf" its commands, "pdf verify"
// the options of pdf verify, never those of pdf sign.
void WriteCompletion(std::ostream &out, const CLI::App &app, const std::vector<CLI::App *> &commands) {
    // The script's first loop stops before the word being typed, so a half-typed command is not
    // yet taken as the command. It leaves i at the command, and the second loop goes on from the
    // word after it.
    out << "# bash completion for korvane\n_korvane() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} command= i\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        [[ ${COMP_WORDS[i]} != -* ]] && { command=${COMP_WORDS[i]}; break; }\n"
           "    done\n"
           "    local given=  # a word after the command that is not its own command: a file\n"
           "    for ((i++; i < COMP_CWORD; i++)); do\n"
           "        [[ ${COMP_WORDS[i]} == -* ]] && continue\n"
           "        case $command in\n";
    for (const CLI::App *command : commands) {
        std::string subs;
        // The empty filter asks CLI11 for all subcommands; the call without an argument would
        // return only those parsed, and nothing is parsed here.
        for (const CLI::App *sub : command->get_subcommands({})) subs += (subs.empty() ? "" : "|") + sub->get_name();
        // For a command with subcommands this writes an arm that joins the two words, so "pdf"
        // followed by "verify" sets command to "pdf verify". That must be the same text
        // CommandName gives, since the later case on $command matches against it.
        if (!subs.empty() && command->get_parent() == &app)
            out << "            " << command->get_name() << ") case ${COMP_WORDS[i]} in " << subs
                << ") command=\"$command ${COMP_WORDS[i]}\"; continue ;; esac ;;\n";
    }
    std::string pdfSubs;
    for (const CLI::App *command : commands)
        if (command->get_parent() && command->get_parent()->get_name() == "pdf") pdfSubs += " " + command->get_name();
    // After "help", the word "pdf" makes the command "help pdf", whose own arm further down offers
    // the commands under pdf.
    out << "            help) case ${COMP_WORDS[i]} in pdf) command=\"help pdf\"; continue ;; esac ;;\n";
    out << "        esac\n"
           "        given=1\n"
           "    done\n"
           "    # The value of an option: its choices, else a file.\n"
           "    case ${COMP_WORDS[COMP_CWORD-1]} in\n";
    // One entry for each long name across all commands, so no arm is written twice. A later
    // command's words replace an earlier one's, which means options that share a name have to
    // share their choices.
    std::map<std::string, std::string> choices;
    for (const CLI::App *command : commands)
        for (const CLI::Option *option : command->get_options())
            if (const std::string words = Choices(option); !words.empty() && option->get_expected_max() != 0)
                for (const std::string &l : option->get_lnames()) choices["--" + l] = words;
    // The script looks at the word before the cursor; when it is one of these options, it offers
    // the choices and returns before commands or files are considered.
    for (const auto &[name, words] : choices)
        out << "        " << name << ") COMPREPLY=($(compgen -W \"" << words << "\" -- \"$cur\")); return ;;\n";
    out << "    esac\n"
           "    local words subs=\n    case $command in\n";
    std::string names;
    for (const CLI::App *command : commands) {
        if (command->get_parent() == &app) names += (names.empty() ? "" : " ") + command->get_name();
        std::string words, subs;
        for (const CLI::App *sub : command->get_subcommands({})) subs += " " + sub->get_name();
        if (command->get_name() == "help")  // help takes a command's name
            for (const CLI::App *one : commands)
                if (one->get_parent() == &app) subs += " " + one->get_name();
        // Subcommands come first, then the options; each word is added with a space in front,
        // which the checks and substr calls below rely on.
        words = subs;
        for (const CLI::Option *option : command->get_options())
            for (const std::string &l : option->get_lnames())
                if (words.find(" --" + l + " ") == std::string::npos && !words.ends_with(" --" + l))
                    words += " --" + l;
        // Drops the leading space. substr(1) throws on an empty string, so each command must have
        // at least one subcommand or long option.
        out << "        \"" << CommandName(*command) << "\") words=\"" << words.substr(1) << "\"";
        if (!subs.empty()) out << " subs=\"" << subs.substr(1) << "\"";
        out << " ;;\n";
    }
    std::string global;
    for (const CLI::Option *option : app.get_options())
        for (const std::string &l : option->get_lnames()) global += " --" + l;
    // With no commands under pdf the string is empty, and starting at 0 instead of 1 keeps substr
    // from throwing.
    out << "        \"help pdf\") subs=\"" << pdfSubs.substr(pdfSubs.empty() ? 0 : 1) << "\" ;;\n";
    // The arm for a line with no command yet: the top-level commands and the options of the tool
    // itself.
    out << "        '') words=\"" << names << global << "\" ;;\n";
    // The final choice: "korvane pdf " offers subcommands, since subs is set and nothing is given;
    // "korvane pdf verify " has no subs and offers files; a word starting with a dash gets the
    // options. The "-o filenames" setting lets readline treat the results as file names, for
    // example adding a slash to folders.
    out << "    esac\n"
           "    if [[ $cur == -* || -z $command ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
           "    elif [[ -n $subs && -z $given ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$subs\" -- \"$cur\"))\n"
           "    else\n        COMPREPLY=($(compgen -f -- \"$cur\"))\n    fi\n}\n"
           "complete -o filenames -F _korvane korvane\n";
}

}  // namespace
}  // namespace korvane::cli

int main(int argc, char **argv) {
    using namespace korvane::cli;
    if (argc != 3) {
        std::cerr << "usage: korvane_make_docs MAN_PAGE COMPLETION\n";
        return 64;
    }
    CommandLine line;
    CLI::App app{"korvane"};
    app.name("korvane");
    // Only the definition is needed: no arguments are parsed into line, and both writers read app
    // and its commands.
    const Commands c = DefineCommandLine(app, line);
    // Both outputs describe the commands in this list, in this order, so a new command has to be
    // added here to get its section and its completion arm.
    const std::vector<CLI::App *> commands = {c.digest,  c.sign,      c.verify,       c.extract, c.demo, c.pdf,
                                              c.pdfSign, c.pdfVerify, c.pdfTimestamp, c.pdfLtv,  c.pdfRevision, c.help};
    std::ofstream man(argv[1]), completion(argv[2]);
    WriteManPage(man, app, commands);
    WriteCompletion(completion, app, commands);
    // A stream whose file could not be opened stays in a failed state through the writes, which
    // then do nothing, and the exit status is 2.
    return man && completion ? 0 : 2;
}
