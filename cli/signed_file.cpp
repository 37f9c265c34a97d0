#include "signed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace korvane::cli {
namespace {

std::vector<char> ReadWhole(const std::string &path, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return {};
    }
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteAll(int fd, const char *data, std::size_t size) {
    while (size) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string UpperHex(const std::vector<unsigned char> &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<unsigned char> FromHex(const std::string &text) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 15;
    };
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(value(text[i]) * 16 + value(text[i + 1])));
    return out;
}

std::string CopyRangesToTemporary(const std::string &path, const Ranges &r, std::string *error) {
    std::vector<char> content = ReadWhole(path, error);
    if (!error->empty()) return {};
    const auto size = static_cast<long long>(content.size());
    if (r.range1Length < 0 || r.range2Start < 0 || r.range2Length < 0 || r.range1Length > size ||
        static_cast<long long>(r.range2Start) + r.range2Length > size) {
        *error = "the ranges do not lie within " + path;
        return {};
    }
    char name[] = "/tmp/korvane-ranges-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) {
        *error = "cannot make a temporary file";
        return {};
    }
    bool ok = WriteAll(fd, content.data(), static_cast<std::size_t>(r.range1Length)) &&
              WriteAll(fd, content.data() + r.range2Start, static_cast<std::size_t>(r.range2Length));
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(name);
        *error = "cannot write a temporary file";
        return {};
    }
    return name;
}

bool EmbedSignature(const std::string &path, const Ranges &r, const std::vector<unsigned char> &signature,
                    std::string *error) {
    std::vector<char> content = ReadWhole(path, error);
    if (!error->empty()) return false;
    const auto size = static_cast<long long>(content.size());
    if (r.range1Length < 0 || r.range2Start < r.range1Length + 2 || r.range2Start > size ||
        content[static_cast<std::size_t>(r.range1Length)] != '<' ||
        content[static_cast<std::size_t>(r.range2Start) - 1] != '>') {
        *error = "no signature window between '<' at offset " + std::to_string(r.range1Length) +
                 " and '>' before offset " + std::to_string(r.range2Start);
        return false;
    }
    const std::string hex = UpperHex(signature);
    const std::size_t holds = static_cast<std::size_t>(r.range2Start - r.range1Length - 2);
    if (hex.size() > holds) {
        *error = "window too small: the signature needs " + std::to_string(hex.size()) +
                 " hex digits, the window holds " + std::to_string(holds);
        return false;
    }
    std::size_t at = static_cast<std::size_t>(r.range1Length) + 1;
    for (std::size_t i = 0; i < holds; ++i) content[at + i] = i < hex.size() ? hex[i] : '0';

    struct stat st {};
    const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    std::string temporary = path + ".korvane-XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        *error = "cannot write beside " + path;
        return false;
    }
    bool ok = WriteAll(fd, content.data(), content.size()) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        *error = "cannot replace " + path;
        return false;
    }
    return true;
}

}  // namespace korvane::cli
