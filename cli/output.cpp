#include "output.h"

#include <cstdio>
#include <map>
#include <variant>

namespace korvane::cli {
namespace {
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
    return "";
}

std::string ExitStatusTable() {
    std::string out = "Exit status:\n";
    for (ExitStatus s : {ExitStatus::kOk, ExitStatus::kNotVerified, ExitStatus::kFailed, ExitStatus::kUntrusted,
                         ExitStatus::kUsage}) {
        char line[256];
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
        default: return ExitStatus::kFailed;
    }
}

struct Fields::Entry {
    std::string key;
    // string, number, bool, null (monostate), object, list
    std::variant<std::monostate, std::string, long long, bool, Fields, std::vector<Fields>> value;
    std::string nullText = "none";  // what a null reads as in text
    bool indented = false;          // an object whose keys text shows indented, without its own name
};

Fields::Fields(const Fields &other) {
    for (const auto &e : other.entries_) entries_.push_back(std::make_unique<Entry>(*e));
}

Fields &Fields::operator=(const Fields &other) {
    if (this != &other) {
        Fields copy(other);
        entries_ = std::move(copy.entries_);
    }
    return *this;
}

Fields::Fields(Fields &&other) noexcept = default;
Fields &Fields::operator=(Fields &&other) noexcept = default;
Fields::~Fields() = default;
Fields::Fields() = default;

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
Fields &Fields::AddNull(const std::string &key, const std::string &text) {
    return Push({key, std::monostate{}, text});
}

Fields &Fields::AddObject(const std::string &key, bool indented) {
    Push({key, Fields{}, "none", indented});
    for (auto &e : entries_)
        if (e->key == key) return std::get<Fields>(e->value);
    return *this;  // not reached
}

void Fields::AddList(const std::string &key, std::vector<Fields> items) { Push({key, std::move(items)}); }

Fields &Fields::AddResult(ResultCode rc, const std::string &meaning) {
    AddNumber("result", rc);
    return Add("meaning", meaning);
}

bool Fields::Has(const std::string &key) const {
    for (const auto &e : entries_)
        if (e->key == key) return true;
    return false;
}

std::string JsonQuote(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string Fields::Json() const {
    std::string out = "{";
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry &e = *entries_[i];
        if (i) out += ", ";
        out += JsonQuote(e.key) + ": ";
        std::visit(
            [&](const auto &v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::monostate>) out += "null";
                else if constexpr (std::is_same_v<V, std::string>) out += JsonQuote(v);
                else if constexpr (std::is_same_v<V, long long>) out += std::to_string(v);
                else if constexpr (std::is_same_v<V, bool>) out += v ? "true" : "false";
                else if constexpr (std::is_same_v<V, Fields>) out += v.Json();
                else {
                    out += "[";
                    for (std::size_t k = 0; k < v.size(); ++k) out += (k ? ", " : "") + v[k].Json();
                    out += "]";
                }
            },
            e.value);
    }
    return out + "}";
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

Fields Envelope(const std::string &command, const Outcome &outcome, ExitStatus status) {
    Fields top;
    top.AddBool("ok", status == ExitStatus::kOk);
    // Null where there is none (a usage error before any command, --version).
    if (command.empty()) top.AddNull("command");
    else top.Add("command", command);
    top.AddNumber("exit", static_cast<int>(status));
    if (outcome.failure) {
        Fields &error = top.AddObject("error");
        error.Add("kind", FailureKindName(outcome.failure->kind()));
        error.Add("message", outcome.failure->message());
        if (outcome.failure->hint().empty()) error.AddNull("hint");
        else error.Add("hint", outcome.failure->hint());
    } else {
        top.AddNull("error");
    }
    return top;
}

std::string Merged(Fields top, const Fields &own) {
    std::string json = top.Json();
    const std::string rest = own.Json();
    if (rest.size() > 2) json = json.substr(0, json.size() - 1) + ", " + rest.substr(1);
    return json;
}

void PrintFailure(const Failure &failure) {
    std::fprintf(stderr, "korvane: %s\n", failure.message().c_str());
    if (!failure.hint().empty()) std::fprintf(stderr, "  %s\n", failure.hint().c_str());
}

}  // namespace

ExitStatus Report::Status() const {
    // Most serious first: a usage error, a failure, a broken signature, an untrusted one.
    auto rank = [](ExitStatus s) {
        switch (s) {
            case ExitStatus::kUsage: return 4;
            case ExitStatus::kFailed: return 3;
            case ExitStatus::kNotVerified: return 2;
            case ExitStatus::kUntrusted: return 1;
            case ExitStatus::kOk: return 0;
        }
        return 3;
    };
    ExitStatus worst = outcome_.status();
    for (const Outcome &item : items_)
        if (rank(item.status()) > rank(worst)) worst = item.status();
    return worst;
}

int Report::Emit() const {
    const ExitStatus status = Status();
    std::fflush(ResultStream());
    if (options_.json) {
        Fields own = outcome_.fields;
        if (!items_.empty()) {
            // Each file's envelope first, then its own fields.
            std::string list = "[";
            for (std::size_t i = 0; i < items_.size(); ++i)
                list += (i ? ", " : "") + Merged(Envelope({}, items_[i], items_[i].status()), items_[i].fields);
            list += "]";
            // The answer as a whole carries the first file's failure, if any.
            Outcome whole;
            whole.failure = outcome_.failure;
            for (const Outcome &item : items_)
                if (!whole.failure && item.failure) whole.failure = item.failure;
            std::string json = Merged(Envelope(command_, whole, status), own);
            json = json.substr(0, json.size() - 1) + (json.size() > 2 ? ", " : "") + "\"files\": " + list + "}";
            std::fprintf(ResultStream(), "%s\n", json.c_str());
        } else {
            std::fprintf(ResultStream(), "%s\n", Merged(Envelope(command_, outcome_, status), own).c_str());
        }
        std::fflush(ResultStream());
        return static_cast<int>(status);
    }
    std::string text;
    outcome_.fields.AppendText({}, &text);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (!text.empty()) text += "\n";
        items_[i].fields.AppendText({}, &text);
    }
    std::fputs(text.c_str(), ResultStream());
    std::fflush(ResultStream());
    if (outcome_.failure) PrintFailure(*outcome_.failure);
    for (const Outcome &item : items_)
        if (item.failure) PrintFailure(*item.failure);
    return static_cast<int>(status);
}

void Note(const OutputOptions &options, const std::string &text) {
    if (options.json || options.quiet) return;
    std::fprintf(stderr, "korvane: %s\n", text.c_str());
}

std::string ResultMeaning(const char *exportName, ResultCode rc) {
    if (rc == 0) return "success";
    if (rc == 123) return "the signature did not verify";
    if (rc == 404) return "the platform raised an exception";
    const std::string name = exportName;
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
    auto found = steps.find(name.rfind("VerifySignMessage", 0) == 0 ? std::string("VerifySignMessage") : name);
    if (found != steps.end()) {
        auto step = found->second.find(rc);
        if (step != found->second.end()) return step->second;
    }
    return "failed with code " + std::to_string(rc);
}

}  // namespace korvane::cli
