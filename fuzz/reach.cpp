// Replays corpus files through the structured _ALL target, one at a time, and
// counts the inputs that reach the signed-attribute check (by its entry,
// whose address the caller passes in KORVANE_REACH_SIGNED_ATTRIBUTES) and
// the RSA and the ECDSA verification (by the key of each EVP_PKEY_verify).
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

const void *g_signedAttributes = nullptr;
bool g_reachedAttributes = false;
bool g_reachedRsa = false;
bool g_reachedEc = false;

}  // namespace

extern "C" {

// Never called: replaying does not mutate.
__attribute__((no_instrument_function)) std::size_t LLVMFuzzerMutate(std::uint8_t *, std::size_t size,
                                                                      std::size_t) {
    return size;
}

__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void *function, void *) {
    if (function == g_signedAttributes) g_reachedAttributes = true;
}
__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void *, void *) {}

int __real_EVP_PKEY_verify(EVP_PKEY_CTX *ctx, const unsigned char *sig, std::size_t siglen,
                           const unsigned char *tbs, std::size_t tbslen);

__attribute__((no_instrument_function)) int __wrap_EVP_PKEY_verify(EVP_PKEY_CTX *ctx, const unsigned char *sig,
                                                                   std::size_t siglen, const unsigned char *tbs,
                                                                   std::size_t tbslen) {
    const int type = EVP_PKEY_get_base_id(EVP_PKEY_CTX_get0_pkey(ctx));
    g_reachedRsa = g_reachedRsa || type == EVP_PKEY_RSA;
    g_reachedEc = g_reachedEc || type == EVP_PKEY_EC;
    return __real_EVP_PKEY_verify(ctx, sig, siglen, tbs, tbslen);
}

}  // extern "C"

int main(int argc, char **argv) {
    if (const char *at = std::getenv("KORVANE_REACH_SIGNED_ATTRIBUTES"))
        g_signedAttributes = reinterpret_cast<const void *>(std::strtoull(at, nullptr, 16));
    long inputs = 0, attributes = 0, rsa = 0, ec = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        g_reachedAttributes = g_reachedRsa = g_reachedEc = false;
        LLVMFuzzerTestOneInput(data.data(), data.size());
        ++inputs;
        attributes += g_reachedAttributes;
        rsa += g_reachedRsa;
        ec += g_reachedEc;
    }
    std::printf("inputs %ld, signed-attribute check %ld, RSA verification %ld, ECDSA verification %ld\n", inputs,
                attributes, rsa, ec);
    return 0;
}
