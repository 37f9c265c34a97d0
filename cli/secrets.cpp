#include "secrets.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace korvane::cli {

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
        volatile char *p = text_.data();
        for (std::size_t i = 0; i < text_.size(); ++i) p[i] = 0;
    }
    text_.clear();
}

namespace {

std::optional<Secret> Prompt(const char *prompt) {
    if (!isatty(STDIN_FILENO)) return std::nullopt;
    std::fprintf(stderr, "%s", prompt);
    termios old {};
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    std::string line;
    std::getline(std::cin, line);
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::fprintf(stderr, "\n");
    Secret secret(std::move(line));
    return secret;
}

}  // namespace

std::optional<Secret> ReadSecret(const std::string &file, const char *environmentName, const char *prompt) {
    if (!file.empty()) {
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::nullopt;
        std::string line;
        std::getline(in, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return Secret(std::move(line));
    }
    if (const char *value = std::getenv(environmentName)) return Secret(value);
    return Prompt(prompt);
}

}  // namespace korvane::cli
