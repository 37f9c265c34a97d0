// What every korvane command answers, and how.
//
// A command fills an Outcome: ordered fields (text, number, bool, null, a
// time, a list of numbers or of texts, a nested object or a list of objects)
// and, when it did not succeed, one
// Failure. Commands throw a Failure (kind + what + why + hint) for anything
// that stops them; RunCommand catches it into the outcome, so a command never
// prints a failure itself. Report::Emit then answers in one of two forms:
//   text:  fields as "key: value" lines on stdout (nested keys as
//          "parent.key"), the failure once on stderr as
//          "korvane: <what>: <why>" and, on the next line, what to do;
//   json:  one object on stdout for every outcome, failures included, always
//          with "ok", "command", "exit" and "error" (null, or {"kind",
//          "message", "hint"}) ahead of the command's own fields.
// The exit status follows from the failure's kind (see ExitStatus); several
// outcomes (one per file) give the most serious status among them, and the
// answer as a whole carries the failure of the file that set it, with that
// file's name, and a count of the files by outcome ("summary").
// A failure before anything was checked shows only the failure: the names of
// what the command works on (AddName) are not printed alone.
// An export's result code is shown as the fields "result" and "meaning".
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "korvane.h"

namespace korvane::cli {

// The tool's exit statuses, the same for every command.
enum class ExitStatus : int {
    kOk = 0,           // done; a verification: intact, covering what it must, certificates passed
    kNotVerified = 1,  // a signature that does not verify, or content changed after signing
    kFailed = 2,       // anything else that failed: missing file, wrong password, no signature
    kUntrusted = 3,    // intact, but a certificate check failed
    kUsage = 64,       // a usage error, and only that
};

// One line per status, for --help, the man page and the README.
const char *ExitStatusMeaning(ExitStatus status);
std::string ExitStatusTable();

// Why a command stopped. Each kind has one exit status.
enum class FailureKind {
    kUsage,          // 64: the command line is wrong
    kNotFound,       // 2: a named file does not exist
    kInUse,          // 2: another program holds the file
    kUnreadable,     // 2: a file cannot be read (permission, not a regular file, I/O)
    kNotWritable,    // 2: an output cannot be written
    kPassword,       // 2: no password or a wrong one
    kIdentity,       // 2: no usable certificate or key
    kToken,          // 2: the token, its store or its PIN
    kRanges,         // 2: ranges that do not fit the file
    kNoSignature,    // 2: no /ByteRange, no signature window
    kTooLarge,       // 2: a file larger than the exports can take
    kSigning,        // 2: signing failed
    kPlatform,       // 2: the platform raised an exception (result 404)
    kUnsupported,    // 2: something this build of the tool does not have (PDF, HTTP)
    kNoRevocationData,  // 2: no CRL or OCSP answer to be had for the signatures
    kInternal,       // 2: anything unexpected
    kNotVerified,    // 1: the signature does not verify
    kUntrusted,      // 3: intact, but a certificate check failed
};
const char *FailureKindName(FailureKind kind);
ExitStatus ExitStatusOf(FailureKind kind);

class Failure : public std::runtime_error {
public:
    Failure(FailureKind kind, std::string what, std::string why, std::string hint = {})
        : std::runtime_error(what.empty() ? why : what + ": " + why),
          kind_(kind), what_(std::move(what)), why_(std::move(why)), hint_(std::move(hint)) {}
    FailureKind kind() const { return kind_; }
    const std::string &subject() const { return what_; }
    const std::string &why() const { return why_; }
    const std::string &hint() const { return hint_; }
    std::string message() const { return what_.empty() ? why_ : what_ + ": " + why_; }

private:
    FailureKind kind_;
    std::string what_;
    std::string why_;
    std::string hint_;
};

// An ordered list of named values; values may be nested objects or lists.
class Fields {
public:
    Fields();
    Fields(const Fields &other);
    Fields &operator=(const Fields &other);
    Fields(Fields &&other) noexcept;
    Fields &operator=(Fields &&other) noexcept;
    ~Fields();

