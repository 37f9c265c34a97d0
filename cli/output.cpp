// What every command answers, as text or JSON: see output.h.
#include "output.h"

#include <cstdio>
#include <map>
#include <variant>

namespace korvane::cli {
namespace {
// Null means stdout, so results work without any setup and passing null to SetResultStream goes
// back to it. The pointer is only borrowed: nothing here closes it, and it must stay open until
// Emit has run.
std::FILE *resultStream = nullptr;
}  // namespace

std::FILE *ResultStream() { return resultStream ? resultStream : stdout; }
void SetResultStream(std::FILE *stream) { resultStream = stream; }

const char *ExitStatusMeaning(ExitStatus status) {
    switch (status) {
        case ExitStatus::kOk:
            return "done; for verification: every signature intact, covering what it must, certificate checks passed";
        case ExitStatus::kNotVerified:
            return "a signature that does not verify, or content changed after signing (an unsigned window too)";
        case ExitStatus::kFailed:
            return "anything else that failed: a missing, unreadable or busy file, a wrong password, no signature "
                   "or no /ByteRange found, ranges outside the file";
        case ExitStatus::kUntrusted:
            return "intact, but a certificate check failed: not trusted, expired or not yet valid, not for signing";
        case ExitStatus::kUsage: return "a usage error, and only that";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new status lacks a text.
    return "";
}

std::string ExitStatusTable() {
    std::string out = "Exit status:\n";
    // The statuses are listed by hand, so a new one must be added here as well as in
    // ExitStatusMeaning.
    for (ExitStatus s : {ExitStatus::kOk, ExitStatus::kNotVerified, ExitStatus::kFailed, ExitStatus::kUntrusted,
                         ExitStatus::kUsage}) {
        char line[256];
        // The number is padded on the right to three columns, so 0 and 64 line up. snprintf cuts
        // anything past 255 characters, which would take the newline with it; keep the meanings
        // well below that.
        std::snprintf(line, sizeof line, "  %-3d %s\n", static_cast<int>(s), ExitStatusMeaning(s));
        out += line;
    }
    return out;
}

const char *FailureKindName(FailureKind kind) {
    switch (kind) {
        case FailureKind::kUsage: return "usage";
        case FailureKind::kNotFound: return "not_found";
        case FailureKind::kInUse: return "in_use";
        case FailureKind::kUnreadable: return "unreadable";
        case FailureKind::kNotWritable: return "not_writable";
        case FailureKind::kPassword: return "password";
        case FailureKind::kIdentity: return "identity";
        case FailureKind::kToken: return "token";
        case FailureKind::kRanges: return "ranges";
        case FailureKind::kNoSignature: return "no_signature";
        case FailureKind::kTooLarge: return "too_large";
        case FailureKind::kSigning: return "signing";
        case FailureKind::kPlatform: return "platform";
        case FailureKind::kUnsupported: return "unsupported";
        case FailureKind::kNoRevocationData: return "no_revocation_data";
        case FailureKind::kInternal: return "internal";
        case FailureKind::kNotVerified: return "not_verified";
        case FailureKind::kUntrusted: return "untrusted";
    }
    return "internal";
}

ExitStatus ExitStatusOf(FailureKind kind) {
    switch (kind) {
        case FailureKind::kUsage: return ExitStatus::kUsage;
        case FailureKind::kNotVerified: return ExitStatus::kNotVerified;
        case FailureKind::kUntrusted: return ExitStatus::kUntrusted;
        // Every other kind gives status 2, and so does a newly added kind until it gets its own
        // case.
        default: return ExitStatus::kFailed;
    }
}

namespace {
struct TimeText {
    std::string utc;  // "YYYY-MM-DD HH:MM:SS UTC"
};

// "2026-12-24 14:31:04 UTC" as "2026-12-24T14:31:04Z"; any other text as is.
std::string Rfc3339(const std::string &utc) {
    if (utc.size() != 23 || utc[10] != ' ' || utc.compare(19, 4, " UTC") != 0) return utc;
    return utc.substr(0, 10) + "T" + utc.substr(11, 8) + "Z";
}
}  // namespace

struct Fields::Entry {
    std::string key;
    std::variant<std::monostate, std::string, long long, bool, Fields, std::vector<Fields>, TimeText,
                 std::vector<long long>, std::vector<std::string>>
        value;
    std::string nullText = "none";  // what a null, or an empty list of texts, reads as in text
    bool indented = false;          // an object whose keys text shows indented, without its own name
    std::optional<std::string> textForm;  // a list of objects that text shows as this one line
    bool name = false;                    // what the command works on, not an answer
};

Fields::Fields(const Fields &other) {
    // Copying an Entry copies its variant, and a nested Fields or list comes back through this
    // constructor, so the copy shares nothing with the original.
    for (const auto &e : other.entries_) entries_.push_back(std::make_unique<Entry>(*e));
}

Fields &Fields::operator=(const Fields &other) {
    if (this != &other) {
        // The full copy exists before the old entries are destroyed. A throw while copying leaves
        // this object unchanged, and assigning a nested child to its own parent works.
        Fields copy(other);
        entries_ = std::move(copy.entries_);
    }
    return *this;
}

// These are defaulted here and not in the header because destroying a unique_ptr<Entry> needs the
// complete Entry.
Fields::Fields(Fields &&other) noexcept = default;
Fields &Fields::operator=(Fields &&other) noexcept = default;
Fields::~Fields() = default;
Fields::Fields() = default;

// Keys stay unique within one Fields: a repeated key overwrites the value but keeps its first
// position. Adding a=1, b=2, a=3 gives a=3, b=2. Each entry has its own heap allocation, so growth
// of the vector does not move it, which keeps references from AddObject usable.
Fields &Fields::Push(Entry entry) {
    for (auto &e : entries_)
        if (e->key == entry.key) {
            *e = std::move(entry);
            return *this;
        }
    entries_.push_back(std::make_unique<Entry>(std::move(entry)));
    return *this;
}

Fields &Fields::Add(const std::string &key, const std::string &value) { return Push({key, value}); }
Fields &Fields::AddNumber(const std::string &key, long long value) { return Push({key, value}); }
Fields &Fields::AddBool(const std::string &key, bool value) { return Push({key, value}); }
// The text is used by AppendText only; Json writes a plain null whatever it says.
Fields &Fields::AddNull(const std::string &key, const std::string &text) {
    return Push({key, std::monostate{}, text});
}

// Calling this again with the same key starts from an empty object, dropping what was there. The
// returned reference ends if the key is later overwritten with a value of another type.
Fields &Fields::AddObject(const std::string &key, bool indented) {
    Push({key, Fields{}, "none", indented});
    // Looks the entry up by key, since Push may have replaced one in the middle and the last entry
    // need not be the new one.
    for (auto &e : entries_)
        if (e->key == key) return std::get<Fields>(e->value);
    return *this;  // not reached
}

void Fields::AddList(const std::string &key, std::vector<Fields> items) { Push({key, std::move(items)}); }
void Fields::AddList(const std::string &key, std::vector<Fields> items, const std::string &text) {
    Push({key, std::move(items), "none", false, text});
}
Fields &Fields::AddTime(const std::string &key, const std::string &utcText) { return Push({key, TimeText{utcText}}); }
Fields &Fields::AddNumbers(const std::string &key, std::vector<long long> values) {
    return Push({key, std::move(values)});
}
Fields &Fields::AddTexts(const std::string &key, std::vector<std::string> values, const std::string &none) {
    return Push({key, std::move(values), none});
}
Fields &Fields::AddName(const std::string &key, const std::string &value) {
    return Push({key, value, "none", false, std::nullopt, true});
}

bool Fields::OnlyNames() const {
    for (const auto &e : entries_)
        if (!e->name) return false;
    return true;
}

void Fields::MarkUnanswered() {
    for (auto &e : entries_) e->name = true;
}

std::optional<std::string> Fields::Text(const std::string &key) const {
    for (const auto &e : entries_)
        if (e->key == key)
            if (const auto *text = std::get_if<std::string>(&e->value)) return *text;
    return std::nullopt;
}

std::vector<std::string> Fields::InnerTexts(const std::string &list, const std::string &key,
                                            const std::string &inner) const {
    std::vector<std::string> out;
    for (const auto &e : entries_) {
        if (const auto *object = std::get_if<Fields>(&e->value); object && e->key == key) {
            if (std::optional<std::string> text = object->Text(inner)) out.push_back(*text);
        } else if (const auto *items = std::get_if<std::vector<Fields>>(&e->value); items && e->key == list) {
            for (const Fields &item : *items)
                for (const std::string &text : item.InnerTexts({}, key, inner)) out.push_back(text);
        }
    }
    return out;
}

Fields &Fields::AddResult(ResultCode rc, const std::string &meaning) {
    AddNumber("result", rc);
    return Add("meaning", meaning);
}

// Looks at this level only, not inside nested objects or lists.
bool Fields::Has(const std::string &key) const {
    for (const auto &e : entries_)
        if (e->key == key) return true;
    return false;
}

namespace {

// `text` as a JSON string, appended to `out`.
void AppendQuoted(const std::string &text, std::string *out) {
    *out += '"';
    for (unsigned char c : text) {
        switch (c) {
            case '"': *out += "\\\""; break;
            case '\\': *out += "\\\\"; break;
            case '\n': *out += "\\n"; break;
            case '\r': *out += "\\r"; break;
            case '\t': *out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    *out += escaped;
                } else {
                    *out += static_cast<char>(c);
                }
        }
    }
    *out += '"';
}

}  // namespace

std::string JsonQuote(const std::string &text) {
    std::string out;
    AppendQuoted(text, &out);
    return out;
}

std::string Fields::Json() const {
    std::string out;
    AppendJson(&out);
    return out;
}

// Appended to one text, which grows, rather than made of pieces.
void Fields::AppendJson(std::string *out) const {
    *out += '{';
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry &e = *entries_[i];
        if (i) *out += ", ";
        AppendQuoted(e.key, out);
        *out += ": ";
        std::visit(
            [&](const auto &v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::monostate>) *out += "null";
                else if constexpr (std::is_same_v<V, std::string>) AppendQuoted(v, out);
                else if constexpr (std::is_same_v<V, long long>) *out += std::to_string(v);
                else if constexpr (std::is_same_v<V, bool>) *out += v ? "true" : "false";
                else if constexpr (std::is_same_v<V, Fields>) v.AppendJson(out);
                else if constexpr (std::is_same_v<V, TimeText>) AppendQuoted(Rfc3339(v.utc), out);
                else if constexpr (std::is_same_v<V, std::vector<long long>>) {
                    *out += '[';
                    for (std::size_t k = 0; k < v.size(); ++k) {
                        if (k) *out += ", ";
                        *out += std::to_string(v[k]);
                    }
                    *out += ']';
                } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
                    *out += '[';
                    for (std::size_t k = 0; k < v.size(); ++k) {
                        if (k) *out += ", ";
                        AppendQuoted(v[k], out);
                    }
                    *out += ']';
                } else {
                    *out += '[';
                    for (std::size_t k = 0; k < v.size(); ++k) {
                        if (k) *out += ", ";
                        v[k].AppendJson(out);
                    }
                    *out += ']';
                }
            },
            e.value);
    }
    *out += '}';
}

