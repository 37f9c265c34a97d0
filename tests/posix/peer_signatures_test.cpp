// Signatures made by other signers' tools, embedded in a window, verify; the
// same signatures over changed content do not. A tool that is not installed
// is skipped with a message.
#include <gtest/gtest.h>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "posix/signer.h"
#include "posix/verify_support.h"

namespace korvane::test {
namespace {

bool HaveTool(const std::string &tool) { return Run("command -v " + tool + " >/dev/null") == 0; }

struct Peer {
    const char *name;
    const char *tool;
    // Signs content.bin in the folder into signature.der (DER): key.pem,
    // cert.pem and signer.p12 (password "pw") are there.
    const char *command;
};

const Peer kPeers[] = {
    {"openssl cms, SHA-1 without attributes", "openssl",
     "openssl cms -sign -binary -noattr -md sha1 -outform DER -signer cert.pem -inkey key.pem -in content.bin "
     "-out signature.der"},
    {"openssl cms, SHA-256 with its default attributes", "openssl",
     "openssl cms -sign -binary -md sha256 -outform DER -signer cert.pem -inkey key.pem -in content.bin "
     "-out signature.der"},
    {"GnuTLS certtool", "certtool",
     "certtool --p7-detached-sign --load-privkey key.pem --load-certificate cert.pem --infile content.bin "
     "--outder --outfile signature.der"},
    // NSS knows the certificate by the PKCS#12 friendly name. It writes
    // indefinite lengths, which the window's fixed header cannot
    // carry: openssl re-encodes the container in DER, NSS's signer stays as made.
    {"NSS cmsutil", "cmsutil",
     "mkdir db && certutil -N -d db --empty-password && pk12util -i signer.p12 -d db -W pw -K '' >/dev/null && "
     "certutil -M -n 'Korvane test' -t CT,CT,CT -d db && cmsutil -S -T -N 'Korvane test' -d db -p '' -i content.bin -o nss.ber && "
     "openssl cms -cmsout -inform DER -outform DER -in nss.ber -out signature.der"},
};

class PeerTest : public SeamTest {};

TEST_F(PeerTest, OtherSignersSignaturesInAWindowVerify) {
    const Identity &id = SharedIdentity();
    const Bytes content = PatternBytes(20000);
    for (const Peer &peer : kPeers) {
        SCOPED_TRACE(peer.name);
        if (!HaveTool(peer.tool)) {
            std::printf("skipped %s: %s is not installed\n", peer.name, peer.tool);
            continue;
        }
        TempDir dir;
        WritePem(dir, id);
        dir.Write("signer.p12", id.pkcs12("pw"));
        dir.Write("content.bin", content);
        ASSERT_EQ(korvane::test::Run("cd '" + dir.path() + "' && " + peer.command), 0);
        const Bytes blob = ReadAll(dir.File("signature.der"));
        ASSERT_GT(blob.size(), 300u);
        for (VerifyExport e : {VerifyExport::All, VerifyExport::Hash}) {
            SCOPED_TRACE(NameOf(e));
            SignedFile file = FileFor(e, content, blob);
            VerifyArgs args{dir.Write("signed", file.bytes), file.bounds, e == VerifyExport::All ? Bytes{} : file.content};
            args.chunkSize = 4096;
            PCCERT_CONTEXT cell = nullptr;
            args.signerOut = &cell;
            EXPECT_EQ(CallVerify(e, args), 0);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(SubjectOf(cell), "Korvane Test Signer");
            CertFreeCertificateContext(cell);

            Bytes changed = content;
            changed[9999] ^= 0x08;
            file = FileFor(e, changed, blob);
            args = VerifyArgs{dir.Write("changed", file.bytes), file.bounds, e == VerifyExport::All ? Bytes{} : file.content};
            EXPECT_EQ(CallVerify(e, args), KORVANE_NOT_VERIFIED);
        }
    }
}

}  // namespace
}  // namespace korvane::test
