// Temporary folders and files for the suites, and the capture of the
// debugger output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::test {

using Bytes = std::vector<unsigned char>;

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string File(const std::string &name) const { return path_ + "/" + name; }
    // Writes the bytes to a file in the folder and returns its path.
    std::string Write(const std::string &name, const Bytes &bytes) const;
    std::string Write(const std::string &name, const std::string &text) const;

private:
    std::string path_;
};

Bytes ReadAll(const std::string &path);
Bytes PatternBytes(std::size_t count);  // (i * 7 + 3) mod 251
Bytes ToBytes(const std::string &text);
std::string Hex(const unsigned char *bytes, std::size_t count);

// Points the debugger output at a file for the object's life and reads back
// the strings emitted meanwhile, one per line.
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    std::vector<std::string> Lines() const;

private:
    TempDir dir_;
    std::string file_;
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace korvane::test
