// _korvane: the korvane tool's commands (digest, verify, pdf verify, pdf
// sign) called in process. A call takes the tool's own option words, parses
// them with the tool's command line, runs the same command function and
// answers with the tool's JSON text and exit status; the Python package
// (korvane/__init__.py) turns that into dicts and errors. The GIL is released
// for the whole call.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "command_line.h"
#include "file_pool.h"
#include "pdf/pdf_commands.h"
#include "pdf_document.h"

namespace py = pybind11;

namespace korvane::cli {
namespace {

// What a call answers: the tool's exit status and its JSON text.
using Answer = std::tuple<int, std::string>;

Answer AnswerOf(const Report &report) {
    int status = 0;
    std::string json = report.Json(&status);
    return {status, std::move(json)};
}

OutputOptions JsonOutput() {
    OutputOptions output;
    output.json = true;
    output.quiet = true;
    output.progress = false;
    return output;
}

Answer UsageAnswer(const std::string &command, Failure failure) {
    Report report(JsonOutput(), command);
    report.outcome().failure = std::move(failure);
    return AnswerOf(report);
}

// Bytes given in place of a file: an unnamed file in memory, opened by its
// /proc/self/fd name as any file is.
class MemoryFile {
public:
    MemoryFile(const char *data, std::size_t size) : fd_(memfd_create("korvane-bytes", MFD_CLOEXEC)) {
        if (fd_ < 0) throw Failure(FailureKind::kInternal, "bytes", std::strerror(errno));
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw Failure(FailureKind::kInternal, "bytes", std::strerror(errno));
            done += static_cast<std::size_t>(n);
        }
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

// The answer names bytes by `name`, not by the descriptor's path.
std::string Renamed(std::string json, const std::string &path, const std::string &name) {
    std::string quoted = JsonQuote(name);
    quoted = quoted.substr(1, quoted.size() - 2);
    for (std::size_t at = json.find(path); at != std::string::npos; at = json.find(path, at)) {
        const std::size_t end = at + path.size();
        if (end < json.size() && json[end] >= '0' && json[end] <= '9') {  // fd/1 is not fd/12
            at = end;
            continue;
        }
        json.replace(at, path.size(), quoted);
        at += quoted.size();
    }
    return json;
}

// Trust anchors, intermediates and revocation data read once: a validation
// context shared by every call and thread that is given it.
struct TrustStore {
    ValidationContext context;
};

// A command line as the tool parses it; the file it names is set per call.
struct Parsed {
    CommandLine line;
    std::string command;          // what the words chose: "digest", "verify", "pdf verify", "pdf sign"
    std::optional<Answer> usage;  // the command line was refused
};

// Parses `words` ("pdf", "verify", options..., "--") and a file, as the tool does.
std::shared_ptr<const Parsed> Parse(const std::string &command, const std::vector<std::string> &words) {
    auto parsed = std::make_shared<Parsed>();
    CLI::App app{"korvane"};
    app.name("korvane");
    const Commands commands = DefineCommandLine(app, parsed->line);
    std::vector<const char *> argv{"korvane"};
    for (const std::string &word : words) argv.push_back(word.c_str());
    argv.push_back("FILE");
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError &e) {
        parsed->usage = UsageAnswer(command, Failure(FailureKind::kUsage, command, e.what(), "see korvane help " + command));
    } catch (const Failure &failure) {
        parsed->usage = UsageAnswer(command, failure);
    }
    parsed->command = *commands.digest ? "digest" : *commands.verify ? "verify" : *commands.pdfVerify ? "pdf verify"
                      : *commands.pdfSign                            ? "pdf sign"
                                                                     : "";
    parsed->line.common.output = JsonOutput();
    return parsed;
}

// Parsing the command line costs about a third of checking a small
// document: each command line is parsed once, for every file it is given.
std::shared_ptr<const Parsed> ParseOnce(const std::string &command, const std::vector<std::string> &words) {
    static std::mutex guard;
    static std::map<std::vector<std::string>, std::shared_ptr<const Parsed>> parsed;
    std::vector<std::string> key = words;
    key.push_back(command);
    {
        const std::lock_guard<std::mutex> lock(guard);
        if (auto found = parsed.find(key); found != parsed.end()) return found->second;
    }
    std::shared_ptr<const Parsed> fresh = Parse(command, words);
    const std::lock_guard<std::mutex> lock(guard);
    if (parsed.size() >= 256) parsed.clear();
    return parsed.emplace(std::move(key), fresh).first->second;
}

bool HasRanges(const RangeChoice &ranges) { return !ranges.ranges.empty() || ranges.byteRange; }

// What `verify` or `pdf verify` checks with: what the line's trust options
// read; or the store's anchors and data, with the line's own level, SHA-1
// rule and limits, each call (or list) a run of its own on the network.
ValidationContext ContextOf(const Parsed &parsed, const TrustStore *store) {
    const CommandLine &line = parsed.line;
    const bool pdfVerify = parsed.command == "pdf verify";
    if (!store) return pdfVerify ? PdfVerifyContext(line.pdfVerify, line.common.chunk) : ValidationContextFor(line.verify.trust);
    ValidationContext context = store->context;
    if (context.network) context.network = std::make_shared<longterm::NetworkRun>(context.network->totalSeconds());
    if (!pdfVerify) return context;
    context.rejectSha1 = line.pdfVerify.rejectSha1;
    context.allowedLater = pdf::LevelNamed(line.pdfVerify.allowLaterRevisions).value_or(pdf::ModificationLevel::kSignatures);
    context.chunk = line.common.chunk;
    context.maxInflated = line.pdfVerify.maxInflatedMiB << 20;
    return context;
}

// One file. `shared`: the context of several files checked with one line
// (else this call's own).
Answer RunParsed(const std::string &command, const Parsed &parsed, const std::string &file, const TrustStore *store,
                 const ValidationContext *shared = nullptr) {
    if (parsed.usage) return *parsed.usage;
    if (parsed.command != command)
        return UsageAnswer(command, Failure(FailureKind::kUsage, command, "the words name another command"));
    const CommandLine &line = parsed.line;
    const CommonOptions &common = line.common;
    Report report(common.output, command);
    if (command == "digest") {
        RunStep(report.outcome(), [&](Fields &out) { Digest(common, file, line.length, out); });
    } else if (command == "verify") {
        if (line.verify.signature.empty() && !HasRanges(line.verify.ranges))
            return UsageAnswer(command, Failure(FailureKind::kUsage, command, "no ranges given",
                                                "give ranges=\"A,B,C,D\", byterange=True or signature=FILE; "
                                                "korvane.verify_pdf checks a PDF's signatures"));
        const std::optional<ValidationContext> own = shared ? std::nullopt : std::optional(ContextOf(parsed, store));
        RunStep(report.outcome(), [&](Fields &out) { Verify(common, line.verify, shared ? *shared : *own, file, out); });
    } else if (command == "pdf verify") {
        const std::optional<ValidationContext> own = shared ? std::nullopt : std::optional(ContextOf(parsed, store));
        RunStep(report.outcome(), [&](Fields &out) { PdfVerify(common, line.pdfVerify, shared ? *shared : *own, file, out); });
    } else if (command == "pdf sign") {
        const IdentityChoice &identity = line.pdfSign.identity;
        if (identity.pfx.empty() && !identity.token && !identity.testIdentity)
            return UsageAnswer(command, Failure(FailureKind::kUsage, command, "no signer given",
                                                "choose one of pfx=FILE (a PKCS#12 file), token=True (a PKCS#11 "
                                                "token) or test_identity=True (the test identity, not for "
                                                "production use)"));
        PdfSignOptions options = line.pdfSign;
        options.input = file;
        RunStep(report.outcome(), [&](Fields &out) { PdfSign(common, options, out); });
    } else {
        return UsageAnswer(command, Failure(FailureKind::kUsage, command, "not a command of the module"));
    }
    return AnswerOf(report);
}

// run(command, words, file, store, data, name): `words` are the tool's words
// after "korvane", up to the file; with `data`, the bytes stand for the file.
Answer Run(const std::string &command, const std::vector<std::string> &words, std::string file,
           const TrustStore *store, std::optional<py::bytes> data, const std::string &name) {
    char *bytes = nullptr;
    Py_ssize_t size = 0;
    if (data && PyBytes_AsStringAndSize(data->ptr(), &bytes, &size) != 0) throw py::error_already_set();
    const py::gil_scoped_release released;
    std::optional<MemoryFile> memory;
    try {
        if (data) {
            memory.emplace(bytes, static_cast<std::size_t>(size));
            file = memory->path();
        }
    } catch (const Failure &failure) {
        Report report(JsonOutput(), command);
        report.outcome().failure = failure;
        return AnswerOf(report);
    }
    Answer answer = RunParsed(command, *ParseOnce(command, words), file, store);
    if (memory) std::get<1>(answer) = Renamed(std::get<1>(answer), memory->path(), name);
    return answer;
}

// The answer of a call that threw: the failure the tool would report.
template <class Call>
Answer Guarded(const std::string &command, Call call) {
    try {
        return call();
    } catch (...) {
        const std::exception_ptr thrown = std::current_exception();
        Report report(JsonOutput(), command);
        RunStep(report.outcome(), [&](Fields &) { std::rethrow_exception(thrown); });
        return AnswerOf(report);
    }
}

// Where each path stands among the files: its first and last place, and
// how many paths there are once each is counted once.
struct Places {
    std::vector<std::size_t> firstOf, lastOf;
    std::size_t distinct = 0;
};

Places PlacesOf(const std::vector<std::string> &files) {
    Places places{std::vector<std::size_t>(files.size()), std::vector<std::size_t>(files.size())};
    std::map<std::string_view, std::size_t> first;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto [at, added] = first.try_emplace(files[i], i);
        places.firstOf[i] = at->second;
        places.lastOf[places.firstOf[i]] = i;
        places.distinct += added;
    }
    return places;
}

// The files checked on the tool's pool, and their answers handed to the
// thread that loads them as they come: a path given twice is checked once.
class Checking {
public:
    explicit Checking(const std::vector<std::string> &files)
        : files_(files), places_(PlacesOf(files)), answers_(files.size()), done_(files.size()) {}

