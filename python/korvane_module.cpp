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

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "command_line.h"
#include "pdf/pdf_commands.h"
#include "pdf_document.h"

namespace py = pybind11;

namespace korvane::cli {
namespace {

// What a call answers: the tool's exit status and its JSON text.
using Answer = std::tuple<int, std::string>;

// The report's JSON, as the tool prints it. The writer prints to the result
// stream, one for the process: emitting is short, and serialized.
std::string JsonOf(const Report &report, int *status) {
    static std::mutex emitting;
    const std::lock_guard<std::mutex> lock(emitting);
    char *buffer = nullptr;
    std::size_t size = 0;
    const std::unique_ptr<char *, void (*)(char **)> text(&buffer, [](char **b) { std::free(*b); });
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> stream(open_memstream(&buffer, &size), &std::fclose);
    if (!stream) throw std::bad_alloc();
    SetResultStream(stream.get());
    *status = report.Emit();
    SetResultStream(nullptr);
    stream.reset();
    std::string json(buffer, size);
    while (!json.empty() && json.back() == '\n') json.pop_back();
    return json;
}

Answer AnswerOf(const Report &report) {
    int status = 0;
    std::string json = JsonOf(report, &status);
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

struct Parsed {
    CommandLine line;
    CLI::App app{"korvane"};
    Commands commands;
    std::optional<Answer> usage;  // the command line was refused
};

// Parses `words` ("pdf", "verify", options..., "--", FILE) as the tool does.
std::unique_ptr<Parsed> Parse(const std::string &command, const std::vector<std::string> &words) {
    auto parsed = std::make_unique<Parsed>();
    parsed->app.name("korvane");
    parsed->commands = DefineCommandLine(parsed->app, parsed->line);
    std::vector<const char *> argv{"korvane"};
    for (const std::string &word : words) argv.push_back(word.c_str());
    try {
        parsed->app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError &e) {
        parsed->usage = UsageAnswer(command, Failure(FailureKind::kUsage, command, e.what(), "see korvane help " + command));
    } catch (const Failure &failure) {
        parsed->usage = UsageAnswer(command, failure);
    }
    parsed->line.common.output = JsonOutput();
    return parsed;
}

bool HasRanges(const RangeChoice &ranges) { return !ranges.ranges.empty() || ranges.byteRange; }

Answer RunParsed(const std::string &command, Parsed &parsed, const TrustStore *store) {
    if (parsed.usage) return *parsed.usage;
    CommandLine &line = parsed.line;
    const Commands &commands = parsed.commands;
    const CommonOptions &common = line.common;
    Report report(common.output, command);
    if (command != "pdf sign" && line.files.size() != 1)
        return UsageAnswer(command, Failure(FailureKind::kUsage, command, "one file at a time",
                                            "korvane.dask.verify_many checks many"));
    if (*commands.digest) {
        RunStep(report.outcome(), [&](Fields &out) { Digest(common, line.files[0], line.length, out); });
    } else if (*commands.verify) {
        if (line.verify.signature.empty() && !HasRanges(line.verify.ranges))
            return UsageAnswer(command, Failure(FailureKind::kUsage, command, "no ranges given",
                                                "give ranges=\"A,B,C,D\", byterange=True or signature=FILE; "
                                                "korvane.verify_pdf checks a PDF's signatures"));
        const ValidationContext context = store ? store->context : ValidationContextFor(line.verify.trust);
        RunStep(report.outcome(), [&](Fields &out) { Verify(common, line.verify, context, line.files[0], out); });
    } else if (*commands.pdfVerify) {
        ValidationContext context;
        if (store) {
            // The store's anchors and data; this call's level and SHA-1 rule.
            context = store->context;
            context.rejectSha1 = line.pdfVerify.rejectSha1;
            context.allowedLater = pdf::LevelNamed(line.pdfVerify.allowLaterRevisions).value_or(pdf::ModificationLevel::kSignatures);
            context.chunk = common.chunk;
        } else {
            context = PdfVerifyContext(line.pdfVerify, common.chunk);
        }
        RunStep(report.outcome(), [&](Fields &out) { PdfVerify(common, line.pdfVerify, context, line.files[0], out); });
    } else if (*commands.pdfSign) {
        const IdentityChoice &identity = line.pdfSign.identity;
        if (identity.pfx.empty() && !identity.token && !identity.testIdentity)
            return UsageAnswer(command, Failure(FailureKind::kUsage, command, "no signer given",
                                                "choose one of pfx=FILE (a PKCS#12 file), token=True (a PKCS#11 "
                                                "token) or test_identity=True (the test identity, not for "
                                                "production use)"));
        RunStep(report.outcome(), [&](Fields &out) { PdfSign(common, line.pdfSign, out); });
    } else {
        return UsageAnswer(command, Failure(FailureKind::kUsage, command, "not a command of the module"));
    }
    return AnswerOf(report);
}

// run(command, words, store, data, name): `words` are the tool's words after
// "korvane"; with `data`, the bytes stand for the file at the end of them.
Answer Run(const std::string &command, std::vector<std::string> words, const TrustStore *store,
           std::optional<py::bytes> data, const std::string &name) {
    char *bytes = nullptr;
    Py_ssize_t size = 0;
    if (data && PyBytes_AsStringAndSize(data->ptr(), &bytes, &size) != 0) throw py::error_already_set();
    const py::gil_scoped_release released;
    std::optional<MemoryFile> memory;
    try {
        if (data) {
            memory.emplace(bytes, static_cast<std::size_t>(size));
            words.push_back(memory->path());
        }
    } catch (const Failure &failure) {
        Report report(JsonOutput(), command);
        report.outcome().failure = failure;
        return AnswerOf(report);
    }
    std::unique_ptr<Parsed> parsed = Parse(command, words);
    Answer answer = RunParsed(command, *parsed, store);
    if (memory) std::get<1>(answer) = Renamed(std::get<1>(answer), memory->path(), name);
    return answer;
}

// trust_store(words): the context `pdf verify` would read from these trust
// words, once; with it, the answer of a failure to read them (else None).
std::tuple<std::shared_ptr<TrustStore>, std::optional<Answer>> MakeTrustStore(std::vector<std::string> words) {
    const py::gil_scoped_release released;
    std::vector<std::string> line{"pdf", "verify"};
    line.insert(line.end(), words.begin(), words.end());
    line.insert(line.end(), {"--", "store.pdf"});
    std::unique_ptr<Parsed> parsed = Parse("pdf verify", line);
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
    m.def("run", &Run, py::arg("command"), py::arg("words"), py::arg("store") = nullptr,
          py::arg("data") = std::nullopt, py::arg("name") = "<bytes>");
    m.def("trust_store", &MakeTrustStore, py::arg("words"));
    m.def("version", [] { return VersionText(); });
}
