// Files with a signature window: the bytes its two ranges cover, and writing a
// signature's hexadecimal text into the window.
#pragma once

#include <string>
#include <vector>

#include "byte_range_option.h"

namespace korvane::cli {

// Writes the first range (from offset 0) and the second range of the file
// into a new temporary file and returns its path; empty, with *error, on failure.
std::string CopyRangesToTemporary(const std::string &path, const Ranges &ranges, std::string *error);

// Writes the uppercase hexadecimal text of the signature into the window,
// padded with '0' up to the '>'. The file is replaced atomically (a new file
// renamed over it); on any failure it is left untouched and *error says why.
bool EmbedSignature(const std::string &path, const Ranges &ranges, const std::vector<unsigned char> &signature,
                    std::string *error);

std::string UpperHex(const std::vector<unsigned char> &bytes);
std::vector<unsigned char> FromHex(const std::string &text);

}  // namespace korvane::cli
