// Signatures crossing between the builds: the Linux build's signature of the
// fixed content verifies here, and this build's own signature of it is the
// committed one, which is the Linux build's byte for byte. KORVANE_WRITE_WINDOWS_SIGNATURE, when set, names a file that
// receives this build's signature, which is how the committed one was made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/sign_exports.h"
#include "support/verify_exports.h"
#include "win32/fixed_identity.h"

namespace korvane::test {
namespace {

using CrossPlatformTest = FixedIdentityTest;

TEST_F(CrossPlatformTest, OwnSignatureIsTheCommittedWindowsOne) {
    TempDir dir;
    const std::string path = dir.Write("fixed-content.txt", content_);
    const Bytes committed = ReadAll(kData + "test-signer-fixed-content.windows.der");
    // The chunk size must not show in the signature: 50 bytes make 50 chunks of 1, four of 16 (the
    // last holds 2) or a single one of 4096, and each pass is compared with the same committed
    // bytes.
    for (DWORD chunk : {1u, 16u, 4096u}) {
        const Bytes signature = SignToBytes(SignExport::All, path, 0, id_.cert.get(), chunk);
        ASSERT_FALSE(signature.empty()) << chunk;
        // Written before the comparison, so the file is produced even when the committed signature
        // differs or is absent. Each pass truncates and rewrites it.
        if (const char *out = std::getenv("KORVANE_WRITE_WINDOWS_SIGNATURE")) {
            std::ofstream(out, std::ios::binary)
                .write(reinterpret_cast<const char *>(signature.data()), static_cast<std::streamsize>(signature.size()));
        }
        EXPECT_EQ(Hex(signature), Hex(committed)) << chunk;
    }
}

struct CrossCase {
    VerifyExport e;
    LONG chunkSize;
    bool oneUpdate;  // the content reaches the message in one update
};

// GoogleTest finds this by argument-dependent lookup and prints it for a failing case instead of
// the raw bytes of the struct.
void PrintTo(const CrossCase &c, std::ostream *os) { *os << NameOf(c.e) << " chunk " << c.chunkSize; }

class LinuxSignatureTest : public FixedIdentityTest, public ::testing::WithParamInterface<CrossCase> {};

TEST_P(LinuxSignatureTest, VerifiesInAWindow) {
    const CrossCase c = GetParam();
    // The skip returns from the test body, so under Wine only the cases with chunk 4096 go on.
    if (!c.oneUpdate) KORVANE_SKIP_UNDER_WINE(WineDifference::ContentInOneUpdate);
    const Bytes blob = ReadAll(kData + "test-signer-fixed-content.linux.der");
    ASSERT_FALSE(blob.empty());
    TempDir dir;
    // With the window first, _ALL finds all 50 bytes in the second range and a chunk of 4096 takes
    // them at once; a split of 16 and 34 would need two updates even then.
    const SignedFile file = FileFor(c.e, content_, blob, true);
    PCCERT_CONTEXT signer = nullptr;
    VerifyArgs args{dir.Write("signed", file.bytes), file.bounds, file.content, c.chunkSize, &signer};
    ASSERT_EQ(CallVerify(c.e, args), 0);
    ASSERT_NE(signer, nullptr);
    // Takes ownership of the returned context, so it is freed on leaving the test whatever the
    // later checks give.
    const Cert held(signer);
    EXPECT_EQ(Bytes(signer->pbCertEncoded, signer->pbCertEncoded + signer->cbCertEncoded), id_.certDer());

    Bytes changed = content_;
    // Flips a single bit and keeps the length, so the layout of the file stays the same and only
    // the content no longer matches the signature.
    changed[7] ^= 0x20;
    const SignedFile other = FileFor(c.e, changed, blob, true);
    // The fresh arguments leave signerOut null, so this call cannot overwrite the context held
    // above.
    args = VerifyArgs{dir.Write("changed", other.bytes), other.bounds, other.content, c.chunkSize};
    EXPECT_EQ(CallVerify(c.e, args), KORVANE_NOT_VERIFIED);
}

// The fixed content is 50 bytes.
INSTANTIATE_TEST_SUITE_P(Exports, LinuxSignatureTest,
                         ::testing::Values(CrossCase{VerifyExport::All, 4096, true},
                                           CrossCase{VerifyExport::D, 4096, true},
                                           CrossCase{VerifyExport::Hash, 4096, true},
                                           CrossCase{VerifyExport::All, 16, false},
                                           CrossCase{VerifyExport::D, 16, false}),
                         [](const ::testing::TestParamInfo<CrossCase> &param) {
                             // _ALL and _D each occur with two chunk sizes, so the size is needed
                             // to keep the names unique, as in VerifySignMessage_D_Chunk16.
                             return std::string(NameOf(param.param.e)) + "_Chunk" +
                                    std::to_string(param.param.chunkSize);
                         });

}  // namespace
}  // namespace korvane::test
