// Passwords and PINs: read from a file, the environment or a prompt without
// echo, never from the command line; wiped when they go out of scope.
#pragma once

#include <string>

#include "output.h"

namespace korvane::cli {

class Secret {
public:
    Secret() = default;
    // Keeps the text's room out of dumps (os::ExcludeFromDumps).
    explicit Secret(std::string text);
    ~Secret() { Wipe(); }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    Secret(Secret &&other) noexcept : text_(std::move(other.text_)) { other.Wipe(); }
    Secret &operator=(Secret &&other) noexcept;
    const std::string &text() const { return text_; }
    void Wipe() noexcept;

private:
    std::string text_;
};

// Where a secret may come from, and what it unlocks (named in the prompt and
// in failures).
struct SecretSource {
    std::string file;         // --password-file / --pin-file
    const char *fileOption;   // "--password-file"
    const char *environment;  // "KORVANE_PASSWORD"
    std::string what;         // "the password of me.p12"
    FailureKind kind;         // kPassword, kToken
};

// The first of: the file's first line, the environment variable, a prompt on
// the terminal. Throws a Failure saying why none is to be had.
Secret ReadSecret(const SecretSource &source);

}  // namespace korvane::cli
