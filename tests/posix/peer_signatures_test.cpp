// Signatures made by other signers' tools, embedded in a window as they come
// (BER with indefinite lengths, long length forms, RSA-PSS, signers named by
// key identifier), verify through every export; the same signatures over
// changed content do not. A tool that is not installed is skipped with a
// message.
#include <gtest/gtest.h>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "posix/signer.h"
#include "posix/verify_support.h"

namespace korvane::test {
namespace {

bool HaveTool(const std::string &tool) { return Run("command -v " + tool + " >/dev/null") == 0; }

constexpr const char *kOpensslSign = "openssl cms -sign -binary -outform DER -in content.bin -out signature.der ";
constexpr const char *kSigner = "-signer cert.pem -inkey key.pem ";

struct Peer {
    const char *name;
    const char *tool;
    // Signs content.bin in the folder into signature.der: key.pem, cert.pem
    // and signer.p12 (password "pw") are there.
    std::string command;
    const char *header;  // the message's first bytes, in hex
    ResultCode result = 0;
    DWORD lastError = 0;  // for a result of 123
};

const Peer kPeers[] = {
    {"openssl cms, SHA-1 without attributes", "openssl", std::string(kOpensslSign) + kSigner + "-noattr -md sha1",
     "3082"},
    {"openssl cms, SHA-256 with its default attributes", "openssl", std::string(kOpensslSign) + kSigner + "-md sha256",
     "3082"},
    {"openssl cms, RSA-PSS SHA-256 with attributes", "openssl",
     std::string(kOpensslSign) + kSigner + "-md sha256 -keyopt rsa_padding_mode:pss", "3082"},
    {"openssl cms, RSA-PSS SHA-384 without attributes, salt 32", "openssl",
     std::string(kOpensslSign) + kSigner + "-noattr -md sha384 -keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:32",
     "3082"},
    {"openssl cms, RSA-PSS SHA-512 with attributes, MGF1 SHA-256", "openssl",
     std::string(kOpensslSign) + kSigner + "-md sha512 -keyopt rsa_padding_mode:pss -keyopt rsa_mgf1_md:sha256",
     "3082"},
    // A version 3 signer names its certificate by subject key identifier,
    // which the certificate made by openssl req carries.
    {"openssl cms -keyid", "openssl",
     "openssl req -x509 -new -key key.pem -subj '/CN=Korvane Test Signer' -days 2 -out keyid.pem && " +
         std::string(kOpensslSign) + "-signer keyid.pem -inkey key.pem -keyid -md sha256",
     "3082"},
    {"openssl cms, streamed: BER with indefinite lengths", "openssl", std::string(kOpensslSign) + kSigner + "-stream",
     "3080"},
    {"openssl cms, a chain of 90 certificates: over 64 KiB", "openssl",
     "for i in $(seq 90); do openssl req -x509 -new -key key.pem -subj \"/CN=Chain $i\" -days 2 >> chain.pem || "
     "exit 1; done && " +
         std::string(kOpensslSign) + kSigner + "-certfile chain.pem",
     "3083"},
    // Under 256 bytes a message has no room for a certificate, so its
    // signer's certificate cannot be found: taken as a signed message, not
    // refused as none.
    {"openssl cms, P-256 without certificates: under 256 bytes", "openssl",
     "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.pem -subj /CN=E -days 2 "
     "-out ec-cert.pem 2>/dev/null && " +
         std::string(kOpensslSign) + "-signer ec-cert.pem -inkey ec.pem -nocerts -noattr -md sha256",
     "3081", KORVANE_NOT_VERIFIED, CRYPT_E_NOT_FOUND},
    {"GnuTLS certtool", "certtool",
     "certtool --p7-detached-sign --load-privkey key.pem --load-certificate cert.pem --infile content.bin "
     "--outder --outfile signature.der",
     "3082"},
    // NSS knows the certificate by the PKCS#12 friendly name; it writes
    // indefinite lengths.
    {"NSS cmsutil", "cmsutil",
     "mkdir db && certutil -N -d db --empty-password && pk12util -i signer.p12 -d db -W pw -K '' >/dev/null && "
     "certutil -M -n 'Korvane test' -t CT,CT,CT -d db && "
     "cmsutil -S -T -N 'Korvane test' -d db -p '' -i content.bin -o signature.der",
     "3080"},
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
        ASSERT_GT(blob.size(), 128u);
        EXPECT_EQ(Hex(blob.data(), 2), peer.header);
        for (VerifyExport e : {VerifyExport::All, VerifyExport::D, VerifyExport::Hash}) {
            SCOPED_TRACE(NameOf(e));
            SignedFile file = FileFor(e, content, blob);
            VerifyArgs args{dir.Write("signed", file.bytes), file.bounds, file.content};
            args.chunkSize = 4096;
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

            Bytes changed = content;
            changed[9999] ^= 0x08;
            file = FileFor(e, changed, blob);
            args = VerifyArgs{dir.Write("changed", file.bytes), file.bounds, file.content};
            EXPECT_EQ(CallVerify(e, args), KORVANE_NOT_VERIFIED);
        }
    }
}

}  // namespace
}  // namespace korvane::test
