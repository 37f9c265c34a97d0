// Passwords and PINs, read without echo and wiped: see secrets.h.
#include "secrets.h"

#include <cstdlib>
#include <fstream>
#include <optional>

#include "input_file.h"
#include "os.h"

namespace korvane::cli {

// The old text is wiped before the other's replaces it. Without the self check, moving a secret
// onto itself would erase it.
Secret &Secret::operator=(Secret &&other) noexcept {
    if (this != &other) {
        Wipe();
        text_ = std::move(other.text_);
        other.Wipe();
    }
    return *this;
}

// Zeroes the characters, then empties the string, so a second call, such as the destructor's after
// an explicit wipe, finds nothing to do.
void Secret::Wipe() noexcept {
    if (!text_.empty()) {
        // Written through volatile, since plain stores to text about to be dropped could be
        // optimised away.
        volatile char *p = text_.data();
        for (std::size_t i = 0; i < text_.size(); ++i) p[i] = 0;
    }
    text_.clear();
}

Secret::Secret(std::string text) : text_(std::move(text)) { os::ExcludeFromDumps(text_.data(), text_.capacity()); }

namespace {

// The file's first line, read through a stream buffer of room left out of
// dumps and wiped afterwards, into the secret's own room.
std::optional<std::string> FirstLine(const std::string &path) {
    std::string buffer(os::kSecretCapacity, '\0');
    // The buffer and the line's room are both marked before the file is opened, so no byte of the
    // secret lands in unmarked room first.
    os::ExcludeFromDumps(buffer.data(), buffer.size());
    std::string line;
    line.reserve(os::kSecretCapacity);
    os::ExcludeFromDumps(line.data(), line.capacity());
    bool read = false;
    {
        std::ifstream in;
        // Set before open, because a file buffer may ignore a buffer handed to it once reading has
        // begun.
        in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        in.open(path, std::ios::binary);
        read = in && std::getline(in, line);
    }
    // The stream is gone by the end of the block above, so nothing still uses the buffer when it
    // is wiped. Its size is the full capacity, so all of it is zeroed.
    Secret(std::move(buffer)).Wipe();
    if (!read) return std::nullopt;
    // Binary mode keeps the carriage return of a CRLF line end, which is no part of the secret.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

Secret ReadSecret(const SecretSource &source) {
    // Before the first byte of it is read.
    os::KeepSecretsFromDumps();
    if (!source.file.empty()) {
        RequireReadable(source.file, std::string(source.fileOption) + " " + source.file);
        std::optional<std::string> line = FirstLine(source.file);
        // A named file is decisive: when it is empty this throws rather than trying the
        // environment or the prompt. A blank first line still counts, as an empty secret.
        if (!line)
            throw Failure(source.kind, source.file, "holds no line to read " + source.what + " from",
                          std::string("put it on the first line of the file given to ") + source.fileOption);
        return Secret(std::move(*line));
    }
    if (std::optional<std::string> value = os::TakeSecretFromEnvironment(source.environment))
        return Secret(std::move(*value));
    std::string prompt = source.what;
    if (!prompt.empty()) prompt[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(prompt[0])));
    if (std::optional<std::string> typed = os::PromptWithoutEcho(prompt + ": ")) return Secret(std::move(*typed));
    throw Failure(source.kind, source.what, "not given",
                  std::string("use ") + source.fileOption + " FILE, set " + source.environment +
                      ", or run korvane on a terminal to be asked");
}

}  // namespace korvane::cli
