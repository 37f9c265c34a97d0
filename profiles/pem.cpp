// PEM blocks decoded by the platform's base64 call: see pem.h.
#include "pem.h"

#include "korvane.h"

namespace korvane::profiles {

std::optional<std::vector<std::vector<std::uint8_t>>> PemBlocks(const std::string &text, const std::string &label) {
    const std::string begin = "-----BEGIN " + label + "-----", end = "-----END " + label + "-----";
    std::vector<std::vector<std::uint8_t>> blocks;
    for (std::size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at + 1)) {
        const std::size_t stop = text.find(end, at);
        if (stop == std::string::npos) break;
        const std::string block = text.substr(at, stop + end.size() - at);
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                  &size, nullptr, nullptr))
            return std::nullopt;
        std::vector<std::uint8_t> der(size);
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                  der.data(), &size, nullptr, nullptr))
            return std::nullopt;
        der.resize(size);
        blocks.push_back(std::move(der));
    }
    return blocks;
}

}  // namespace korvane::profiles
