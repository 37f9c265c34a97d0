// Signatures as bytes and as text: hexadecimal, the DER message's own length,
// PEM; and writing a signature's text into a file's window in place.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "byte_range_option.h"
#include "der.h"
#include "hex.h"

namespace korvane::cli {

using util::UpperHex;
// Null when the text holds anything but hex digit pairs (white space aside).
std::optional<std::vector<unsigned char>> FromHex(const std::string &text);

// The length of the DER/BER SEQUENCE at the start of the bytes.
using profiles::der::MessageLength;

// A signature file in any of the forms the tool reads: DER, PEM or hex text.
// Null when it is none of them.
std::optional<std::vector<unsigned char>> DecodeSignatureFile(const std::string &content);

// The uppercase hex text of the signature padded with '0' to fill the window
// between '<' at range1Length and '>' at range2Start - 1 of the file; the
// bytes to write at range1Length + 1. Throws a Failure when the window is
// missing or too small.
std::string WindowText(const std::string &path, const std::string &open, const std::string &close,
                       const Ranges &ranges, const std::vector<unsigned char> &signature);

}  // namespace korvane::cli
