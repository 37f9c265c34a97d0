// Signatures as bytes and as text, and a file's window written in place:
// see signed_file.h.
#include "signed_file.h"

#include "os.h"
#include "output.h"

namespace korvane::cli {

// Pairs digits through `high`, the pending first digit, or -1 when none waits. White space is
// skipped even inside a pair: "3 0" gives 3 * 16 + 0 = 0x30. Empty text gives an empty vector, not
// null.
std::optional<std::vector<unsigned char>> FromHex(const std::string &text) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<unsigned char> out;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        const int v = value(c);
        if (v < 0) return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    // A digit still waiting means an odd count.
    if (high >= 0) return std::nullopt;
    return out;
}

std::optional<std::vector<unsigned char>> DecodeSignatureFile(const std::string &content) {
    std::vector<unsigned char> bytes(content.begin(), content.end());
    // Raw bytes are tried first. Hex text of a message starts with the character '3', byte 0x33,
    // not the SEQUENCE tag 0x30, so it falls through.
    if (MessageLength(bytes)) return bytes;
    // Once a PEM marker is seen, a failed decode ends the search; hex is not tried.
    if (content.find("-----BEGIN ") != std::string::npos) {
        std::optional<std::vector<unsigned char>> der = os::PemContent(content);
        if (der && MessageLength(*der)) return der;
        return std::nullopt;
    }
    std::optional<std::vector<unsigned char>> decoded = FromHex(content);
    if (decoded && MessageLength(*decoded)) {
        // Cuts what follows the message, such as the '0' padding WindowText adds when a window's
        // text was copied out whole.
        decoded->resize(*MessageLength(*decoded));
        return decoded;
    }
    return std::nullopt;
}

// SignEmbedded also calls this with an empty signature before signing, just to check the
// delimiters.
std::string WindowText(const std::string &path, const std::string &open, const std::string &close,
                       const Ranges &r, const std::vector<unsigned char> &signature) {
    if (open != "<" || close != ">")
        throw Failure(FailureKind::kNoSignature, path,
                      "no signature window between '<' at offset " + std::to_string(r.range1Length) +
                          " and '>' at offset " + std::to_string(r.range2Start - 1),
                      "check the ranges: the window lies between the first range's end and the second's start");
    const std::string hex = UpperHex(signature);
    // The two delimiters are not counted. With range1Length 100 and range2Start 112, '<' is at 100
    // and '>' at 111, leaving 10 digits; a 4-byte signature takes 8 and gets two '0's.
    const std::size_t holds = static_cast<std::size_t>(r.range2Start - r.range1Length - 2);
    if (hex.size() > holds)
        throw Failure(FailureKind::kSigning, path,
                      "window too small: the signature needs " + std::to_string(hex.size()) +
                          " hex digits, the window holds " + std::to_string(holds),
                      "make the window larger; the file is unchanged");
    // The text fills the window exactly, so writing it leaves '>' and the file's length as they
    // were.
    return hex + std::string(holds - hex.size(), '0');
}

}  // namespace korvane::cli