    std::size_t count() const { return files_.size(); }

    // Checks every file, `jobs` at once; a failure of the pool itself is kept
    // for the loading thread.
    void Run(const std::string &command, const std::vector<std::string> &words, const TrustStore *store,
             unsigned jobs) {
        try {
            const std::shared_ptr<const Parsed> parsed = ParseOnce(command, words);
            // One context for every file, as the tool reads it once for its run.
            std::optional<ValidationContext> context;
            if (!parsed->usage && parsed->command == command && (command == "verify" || command == "pdf verify"))
                context = ContextOf(*parsed, store);
            ForEachFile(files_, jobs, [&](const std::string &file, Fields &) {
                const std::size_t i = static_cast<std::size_t>(&file - files_.data());
                if (!stop_)
                    answers_[i] = Guarded(command, [&] {
                        return RunParsed(command, *parsed, file, store, context ? &*context : nullptr);
                    });
                const std::lock_guard<std::mutex> lock(guard_);
                done_[i] = true;
                if (++finished_ == wanted_) answered_.notify_one();
            });
        } catch (...) {
            const std::lock_guard<std::mutex> lock(guard_);
            failed_ = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(guard_);
        done_.assign(count(), true);
        finished_ = places_.distinct;
        answered_.notify_one();
    }

    // The place up to which answers are there from `i` on, once a few more
    // are (without the GIL); none once the pool has failed.
    std::optional<std::size_t> ReadyFrom(std::size_t i) {
        const py::gil_scoped_release released;
        std::unique_lock<std::mutex> lock(guard_);
        wanted_ = std::min(places_.distinct, finished_ + kWakeEvery);
        answered_.wait(lock, [&] { return finished_ >= wanted_; });
        while (i < count() && done_[places_.firstOf[i]]) ++i;
        if (failed_) return std::nullopt;
        return i;
    }

    // loads(JSON) of place i's answer; the text goes with the path's last place.
    py::object Load(std::size_t i, const py::object &loads) {
        std::string &json = std::get<1>(answers_[places_.firstOf[i]]);
        py::object loaded = loads(py::str(json));
        if (places_.lastOf[places_.firstOf[i]] == i) std::string().swap(json);
        return loaded;
    }

    // The files not begun yet are left unchecked.
    void Stop() { stop_ = true; }

    void RethrowFailure() const {
        if (failed_) std::rethrow_exception(failed_);
    }

private:
    // The loading thread is woken when this many more files are checked, not at each.
    static constexpr std::size_t kWakeEvery = 32;
    const std::vector<std::string> &files_;
    const Places places_;
    std::vector<Answer> answers_;
    std::mutex guard_;
    std::condition_variable answered_;
    std::vector<bool> done_;
    std::size_t finished_ = 0, wanted_ = 0;
    std::atomic<bool> stop_{false};
    std::exception_ptr failed_;
};

// loads(answer) of each place in order, as the answers come.
void LoadAnswers(Checking &checking, const py::object &loads, py::list &loaded) {
    for (std::size_t i = 0; i < checking.count();) {
        const std::optional<std::size_t> ready = checking.ReadyFrom(i);
        if (!ready) return;
        for (; i < *ready; ++i) loaded[i] = checking.Load(i, loads);
    }
}

// run_many(command, words, files, loads, store, jobs): loads(answer's JSON)
// of each file, in the order given. The files are checked `jobs` at once
// on the tool's pool (0: one per core) without the GIL, while this thread
// loads the answers already there (jobs=1: after them); a path given twice
// is checked once.
py::list RunMany(const std::string &command, const std::vector<std::string> &words,
                 const std::vector<std::string> &files, const py::object &loads, const TrustStore *store,
                 unsigned jobs) {
    Checking checking(files);
    // One file at a time (a Dask task's batch): checked on this thread, then
    // loaded, as a second thread would only take the one core's time.
    std::jthread thread;
    {
        const py::gil_scoped_release released;
        if (jobs == 1) checking.Run(command, words, store, jobs);
        else thread = std::jthread([&] { checking.Run(command, words, store, jobs); });
    }
    py::list loaded(files.size());
    try {
        LoadAnswers(checking, loads, loaded);
    } catch (...) {
        checking.Stop();
        const py::gil_scoped_release released;
        if (thread.joinable()) thread.join();
        throw;
    }
    if (thread.joinable()) {
        const py::gil_scoped_release released;
        thread.join();
    }
    checking.RethrowFailure();
    return loaded;
}

// trust_store(words): the context `pdf verify` would read from these trust
// words, once; with it, the answer of a failure to read them (else None).
std::tuple<std::shared_ptr<TrustStore>, std::optional<Answer>> MakeTrustStore(std::vector<std::string> words) {
    const py::gil_scoped_release released;
    std::vector<std::string> line{"pdf", "verify"};
    line.insert(line.end(), words.begin(), words.end());
    line.push_back("--");
    const std::shared_ptr<const Parsed> parsed = Parse("pdf verify", line);
    if (parsed->usage) return {nullptr, parsed->usage};
    auto store = std::make_shared<TrustStore>();
    Report report(JsonOutput(), {});
    RunStep(report.outcome(), [&](Fields &) {
        store->context = ValidationContextFor(parsed->line.pdfVerify.trust);
        // What could not be read is said now, not at the first document.
        for (const std::exception_ptr &failure : {store->context.anchorsFailure, store->context.revocationFailure})
            if (failure) std::rethrow_exception(failure);
    });
    if (report.outcome().failure) return {nullptr, AnswerOf(report)};
    return {store, std::nullopt};
}

}  // namespace
}  // namespace korvane::cli

PYBIND11_MODULE(_korvane, m) {
    using namespace korvane::cli;
    m.doc() = "The korvane tool's commands in process; use the korvane package.";
    py::class_<TrustStore, std::shared_ptr<TrustStore>>(m, "TrustStore");
    m.def("run", &Run, py::arg("command"), py::arg("words"), py::arg("file"), py::arg("store") = nullptr,
          py::arg("data") = std::nullopt, py::arg("name") = "<bytes>");
    m.def("run_many", &RunMany, py::arg("command"), py::arg("words"), py::arg("files"), py::arg("loads"),
          py::arg("store") = nullptr, py::arg("jobs") = 0);
    m.def("trust_store", &MakeTrustStore, py::arg("words"));
    m.def("version", [] { return VersionText(); });
}
