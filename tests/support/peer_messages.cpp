// The table of other signers' messages: see peer_messages.h.
#include "support/peer_messages.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/verify_exports.h"

namespace korvane::test {

// Drives messages made by other signing tools through the verification exports and compares each
// outcome with its table row. LoadPeerMessage reads a row's file and, where the row asks for it,
// rewrites the outer layers in BER. CheckThroughEveryExport then embeds those bytes in a file for
// each export and calls it. The rewriting rests on a small DER reader; when that reader fails, the
// message comes back empty.
const PeerMessage kPeerMessages[] = {
    {"openssl cms, SHA-1 without attributes", "sha1-noattr.der", false, "3082", false, 0, 0},
    {"openssl cms, SHA-256 with attributes", "sha256-attr.der", false, "3082", true, 0, 0},
    {"openssl cms, RSA-PSS SHA-256 with attributes", "pss-sha256-attr.der", false, "3082", true, 0, 0},
    {"openssl cms, RSA-PSS SHA-384 without attributes, salt 32", "pss-sha384-noattr.der", false, "3082", false, 0,
     0},
    {"openssl cms, RSA-PSS SHA-512 with attributes, MGF1 SHA-256", "pss-sha512-mgf256.der", false, "3082", true, 0,
     0},
    {"openssl cms -keyid: a version 3 signer", "keyid.der", false, "3082", true, 0, 0},
    {"openssl cms re-encoded in BER, indefinite lengths", "sha256-attr.der", true, "3080", true, 0, 0},
    {"openssl cms with 90 certificates: over 64 KiB", "chain.der", false, "3083", true, 0, 0},
    // Under 256 bytes a message has no room for a certificate: a signed
    // message whose signer's certificate cannot be found, not refused as none.
    {"openssl cms, P-256 without certificates: under 256 bytes", "short.der", false, "3081", false,
     KORVANE_NOT_VERIFIED, static_cast<DWORD>(CRYPT_E_NOT_FOUND)},
    {"GnuTLS certtool", "certtool.der", false, "3082", false, 0, 0},
    {"NSS cmsutil: indefinite lengths", "nss.ber", false, "3080", true, 0, 0},
};
// Counted here because the header declares the array without a size, so sizeof cannot be applied
// to it elsewhere.
const std::size_t kPeerMessageCount = sizeof kPeerMessages / sizeof kPeerMessages[0];

namespace {

struct Item {
    std::size_t header;  // bytes of tag and length
    std::size_t length;  // of the value
};

// The definite-length item at `at`; its tag is one byte.
bool ReadItem(const Bytes &der, std::size_t at, Item &item) {
    // Even the shortest item needs a tag byte and one length byte.
    if (at + 2 > der.size()) return false;
    std::size_t length = der[at + 1];
    std::size_t header = 2;
    // With the top bit set, the low seven bits count the length octets that follow: 82 01 0A gives
    // two octets, a length of 266 and a header of 4 bytes.
    if (length & 0x80) {
        const std::size_t octets = length & 0x7F;
        // Zero octets is BER's indefinite form, which states no length to read; more than four are
        // refused, which keeps the length within 32 bits.
        if (octets == 0 || octets > 4 || at + 2 + octets > der.size()) return false;
        length = 0;
        for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | der[at + 2 + i];
        header += octets;
    }
    // The whole value must lie inside the buffer, because Reencode copies items by these sizes
    // without checking again.
    if (at + header + length > der.size()) return false;
    item = {header, length};
    return true;
}

// Appends the item at `at` to `out` and calls itself for the children with one level less. After a
// failure `out` may hold part of an item, so the caller must discard it.
bool Reencode(const Bytes &der, std::size_t at, int levels, Bytes &out) {
    Item item;
    if (!ReadItem(der, at, item)) return false;
    const bool constructed = (der[at] & 0x20) != 0;
    // A primitive item cannot have an indefinite length, so it is copied whole, as is anything
    // below the chosen depth. With levels 4 the outermost item is entered at 4, its descendants at
    // 3, 2 and 1, and those reached at 0 keep their bytes.
    if (!constructed || levels == 0) {
        out.insert(out.end(), der.begin() + static_cast<long>(at),
                   der.begin() + static_cast<long>(at + item.header + item.length));
        return true;
    }
    out.push_back(der[at]);
    // 0x80 stands in place of the definite length; the two zero bytes after the children mark the
    // end instead.
    out.push_back(0x80);
    // Steps use the sizes in the source, since a rewritten child can differ in size from the
    // original.
    for (std::size_t child = at + item.header; child < at + item.header + item.length;) {
        Item inner;
        if (!ReadItem(der, child, inner) || !Reencode(der, child, levels - 1, out)) return false;
        child += inner.header + inner.length;
    }
    out.push_back(0);
    out.push_back(0);
    return true;
}

}  // namespace

void CheckThroughEveryExport(const TempDir &dir, const PeerMessage &message, const Bytes &content, const Bytes &blob,
                             const PeerCheck &how) {
    for (VerifyExport e : {VerifyExport::All, VerifyExport::D, VerifyExport::Hash}) {
        SCOPED_TRACE(NameOf(e));
        SignedFile file = FileFor(e, content, blob, how.windowFirst);
        VerifyArgs args{dir.Write("signed", file.bytes), file.bounds, file.content};
        args.chunkSize = how.chunkSize;
        PCCERT_CONTEXT cell = nullptr;
        args.signerOut = &cell;
        ASSERT_EQ(CallVerify(e, args), message.result) << std::hex << GetLastError();
        // A row that expects failure is done after its last error: there is no signer to read and
        // no valid signature to spoil.
        if (message.result != 0) {
            EXPECT_EQ(GetLastError(), message.lastError);
            continue;
        }
        ASSERT_NE(cell, nullptr);
        char subject[256] = "";
        CertGetNameStringA(cell, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, subject, sizeof subject);
        EXPECT_STREQ(subject, "Korvane Test Signer");
        CertFreeCertificateContext(cell);
        if (!how.checkChanged) continue;

        Bytes changed = content;
        // Flipping one bit keeps the size, and with it the window's bounds, so only the content
        // differs from what the blob covers. The content must have at least one byte.
        changed[content.size() / 2] ^= 0x08;
        file = FileFor(e, changed, blob, how.windowFirst);
        // Fresh arguments leave signerOut null, so this call has no certificate for the test to
        // free.
        args = VerifyArgs{dir.Write("changed", file.bytes), file.bounds, file.content};
        args.chunkSize = how.chunkSize;
        EXPECT_EQ(CallVerify(e, args), KORVANE_NOT_VERIFIED);
    }
}

Bytes WithIndefiniteLengths(const Bytes &der, int levels) {
    Bytes out;
    return Reencode(der, 0, levels, out) ? out : Bytes{};
}

Bytes LoadPeerMessage(const std::string &folder, const PeerMessage &message) {
    const std::string path = folder + "/" + message.file;
    if (!std::ifstream(path)) return {};
    const Bytes bytes = ReadAll(path);
    // ContentInfo, its [0], the SignedData and the SignedData's own items:
    // the certificates and signer infos inside keep their DER.
    return message.indefinite ? WithIndefiniteLengths(bytes, 4) : bytes;
}

}  // namespace korvane::test
