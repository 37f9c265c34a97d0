#include "support/test_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace korvane::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    static std::random_device device;
    std::mt19937_64 random(device());
    fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("korvane-test-" + std::to_string(random()));
        if (fs::create_directory(candidate)) {
            path_ = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string &name, const Bytes &bytes) const {
    std::string target = File(name);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + target);
    return target;
}

std::string TempDir::Write(const std::string &name, const std::string &text) const {
    return Write(name, ToBytes(text));
}

Bytes ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes PatternBytes(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>((i * 7 + 3) % 251);
    return bytes;
}

Bytes ToBytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

std::string Hex(const unsigned char *bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

DebugCapture::DebugCapture() : file_(dir_.File("debug-output.txt")) {
    if (const char *old = std::getenv("KORVANE_DEBUG_OUTPUT")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    setenv("KORVANE_DEBUG_OUTPUT", file_.c_str(), 1);
}

DebugCapture::~DebugCapture() {
    if (hadPrevious_) setenv("KORVANE_DEBUG_OUTPUT", previous_.c_str(), 1);
    else unsetenv("KORVANE_DEBUG_OUTPUT");
}

std::vector<std::string> DebugCapture::Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(file_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace korvane::test