void Fields::AppendText(const std::string &prefix, std::string *out, bool inList) const {
    for (const auto &entry : entries_) {
        const Entry &e = *entry;
        const std::string key = prefix + e.key;
        std::visit(
            [&](const auto &v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::monostate>) *out += key + ": " + e.nullText + "\n";
                else if constexpr (std::is_same_v<V, std::string>) *out += key + ": " + v + "\n";
                else if constexpr (std::is_same_v<V, long long>) *out += key + ": " + std::to_string(v) + "\n";
                else if constexpr (std::is_same_v<V, bool>) *out += key + ": " + (v ? "true" : "false") + "\n";
                else if constexpr (std::is_same_v<V, Fields>) {
                    if (e.indented) *out += key + ":\n";
                    v.AppendText(e.indented ? prefix + "  " : key + ".", out);
                }
                else if constexpr (std::is_same_v<V, TimeText>) *out += key + ": " + v.utc + "\n";
                else if constexpr (std::is_same_v<V, std::vector<long long>>) {
                    std::string line;
                    for (long long n : v) {
                        if (!line.empty()) line += ' ';
                        line += std::to_string(n);
                    }
                    *out += key + ": " + line + "\n";
                } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
                    std::string line;
                    for (const std::string &t : v) {
                        if (!line.empty()) line += ", ";
                        line += t;
                    }
                    *out += key + ": " + (v.empty() ? e.nullText : line) + "\n";
                }
                else if (e.textForm) *out += key + ": " + *e.textForm + "\n";
                else if (inList) {
                    *out += key + (v.empty() ? ": none\n" : ":\n");
                    for (std::size_t k = 0; k < v.size(); ++k) {
                        if (k > 0) *out += "\n";
                        v[k].AppendText(prefix + "  ", out);
                    }
                } else
                    for (std::size_t k = 0; k < v.size(); ++k) {
                        if (!out->empty()) *out += "\n";
                        v[k].AppendText(prefix, out, true);
                    }
            },
            e.value);
    }
}

