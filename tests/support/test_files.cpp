// Temporary folders and files, and the capture of the debugger output: see test_files.h.
#include "support/test_files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

namespace korvane::test {

namespace fs = std::filesystem;

// Supplies the suites with scratch folders, byte and hex helpers, the parsed export list and the
// wording of Wine's differences. A TempDir tries random names under the system's temporary folder
// and keeps one only when create_directory reports a new folder, so it does not adopt an existing
// one; after 100 taken names it throws. Files written through it last until its destructor removes
// the folder.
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
    // The error_code overload reports a failed removal without throwing, since an exception
    // leaving a destructor would end the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string &name, const Bytes &bytes) const {
    std::string target = File(name);
    // Binary mode keeps newline bytes as they are on Windows, so offsets into the bytes also hold
    // in the file.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state too, so this one check covers it.
    if (!out) throw std::runtime_error("cannot write " + target);
    return target;
}

std::string TempDir::Write(const std::string &name, const std::string &text) const {
    return Write(name, ToBytes(text));
}

// A file that cannot be opened gives empty bytes, the same as an empty file.
Bytes ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes PatternBytes(std::size_t count) {
    Bytes bytes(count);
    // As 251 is prime, the values repeat only every 251 bytes. Blocks a power of two apart
    // therefore differ, and swapped or repeated chunks change the content.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>((i * 7 + 3) % 251);
    return bytes;
}

Bytes ToBytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

std::string Hex(const unsigned char *bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        // The high half goes first, so 0xA5 becomes "A5", the order FromHex reads.
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

Bytes FromHex(const std::string &hex) {
    Bytes bytes;
    // The bound i + 1 drops an odd last digit: "ABC" gives the single byte AB. A pair that does
    // not start with a hex digit, such as "zz", makes stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<DefinedExport> DefinitionFileExports() {
    std::ifstream def(KORVANE_SOURCE_DIR "/exports/Korvane.def");
    std::vector<DefinedExport> exports;
    std::string line;
    bool inExports = false;
    while (std::getline(def, line)) {
        std::istringstream words(line);
        std::string name, ordinal;
        // A blank line yields no word and is passed over.
        if (!(words >> name)) continue;
        if (name == "EXPORTS") {
            inExports = true;
            continue;
        }
        // Statements ahead of the EXPORTS line are not exports.
        if (!inExports) continue;
        words >> ordinal;
        // "Name @12" gives ordinal 12; a line without an @ word after the name gives 0.
        exports.push_back({name, ordinal.size() > 1 && ordinal[0] == '@' ? std::stoi(ordinal.substr(1)) : 0});
    }
    return exports;
}

const char *WineDifferenceText(WineDifference difference) {
    // With no default case, a compiler can warn when a new enumerator has no text here.
    switch (difference) {
        case WineDifference::ContentInOneUpdate:
            return "a detached decoding message rejects content updates without the final flag "
                   "and hashes only the last one";
        case WineDifference::DigestAttributeUnchecked:
            return "the message-digest signed attribute is not checked";
        case WineDifference::PfxKeySpecAndContainer:
            return "PFXImportCertStore records key specification 3 and shares one key container "
                   "between imports";
        case WineDifference::TwoSigners:
            return "encoding a message with two signers fails";
        case WineDifference::RsaPss:
            return "RSA-PSS signatures do not verify (NTE_BAD_SIGNATURE)";
        case WineDifference::KeyIdentifierSigner:
            return "a signer named by subject key identifier finds no certificate (CRYPT_E_NOT_FOUND)";
        case WineDifference::IndefiniteSets:
            return "a SignedData whose sets (digest algorithms, certificates, signer infos) have indefinite "
                   "lengths is refused (CRYPT_E_ASN1_CORRUPT); indefinite outer layers, as NSS writes them, "
                   "are taken";
        case WineDifference::EcKeyFile:
            return "PFXImportCertStore does not import a file with an EC key (null, last error 0)";
    }
    return "";
}

}  // namespace korvane::test
