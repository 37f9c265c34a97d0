// Hexadecimal codes in messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::util {

// A platform error or status code as "0x%08X" ("0x80092004").
std::string Hex32(std::uint32_t value);

// Bytes as upper-case hexadecimal digit pairs.
std::string UpperHex(const std::vector<unsigned char> &bytes);

}  // namespace korvane::util
