// Base64 text into bytes: the body of a PEM block, or bare base64.
#include <openssl/evp.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "korvane_platform.h"
#include "out_param.h"
#include "seam.h"

namespace seam = korvane::seam;

namespace {

// Views into the caller's string rather than a copy, so it is only good while that string lives.
// `skipped` stays 0 unless a PEM header is found.
struct Base64Text {
    std::string_view body;
    DWORD skipped = 0;  // characters before the PEM header
};

// The base64 between the first "-----BEGIN ...-----" line and its
// "-----END" line; false when the text has no such block.
bool FindPemBody(std::string_view text, Base64Text *out) {
    const std::size_t begin = text.find("-----BEGIN ");
    if (begin == std::string_view::npos) return false;
    // "-----BEGIN " is 11 characters long; starting after it keeps the search from matching the
    // dashes that open the line.
    const std::size_t headerEnd = text.find("-----", begin + 11);
    if (headerEnd == std::string_view::npos) return false;
    const std::size_t bodyStart = headerEnd + 5;
    const std::size_t end = text.find("-----END ", bodyStart);
    if (end == std::string_view::npos) return false;
    // The line breaks around the body are left in, since DecodeBase64 drops them.
    out->body = text.substr(bodyStart, end - bodyStart);
    out->skipped = static_cast<DWORD>(begin);
    return true;
}

// Decoded bytes, or false when the text is not base64.
bool DecodeBase64(std::string_view text, std::vector<BYTE> *out) {
    std::string compact;
    for (char c : text)
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') compact.push_back(c);
    // EVP_DecodeBlock works on whole groups of four characters, so the length is tested after the
    // whitespace is gone.
    if (compact.empty() || compact.size() % 4 != 0) return false;
    out->resize(compact.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char *>(compact.data()),
                                  static_cast<int>(compact.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts each '=' as a zero byte of output. For "TWE=" it returns 3; one
    // padding character brings the result down to the 2 bytes "Ma".
    std::size_t padding = 0;
    if (compact.back() == '=') ++padding;
    if (compact.size() >= 2 && compact[compact.size() - 2] == '=') ++padding;
    out->resize(static_cast<std::size_t>(n) - padding);
    return true;
}

}  // namespace

extern "C" BOOL CryptStringToBinaryA(LPCSTR pszString, DWORD cchString, DWORD dwFlags, BYTE *pbBinary,
                                     DWORD *pcbBinary, DWORD *pdwSkip, DWORD *pdwFlags) {
    if (seam::Check("CryptStringToBinaryA") != seam::Outcome::Proceed) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (!pszString || !pcbBinary || (dwFlags != CRYPT_STRING_BASE64HEADER && dwFlags != CRYPT_STRING_BASE64)) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    // A length of 0 means the text is NUL-terminated.
    std::string_view text(pszString, cchString ? cchString : std::strlen(pszString));
    // Bare base64 uses this as it stands: the whole text is the body and nothing is skipped.
    Base64Text found{text, 0};
    if (dwFlags == CRYPT_STRING_BASE64HEADER && !FindPemBody(text, &found)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    std::vector<BYTE> bytes;
    try {
        if (!DecodeBase64(found.body, &bytes)) {
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (!korvane::crypt::CopyOutParam(bytes.data(), static_cast<DWORD>(bytes.size()), pbBinary, pcbBinary))
        return FALSE;
    // Reached only after the copy succeeded, so a failed call leaves both optional outputs
    // untouched.
    if (pdwSkip) *pdwSkip = found.skipped;
    if (pdwFlags) *pdwFlags = dwFlags;
    return TRUE;
}
