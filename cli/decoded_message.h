// A signed message as the platform decodes it: how many signers it has and
// whether each carries a signature value.
#pragma once

#include <optional>
#include <vector>

#include "korvane.h"

namespace korvane::cli {

// How many signers the message has; null when the bytes are no message the
// platform can read.
std::optional<DWORD> SignerCount(const std::vector<unsigned char> &message);

// Whether the platform reads the message, it has a signer, and every signer
// carries a signature value: what a signing call's output must be before it
// is written anywhere.
bool CarriesSignatures(const std::vector<unsigned char> &message);

}  // namespace korvane::cli
