// Files that carry a detached signature in a window: see signed_window.h.
#include "support/signed_window.h"

#include <string>

namespace korvane::test {

// Builds a file around a signature, together with the bounds and covered bytes that describe it.
// Neither range includes the angle brackets: with 10 bytes first, a 3-byte blob and padding 16,
// the window takes 1 + 6 + 16 + 1 = 24 bytes and the second range starts at 34.
SignedFile EmbedSignature(const Bytes &first, const Bytes &blob, const Bytes &second, std::size_t padding) {
    SignedFile file;
    file.bytes = first;
    file.bytes.push_back('<');
    const std::string hex = Hex(blob.data(), blob.size()) + std::string(padding, '0');
    file.bytes.insert(file.bytes.end(), hex.begin(), hex.end());
    file.bytes.push_back('>');
    const auto window = static_cast<std::int32_t>(file.bytes.size());
    file.bytes.insert(file.bytes.end(), second.begin(), second.end());
    file.bounds = {0, static_cast<std::int32_t>(first.size()), window, static_cast<std::int32_t>(second.size())};
    file.content = first;
    file.content.insert(file.content.end(), second.begin(), second.end());
    return file;
}

}  // namespace korvane::test
