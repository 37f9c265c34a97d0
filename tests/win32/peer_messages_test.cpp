// Messages that other signers' tools made on the host (PeerFiles.Make),
// embedded in a window, through the three verification exports over the
// system's CryptoAPI. The content reaches the message in one update, as Wine
// needs.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "support/peer_messages.h"
#include "support/verify_exports.h"

namespace korvane::test {
namespace {

// What Wine's CryptoAPI does differently with the message, if anything.
std::optional<WineDifference> WineDifferenceOf(const PeerMessage &peer) {
    const std::string file = peer.file;
    if (file.rfind("pss-", 0) == 0) return WineDifference::RsaPss;
    if (file == "keyid.der") return WineDifference::KeyIdentifierSigner;
    if (peer.indefinite) return WineDifference::IndefiniteSets;
    return std::nullopt;
}

TEST(PeerMessagesTest, OtherSignersSignaturesInAWindowVerify) {
    const std::string folder = KORVANE_PEER_FILES_DIR;
    const Bytes content = ReadAll(folder + "/content.bin");
    ASSERT_FALSE(content.empty());
    TempDir dir;
    for (std::size_t i = 0; i < kPeerMessageCount; ++i) {
        const PeerMessage &peer = kPeerMessages[i];
        SCOPED_TRACE(peer.name);
        const Bytes blob = LoadPeerMessage(folder, peer);
        if (blob.empty()) {
            std::printf("skipped %s: its tool is not installed\n", peer.name);
            continue;
        }
        EXPECT_EQ(Hex(blob.data(), 2), peer.header);
        const std::optional<WineDifference> difference = WineDifferenceOf(peer);
        if (RunningUnderWine() && difference) {
            std::printf("skipped %s: Wine differs from the documented platform: %s\n", peer.name,
                        WineDifferenceText(*difference));
            continue;
        }
        const bool checkChanged = !(RunningUnderWine() && peer.signedAttributes);
        if (!checkChanged)
            std::printf("changed content of %s not checked: Wine differs from the documented platform: %s\n",
                        peer.name, WineDifferenceText(WineDifference::DigestAttributeUnchecked));
        // One update of the content, as Wine needs.
        CheckThroughEveryExport(dir, peer, content, blob,
                                {true, static_cast<std::int64_t>(content.size()) + 1, checkChanged});
    }
}

}  // namespace
}  // namespace korvane::test
