/*
 * Reads a secret from a file, the environment or the terminal, in that order, and overwrites it
 * when wiped. A named file that yields no line is an error; the other sources are not tried.
 */
#include "secrets.h"

#include <cstdlib>
#include <fstream>

#include "input_file.h"
#include "os.h"

namespace korvane::cli {

// Wipes the old text before the move can release its buffer. Without the self-check, assigning a
// secret to itself would erase it.
Secret &Secret::operator=(Secret &&other) noexcept {
    if (this != &other) {
        Wipe();
        text_ = std::move(other.text_);
        other.Wipe();
    }
    return *this;
}

void Secret::Wipe() noexcept {
    if (!text_.empty()) {
        // Volatile, so that the compiler keeps writes to memory that is about to be dropped.
        volatile char *p = text_.data();
        for (std::size_t i = 0; i < text_.size(); ++i) p[i] = 0;
    }
    text_.clear();
}

Secret ReadSecret(const SecretSource &source) {
    if (!source.file.empty()) {
        RequireReadable(source.file, std::string(source.fileOption) + " " + source.file);
        std::ifstream in(source.file, std::ios::binary);
        std::string line;
        // Reserved so that a line within this capacity does not reallocate and leave partial
        // copies behind.
        line.reserve(os::kSecretCapacity);
        if (!in || !std::getline(in, line))
            throw Failure(source.kind, source.file, "holds no line to read " + source.what + " from",
                          std::string("put it on the first line of the file given to ") + source.fileOption);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return Secret(std::move(line));
    }
    if (const char *value = std::getenv(source.environment)) return Secret(value);
    std::string prompt = source.what;
    // "the token's PIN" prompts as "The token's PIN: ".
    if (!prompt.empty()) prompt[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(prompt[0])));
    if (std::optional<std::string> typed = os::PromptWithoutEcho(prompt + ": ")) return Secret(std::move(*typed));
    throw Failure(source.kind, source.what, "not given",
                  std::string("use ") + source.fileOption + " FILE, set " + source.environment +
                      ", or run korvane on a terminal to be asked");
}

}  // namespace korvane::cli