namespace {

// "ok", "exit" and "error" of an outcome; the answer as a whole also has
// "command" (null where there is none: a usage error before any command,
// --version) and, for several files, the name of the file whose failure it
// carries.
Fields Envelope(const std::optional<std::string> &command, const Outcome &outcome, ExitStatus status,
                const std::optional<std::string> &failedFile = std::nullopt) {
    Fields top;
    top.AddBool("ok", status == ExitStatus::kOk);
    if (command) {
        if (command->empty()) top.AddNull("command");
        else top.Add("command", *command);
    }
    top.AddNumber("exit", static_cast<int>(status));
    if (outcome.failure) {
        Fields &error = top.AddObject("error");
        error.Add("kind", FailureKindName(outcome.failure->kind()));
        error.Add("message", outcome.failure->message());
        if (outcome.failure->hint().empty()) error.AddNull("hint");
        else error.Add("hint", outcome.failure->hint());
        if (failedFile) error.Add("file", *failedFile);
    } else {
        top.AddNull("error");
    }
    return top;
}

std::string Merged(Fields top, const Fields &own) {
    std::string json = top.Json();
    if (!own.empty()) {
        json.back() = ',';  // top's closing brace
        json += ' ';
        const std::size_t brace = json.size();
        own.AppendJson(&json);
        json.erase(brace, 1);  // own's opening one
    }
    return json;
}

void PrintFailure(const Failure &failure) {
    std::fprintf(stderr, "korvane: %s\n", failure.message().c_str());
    if (!failure.hint().empty()) std::fprintf(stderr, "  %s\n", failure.hint().c_str());
}

// Most serious first: a usage error, a failure, a broken signature, an untrusted one.
int Rank(ExitStatus s) {
    switch (s) {
        case ExitStatus::kUsage: return 4;
        case ExitStatus::kFailed: return 3;
        case ExitStatus::kNotVerified: return 2;
        case ExitStatus::kUntrusted: return 1;
        case ExitStatus::kOk: return 0;
    }
    return 3;
}

// A file's outcome in one word, as the summary counts it.
const char *OutcomeWord(ExitStatus status, bool verifies) {
    switch (status) {
        case ExitStatus::kOk: return verifies ? "intact" : "done";
        case ExitStatus::kNotVerified: return "changed";
        case ExitStatus::kUntrusted: return "untrusted";
        default: return "failed";
    }
}

}  // namespace

