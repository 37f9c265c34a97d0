// The PEM blocks of one label in a file's text, decoded by the platform's
// base64 call: the certificate files of trust anchors and of validation data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::profiles {

// Each "-----BEGIN label-----" ... "-----END label-----" block of `text`, in
// order, decoded (a block without its end line, and what follows it, is not
// read); empty when there is none; null when one does not decode.
std::optional<std::vector<std::vector<std::uint8_t>>> PemBlocks(const std::string &text, const std::string &label);

}  // namespace korvane::profiles
