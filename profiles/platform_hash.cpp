// Digests over the platform's hash calls: see platform_hash.h.
#include "platform_hash.h"

namespace korvane::profiles {

void ReleaseProvider(HCRYPTPROV provider) { CryptReleaseContext(provider, 0); }

PlatformHash::PlatformHash(ALG_ID algorithm) {
    ok_ = CryptAcquireContextA(&provider_.handle, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
          CryptCreateHash(provider_.handle, algorithm, 0, 0, &hash_.handle);
}

bool PlatformHash::Update(const void *data, std::size_t size) {
    ok_ = ok_ && CryptHashData(hash_.handle, static_cast<const BYTE *>(data), static_cast<DWORD>(size), 0);
    return ok_;
}

std::optional<std::vector<BYTE>> PlatformHash::Value() {
    std::vector<BYTE> value(64);
    DWORD length = static_cast<DWORD>(value.size());
    if (!ok_ || !CryptGetHashParam(hash_.handle, HP_HASHVAL, value.data(), &length, 0)) return std::nullopt;
    value.resize(length);
    return value;
}

std::optional<std::vector<BYTE>> HashOf(ALG_ID algorithm, const void *data, std::size_t size) {
    PlatformHash hash(algorithm);
    if (!hash.Update(data, size)) return std::nullopt;
    return hash.Value();
}

}  // namespace korvane::profiles