ExitStatus Report::Status() const {
    ExitStatus worst = outcome_.status();
    for (const Outcome &item : items_)
        if (Rank(item.status()) > Rank(worst)) worst = item.status();
    return worst;
}

const Outcome *Report::Worst() const {
    const Outcome *worst = nullptr;
    for (const Outcome &item : items_)
        if (item.failure && (!worst || Rank(item.status()) > Rank(worst->status()))) worst = &item;
    return worst;
}

// "checked" and the number of files of each outcome; a digest has no
// signature to find intact.
Fields Report::Summary() const {
    const bool verifies = command_ != "digest";
    Fields summary;
    summary.AddNumber("checked", static_cast<long long>(items_.size()));
    const std::vector<ExitStatus> kinds =
        verifies ? std::vector<ExitStatus>{ExitStatus::kOk, ExitStatus::kNotVerified, ExitStatus::kUntrusted,
                                           ExitStatus::kFailed}
                 : std::vector<ExitStatus>{ExitStatus::kOk, ExitStatus::kFailed};
    for (ExitStatus kind : kinds) {
        long long count = 0;
        for (const Outcome &item : items_) count += std::string(OutcomeWord(item.status(), verifies)) == OutcomeWord(kind, verifies);
        summary.AddNumber(OutcomeWord(kind, verifies), count);
    }
    return summary;
}

