// Writes korvane's man page and bash completion from its command-line
// definition, so that both always name the options the tool has.
// Usage: korvane_make_docs MAN_PAGE COMPLETION
#include <fstream>
#include <iostream>

#include "command_line.h"
#include "output.h"

namespace korvane::cli {
namespace {

std::string Roff(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

std::string OptionNames(const CLI::Option *option) {
    std::string names;
    for (const std::string &s : option->get_snames()) names += (names.empty() ? "-" : ", -") + s;
    for (const std::string &l : option->get_lnames()) names += (names.empty() ? "--" : ", --") + l;
    if (names.empty()) return option->get_name();
    if (option->get_expected_max() != 0) names += " " + (option->get_option_text().empty() ? std::string("VALUE") : option->get_type_name());
    return names;
}

void WriteManPage(std::ostream &out, const CLI::App &app, const std::vector<CLI::App *> &commands) {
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
            if (option->get_name() == "--help") continue;
            out << ".TP\n.B " << Roff(OptionNames(option)) << "\n" << Roff(option->get_description()) << "\n";
        }
    }
    out << ".SH EXIT STATUS\n";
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
        for (const CLI::App *sub : command->get_subcommands({})) subs += (subs.empty() ? "" : "|") + sub->get_name();
        if (!subs.empty() && command->get_parent() == &app)
            out << "            " << command->get_name() << ") case ${COMP_WORDS[i]} in " << subs
                << ") command=\"$command ${COMP_WORDS[i]}\"; continue ;; esac ;;\n";
    }
    out << "        esac\n"
           "        given=1\n"
           "    done\n"
           "    local words subs=\n    case $command in\n";
    std::string names;
    for (const CLI::App *command : commands) {
        if (command->get_parent() == &app) names += (names.empty() ? "" : " ") + command->get_name();
        std::string words, subs;
        for (const CLI::App *sub : command->get_subcommands({})) subs += " " + sub->get_name();
        if (command->get_name() == "help")  // help takes a command's name
            for (const CLI::App *one : commands)
                if (one->get_parent() == &app) subs += " " + one->get_name();
        words = subs;
        for (const CLI::Option *option : command->get_options())
            for (const std::string &l : option->get_lnames())
                if (words.find(" --" + l + " ") == std::string::npos && !words.ends_with(" --" + l))
                    words += " --" + l;
        out << "        \"" << CommandName(*command) << "\") words=\"" << words.substr(1) << "\"";
        if (!subs.empty()) out << " subs=\"" << subs.substr(1) << "\"";
        out << " ;;\n";
    }
    std::string global;
    for (const CLI::Option *option : app.get_options())
        for (const std::string &l : option->get_lnames()) global += " --" + l;
    out << "        '') words=\"" << names << global << "\" ;;\n";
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
    const Commands c = DefineCommandLine(app, line);
    const std::vector<CLI::App *> commands = {c.digest, c.sign, c.verify, c.extract, c.demo,
                                              c.pdf,    c.pdfSign, c.pdfVerify, c.help};
    std::ofstream man(argv[1]), completion(argv[2]);
    WriteManPage(man, app, commands);
    WriteCompletion(completion, app, commands);
    return man && completion ? 0 : 2;
}
