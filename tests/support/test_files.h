// Temporary folders and files for the suites, and the capture of the
// debugger output.
#pragma once

#include <cstdint>
#include <memory>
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
inline std::string Hex(const Bytes &bytes) { return Hex(bytes.data(), bytes.size()); }
Bytes FromHex(const std::string &hex);  // pairs of hex digits

// The exports that exports/Korvane.def lists, with their ordinals, in its order.
struct DefinedExport {
    std::string name;
    int ordinal;
};
std::vector<DefinedExport> DefinitionFileExports();

// Captures the strings that the process sends to the debugger output while
// the object lives, one per line; each platform has its own channel.
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;
    std::vector<std::string> Lines() const;

private:
    struct Channel;
    std::unique_ptr<Channel> channel_;
};

// Whether the suite runs on Wine, whose CryptoAPI differs from the
// documented platform in ways these name.
enum class WineDifference {
    ContentInOneUpdate,        // a detached decoding message hashes only the final update
    DigestAttributeUnchecked,  // the message-digest signed attribute is not checked
    PfxKeySpecAndContainer,    // PFX import: key specification 3, one shared key container
    TwoSigners,                // encoding with two signers fails
    RsaPss,                    // RSA-PSS signatures do not verify
    KeyIdentifierSigner,       // a signer named by subject key identifier finds no certificate
    IndefiniteSets,            // a SignedData with indefinite-length sets is refused
    EcKeyFile,                 // PFX import of a file with an EC key fails
};
bool RunningUnderWine();
const char *WineDifferenceText(WineDifference difference);

}  // namespace korvane::test

// Skips the rest of a test under Wine, naming what Wine does differently.
#define KORVANE_SKIP_UNDER_WINE(difference)                         \
    if (::korvane::test::RunningUnderWine())                        \
    GTEST_SKIP() << "Wine differs from the documented platform: " \
                 << ::korvane::test::WineDifferenceText(difference)