// "report.pdf: intact; signed by CN=..." or "nosuch.pdf: failed: no such file".
std::string Report::SummaryLine(const Outcome &item) const {
    const ExitStatus status = item.status();
    std::string line = item.fields.Text("file").value_or("?") + ": " + OutcomeWord(status, command_ != "digest");
    if (item.failure && (status == ExitStatus::kFailed || status == ExitStatus::kNotVerified))
        line += ": " + item.failure->why();
    std::string signers;
    for (const std::string &subject : item.fields.InnerTexts("signatures", "signer", "subject"))
        signers += (signers.empty() ? "" : "; ") + subject;
    if (!signers.empty()) line += "; signed by " + signers;
    return line + "\n";
}

std::string Report::JsonText(ExitStatus status) const {
    if (items_.empty()) return Merged(Envelope(command_, outcome_, status), outcome_.fields);
    // Each file's envelope first, then its own fields (with --summary: its
    // name, its outcome in a word and who signed it).
    std::string list = "[";
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const Outcome &item = items_[i];
        Fields own = item.fields;
        if (options_.summary) {
            own = Fields{};
            own.Add("file", item.fields.Text("file").value_or(""));
            own.Add("outcome", OutcomeWord(item.status(), command_ != "digest"));
            own.AddTexts("signed_by", item.fields.InnerTexts("signatures", "signer", "subject"));
        }
        list += (i ? ", " : "") + Merged(Envelope(std::nullopt, item, item.status()), own);
    }
    list += "]";
    // The answer as a whole carries the failure of the file that set the exit status.
    Outcome whole;
    whole.failure = outcome_.failure;
    std::optional<std::string> failedFile;
    if (const Outcome *worst = Worst(); !whole.failure && worst) {
        whole.failure = worst->failure;
        failedFile = worst->fields.Text("file").value_or("");
    }
    Fields own = outcome_.fields;
    own.AddObject("summary") = Summary();
    std::string json = Merged(Envelope(command_, whole, status, failedFile), own);
    json = json.substr(0, json.size() - 1) + ", \"files\": " + list + "}";
    return json;
}

int Report::EmitJson(ExitStatus status) const {
    std::fprintf(ResultStream(), "%s\n", JsonText(status).c_str());
    return static_cast<int>(status);
}

std::string Report::Json(int *exit) const {
    const ExitStatus status = Status();
    *exit = static_cast<int>(status);
    return JsonText(status);
}

