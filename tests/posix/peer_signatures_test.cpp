// Signatures made by other signers' tools, embedded in a window as they come
// (BER with indefinite lengths, long length forms, RSA-PSS, signers named by
// key identifier), verify through every export; the same signatures over
// changed content do not. A message whose tool is not installed is skipped
// with a message.
#include <gtest/gtest.h>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "posix/signature_fixtures.h"
#include "posix/signer.h"
#include "posix/verify_support.h"
#include "support/peer_messages.h"

namespace korvane::test {
namespace {

class PeerTest : public SeamTest {};

TEST_F(PeerTest, OtherSignersSignaturesInAWindowVerify) {
    const Identity &id = SharedIdentity();
    const Bytes content = PatternBytes(20000);
    TempDir dir;
    WritePem(dir, id);
    dir.Write("signer.p12", id.pkcs12("pw"));
    dir.Write("content.bin", content);
    ASSERT_EQ(korvane::test::Run(KORVANE_SOURCE_DIR "/tests/support/make_peer_files.sh '" + dir.path() + "'"), 0);
    for (std::size_t i = 0; i < kPeerMessageCount; ++i) {
        const PeerMessage &peer = kPeerMessages[i];
        SCOPED_TRACE(peer.name);
        const Bytes blob = LoadPeerMessage(dir.path(), peer);
        if (blob.empty()) {
            std::printf("skipped %s: its tool is not installed\n", peer.name);
            continue;
        }
        EXPECT_EQ(Hex(blob.data(), 2), peer.header);
        CheckThroughEveryExport(dir, peer, content, blob, {});
    }

    // The key-identifier signer with its certificate swapped for one of the
    // same key without the identifier extension: the certificate answers to
    // the SHA-1 of its key bits, as the platform computes the identifier.
    SCOPED_TRACE("key identifier computed from the key");
    ASSERT_EQ(korvane::test::Run("cd '" + dir.path() + "' && openssl x509 -in keyid.pem -outform DER -out keyid.cer"),
              0);
    const PeerMessage *keyIdSigner = nullptr;
    for (std::size_t i = 0; i < kPeerMessageCount; ++i)
        if (std::string(kPeerMessages[i].file) == "keyid.der") keyIdSigner = &kPeerMessages[i];
    ASSERT_NE(keyIdSigner, nullptr);
    const Bytes original = LoadPeerMessage(dir.path(), *keyIdSigner);
    const Bytes swapped = ReplaceItem(original, ReadAll(dir.File("keyid.cer")), id.certDer());
    ASSERT_FALSE(swapped.empty());
    ASSERT_NE(swapped, original);
    CheckThroughEveryExport(dir, *keyIdSigner, content, swapped, {});
}

}  // namespace
}  // namespace korvane::test
