// Passwords and PINs: read from a file, the environment or a prompt without
// echo, never from the command line; wiped when they go out of scope.
#pragma once

#include <optional>
#include <string>

namespace korvane::cli {

class Secret {
public:
    Secret() = default;
    explicit Secret(std::string text) : text_(std::move(text)) {}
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

// The first of: the file's first line, the environment variable, a prompt on
// the terminal. Null when none is to be had.
std::optional<Secret> ReadSecret(const std::string &file, const char *environmentName, const char *prompt);

}  // namespace korvane::cli