int Report::EmitText(ExitStatus status) const {
    // A failure before any answer: the names alone say nothing the failure does not.
    auto shown = [](const Outcome &outcome) { return !(outcome.failure && outcome.fields.OnlyNames()); };
    std::string text;
    if (shown(outcome_)) outcome_.fields.AppendText({}, &text);
    for (const Outcome &item : items_) {
        if (options_.summary) {
            text += SummaryLine(item);
            continue;
        }
        if (!shown(item)) continue;
        if (!text.empty()) text += "\n";
        item.fields.AppendText({}, &text);
    }
    if (!items_.empty()) {
        std::string count;
        Summary().AppendText({}, &count);
        for (std::size_t at = count.find('\n'); at != std::string::npos && at + 1 < count.size();
             at = count.find('\n', at))
            count.replace(at, 1, ", ");
        text += (text.empty() || options_.summary ? "" : "\n") + count;
    }
    std::fputs(text.c_str(), ResultStream());
    std::fflush(ResultStream());
    if (outcome_.failure) PrintFailure(*outcome_.failure);
    for (const Outcome &item : items_)
        if (item.failure) PrintFailure(*item.failure);
    return static_cast<int>(status);
}

int Report::Emit() const {
    const ExitStatus status = Status();
    std::fflush(ResultStream());
    const int exit = options_.json ? EmitJson(status) : EmitText(status);
    std::fflush(ResultStream());
    return exit;
}

void Note(const OutputOptions &options, const std::string &text) {
    // JSON mode silences notes too, although they go to stderr and not into the answer.
    if (options.json || options.quiet) return;
    std::fprintf(stderr, "korvane: %s\n", text.c_str());
}

std::string ResultMeaning(const char *exportName, ResultCode rc) {
    // These three codes mean the same for every export, so they are settled before the table is
    // consulted.
    if (rc == 0) return "success";
    if (rc == 123) return "the signature did not verify";
    if (rc == 404) return "the platform raised an exception";
    const std::string name = exportName;
    // Step numbers belong to one export: 5 is a signing failure in SignMessage_SHA1_ALL but a
    // hashing failure in CalcHash_SHA1_D. Built once, on the first call that gets this far.
    static const std::map<std::string, std::map<int, const char *>> steps = {
        {"CalcHash_SHA1_D",
         {{1, "no cryptographic provider"}, {2, "no hash object"}, {3, "the file could not be opened"},
          {4, "hashing a chunk failed"}, {5, "hashing the remainder failed"}}},
        {"SignMessage_SHA1_ALL",
         {{1, "no signer certificate"}, {2, "the certificate's private key cannot be reached"},
          {3, "no memory for the certificate list"}, {4, "the file could not be opened"},
          {5, "signing the content failed (a wrong or missing PIN, for a token)"},
          {6, "the signed message could not be opened"}}},
        {"SignMessage_SHA1_D",
         {{1, "no signer certificate"}, {2, "the certificate's private key cannot be reached"},
          {3, "no memory for the certificate list"}, {4, "the file could not be opened"},
          {5, "signing a chunk failed"}, {6, "the signed message could not be opened or signing the remainder failed"}}},
        {"VerifySignMessage",
         {{1, "the file could not be opened"}, {2, "the signature window could not be read"},
          {3, "no decoding message"}, {4, "the window does not hold a signed message"},
          {5, "feeding the content failed"}, {7, "feeding the first range failed"},
          {9, "feeding the first range's remainder failed"}, {10, "feeding the content failed"},
          {11, "feeding the content's remainder failed"}}},
    };
    // Any name beginning with VerifySignMessage shares one table; other names must match exactly.
    auto found = steps.find(name.rfind("VerifySignMessage", 0) == 0 ? std::string("VerifySignMessage") : name);
    if (found != steps.end()) {
        auto step = found->second.find(rc);
        if (step != found->second.end()) return step->second;
    }
    // Covers unknown exports and codes absent from a table, such as 6 for VerifySignMessage.
    return "failed with code " + std::to_string(rc);
}

}  // namespace korvane::cli