    Fields &Add(const std::string &key, const std::string &value);
    Fields &Add(const std::string &key, const char *value) { return Add(key, std::string(value)); }
    Fields &AddNumber(const std::string &key, long long value);
    Fields &AddBool(const std::string &key, bool value);
    // A null; text shows it as `text`.
    Fields &AddNull(const std::string &key, const std::string &text = "none");
    // A time as validation::UtcText writes it ("2026-12-24 14:31:04 UTC"): text shows
    // it so, JSON as RFC 3339 ("2026-12-24T14:31:04Z").
    Fields &AddTime(const std::string &key, const std::string &utcText);
    // Lists of plain values: text shows numbers as "A B C D" and texts as
    // "a, b" (`none` when there are none); JSON as arrays.
    Fields &AddNumbers(const std::string &key, std::vector<long long> values);
    Fields &AddTexts(const std::string &key, std::vector<std::string> values, const std::string &none = "none");
    // The name of what the command works on (a file): text shows it only
    // beside an answer, never alone above a failure.
    Fields &AddName(const std::string &key, const std::string &value);
    // A nested object under the key; the reference stays valid while this lives.
    // Text shows its keys as "key.inner", or, indented, as "key:" and "  inner" below it.
    Fields &AddObject(const std::string &key, bool indented = false);
    // A list of objects under the key; with `text`, text shows that one line
    // in place of the items.
    void AddList(const std::string &key, std::vector<Fields> items);
    void AddList(const std::string &key, std::vector<Fields> items, const std::string &text);
    // "result": the export's code, "meaning": what it means.
    Fields &AddResult(ResultCode rc, const std::string &meaning);

    bool Has(const std::string &key) const;
    bool empty() const { return entries_.empty(); }
    // Nothing but names (AddName): the command stopped before any answer.
    bool OnlyNames() const;
    // Every key so far holds no answer (the command stopped before any
    // check): JSON keeps them, text shows only the failure.
    void MarkUnanswered();
    // The text under the key, if it holds one.
    std::optional<std::string> Text(const std::string &key) const;
    // The texts under `inner` of the objects under `key`: of the object
    // itself, or of each object of a list under `list` (e.g. each
    // signature's signer's subject).
    std::vector<std::string> InnerTexts(const std::string &list, const std::string &key, const std::string &inner) const;

    std::string Json() const;
    void AppendJson(std::string *out) const;
    // `inList`: these fields are an item of a list, whose own lists are
    // shown indented under their key.
    void AppendText(const std::string &prefix, std::string *out, bool inList = false) const;

private:
    struct Entry;
    Fields &Push(Entry entry);
    std::vector<std::unique_ptr<Entry>> entries_;
};

// What one command (or one file of it) gave.
struct Outcome {
    Fields fields;
    std::optional<Failure> failure;
    ExitStatus status() const { return failure ? ExitStatusOf(failure->kind()) : ExitStatus::kOk; }
};

struct OutputOptions {
    bool json = false;
    bool summary = false;   // several files: one line (one short entry) per file
    bool quiet = false;     // no progress, no notes on stderr (failures are still printed)
    bool progress = true;   // off where several calls run at once
};

std::string JsonQuote(const std::string &text);

class Report {
public:
    Report(OutputOptions options, std::string command) : options_(options), command_(std::move(command)) {}
    Outcome &outcome() { return outcome_; }
    Fields &fields() { return outcome_.fields; }
    // Outcomes of several files, printed in the order given, under "files".
    void AddItem(Outcome item) { items_.push_back(std::move(item)); }
    const OutputOptions &options() const { return options_; }
    // Prints the answer and returns the exit status.
    int Emit() const;
    // The JSON answer Emit prints (without its line feed), printing nothing;
    // `exit` gets the exit status.
    std::string Json(int *exit) const;

private:
    ExitStatus Status() const;
    // The file whose outcome set the exit status, if several were given.
    const Outcome *Worst() const;
    Fields Summary() const;
    std::string SummaryLine(const Outcome &item) const;
    std::string JsonText(ExitStatus status) const;
    int EmitJson(ExitStatus status) const;
    int EmitText(ExitStatus status) const;
    OutputOptions options_;
    std::string command_;
    Outcome outcome_;
    std::vector<Outcome> items_;
};

// Where results go: standard output unless set (see os::SetStandardOutputAside).
std::FILE *ResultStream();
void SetResultStream(std::FILE *stream);

// A note for the person at the terminal (stderr, text mode, not --quiet).
void Note(const OutputOptions &options, const std::string &text);

// Runs one step of a command: a Failure it throws goes into the outcome; any
// other exception becomes an internal failure.
template <class Step>
void RunStep(Outcome &outcome, Step step) {
    try {
        step(outcome.fields);
    } catch (const Failure &failure) {
        outcome.failure = failure;
    } catch (const std::bad_alloc &) {
        outcome.failure = Failure(FailureKind::kInternal, "korvane", "out of memory");
    } catch (const std::exception &e) {
        outcome.failure = Failure(FailureKind::kInternal, "korvane", e.what(),
                                  "this is a fault in the tool; please report it with the command line");
    }
}

// The meaning of a result code of the named export, in words, for users.
std::string ResultMeaning(const char *exportName, ResultCode rc);

}  // namespace korvane::cli
