// CalcHash_SHA1_D: the SHA-1 digest of a file's leading bytes, streamed in
// chunks of the caller's size through a platform hash object.
#include <cstdio>
#include <cstring>

#include "argument_checks.h"
#include "call_guard.h"
#include "chunk_plan.h"
#include "handles.h"

namespace korvane {
namespace {

constexpr DWORD kDigestArea = 100;
constexpr std::size_t kHexArea = 1024;

// Feeds the plan's chunks into the hash; 0 or the failing step's code.
ResultCode HashFilePrefix(CFile &file, HCRYPTHASH hash, ArrayBuffer &chunk, DWORD chunkSize,
                          const ChunkPlan &plan) {
    for (DWORD i = 0; i < plan.fullChunks; ++i) {
        UINT got = file.Read(chunk.data(), chunkSize);
        if (!CryptHashData(hash, chunk.data(), got, 0)) return KORVANE_HASH_CHUNK_FAILED;
    }
    if (plan.remainder != 0) {
        UINT got = file.Read(chunk.data(), plan.remainder);
        if (!CryptHashData(hash, chunk.data(), got, 0)) return KORVANE_HASH_REMAINDER_FAILED;
    }
    return KORVANE_OK;
}

// Writes the digest as uppercase hexadecimal into the area, two digits a byte.
void FormatDigestHex(const BYTE *digest, DWORD length, char *hex) {
    for (DWORD i = 0; i < length && i < kDigestArea; ++i)
        std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
}

}  // namespace
}  // namespace korvane

using namespace korvane;

extern "C" KORVANE_API ResultCode KORVANE_CALL CalcHash_SHA1_D(const char *path, DWORD length,
                                                               BYTE *digestOut, DWORD *digestLenOut,
                                                               DWORD chunkSize, char *errorText) {
    return RunGuarded(errorText, [&]() -> ResultCode {
        CFile file;
        RequireOutputCell(digestLenOut, "digestLenOut");

        ProviderHandle provider;
        if (!CryptAcquireContextA(provider.Cell(), nullptr, nullptr, PROV_RSA_FULL,
                                  CRYPT_VERIFYCONTEXT) ||
            !provider.get())
            return KORVANE_HASH_NO_PROVIDER;
        HashHandle hash;
        if (!CryptCreateHash(provider.get(), CALG_SHA1, 0, 0, hash.Cell()) || !hash.get())
            return KORVANE_HASH_NO_HASH;

        ArrayBuffer chunk(chunkSize);
        RequireChunkSize(chunkSize);
        const ChunkPlan plan = MakeChunkPlan(length, chunkSize);

        if (!file.Open(path, CFile::modeRead)) return KORVANE_HASH_OPEN_FAILED;
        OpenFileGuard openFile(file);
        if (ResultCode failed = HashFilePrefix(file, hash.get(), chunk, chunkSize, plan))
            return failed;
        chunk.Release();
        file.Close();

        BYTE digest[kDigestArea];
        std::memset(digest, 0, sizeof digest);
        DWORD digestLength = kDigestArea;
        const BOOL queried = CryptGetHashParam(hash.get(), HP_HASHVAL, digest, &digestLength, 0);
        char hex[kHexArea];
        std::memset(hex, 0, sizeof hex);
        if (queried) {
            std::printf("\n");
            FormatDigestHex(digest, digestLength, hex);
            std::printf("\n");
        }
        OutputDebugStringA(hex);

        // A failed query reports an empty digest rather than whatever the
        // length cell was left holding, which the caller's buffer may not fit.
        const DWORD reported = queried ? (digestLength < kDigestArea ? digestLength : kDigestArea) : 0;
        *digestLenOut = reported;
        if (digestOut && reported) std::memcpy(digestOut, digest, reported);
        return KORVANE_OK;
    });
}
