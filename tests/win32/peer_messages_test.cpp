// Messages that other signers' tools made on the host (PeerMessages.Make),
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

std::string SubjectOf(PCCERT_CONTEXT cert) {
    char name[256] = "";
    CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
    return name;
}

// What Wine's CryptoAPI does differently with the message, if anything.
std::optional<WineDifference> WineDifferenceOf(const PeerMessage &peer) {
    const std::string file = peer.file;
    if (file.rfind("pss-", 0) == 0) return WineDifference::RsaPss;
    if (file == "keyid.der") return WineDifference::KeyIdentifierSigner;
    if (peer.indefinite) return WineDifference::IndefiniteSets;
    return std::nullopt;
}

TEST(PeerMessagesTest, OtherSignersSignaturesInAWindowVerify) {
    const std::string folder = KORVANE_PEER_MESSAGES_DIR;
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
        for (VerifyExport e : {VerifyExport::All, VerifyExport::D, VerifyExport::Hash}) {
            SCOPED_TRACE(NameOf(e));
            SignedFile file = FileFor(e, content, blob, true);
            VerifyArgs args{dir.Write("signed", file.bytes), file.bounds, file.content};
            args.chunkSize = static_cast<std::int64_t>(content.size()) + 1;
            PCCERT_CONTEXT cell = nullptr;
            args.signerOut = &cell;
            ASSERT_EQ(CallVerify(e, args), peer.result) << std::hex << GetLastError();
            if (peer.result != 0) {
                EXPECT_EQ(GetLastError(), peer.lastError);
                continue;
            }
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(SubjectOf(cell), "Korvane Test Signer");
            CertFreeCertificateContext(cell);
            if (!checkChanged) continue;

            Bytes changed = content;
            changed[9999] ^= 0x08;
            file = FileFor(e, changed, blob, true);
            args = VerifyArgs{dir.Write("changed", file.bytes), file.bounds, file.content};
            args.chunkSize = static_cast<std::int64_t>(content.size()) + 1;
            EXPECT_EQ(CallVerify(e, args), KORVANE_NOT_VERIFIED);
        }
    }
}

}  // namespace
}  // namespace korvane::test
