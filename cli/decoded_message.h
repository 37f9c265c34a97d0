// A signed message as the platform decodes it: how many signers it has and
// whether each carries a signature value.
#pragma once

#include <cstddef>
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

// Whether the detached message's first signer verifies over the content
// (fed in one update, as every platform takes it) with the certificate: 0,
// or the platform's reason.
DWORD DetachedSignatureCheck(const std::vector<unsigned char> &message, const unsigned char *content,
                             std::size_t size, PCCERT_CONTEXT signer);

// The message with `certificates` (DER) added to its certificates through
// the platform's message calls; the signature does not cover that set, so
// the exports' signature stays as it is. Null when the platform refuses.
std::optional<std::vector<unsigned char>> WithCertificates(const std::vector<unsigned char> &message,
                                                            const std::vector<std::vector<unsigned char>> &certificates);

}  // namespace korvane::cli
