// Digests over the platform's hash calls, for the rooms that need one beside
// the exports: the signing profiles, the verdicts, the validation data's keys.
// The owners of a provider context and a hash, for calls of their own.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "korvane.h"
#include "owned_handle.h"

namespace korvane::profiles {

void ReleaseProvider(HCRYPTPROV provider);
using Provider = Owned<HCRYPTPROV, &ReleaseProvider>;
using Hash = Owned<HCRYPTHASH, &CryptDestroyHash>;

// A digest fed as the bytes come (SHA-1 or SHA-2, in a verify-only context
// that has both).
class PlatformHash {
public:
    explicit PlatformHash(ALG_ID algorithm);
    // False when the platform has no such digest or refuses the bytes; every
    // later call then fails as well.
    bool Update(const void *data, std::size_t size);
    // The digest; null when a call failed.
    std::optional<std::vector<BYTE>> Value();

private:
    Provider provider_;
    Hash hash_;
    bool ok_ = false;
};

// The digest of `size` bytes; null when the platform cannot make it.
std::optional<std::vector<BYTE>> HashOf(ALG_ID algorithm, const void *data, std::size_t size);

}  // namespace korvane::profiles
