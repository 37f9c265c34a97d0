// What the signing exports produce: detached signatures that openssl verifies
// over exactly the signed bytes, laid out field by field as the platform
// writes them, and the argument and length conventions around them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/pkcs7.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "support/sign_exports.h"
#include "posix/signer.h"

namespace korvane::test {
namespace {

// Signs files through both exports and checks the results from outside: openssl verifies the
// signatures and its parser takes them apart, while the seam's recorder shows which platform calls
// were made. A test builds an ImportedSigner and writes its files into dir_. It then uses CallSign
// where the code and the length matter, or SignToBytes where it needs the finished signature.
// Record starts the log of calls and setting an empty recorder ends it. Loops over this list ask
// the same of both exports and choose the expected value by export where the two differ.
constexpr SignExport kBoth[] = {SignExport::All, SignExport::D};

class SignMessageTest : public SeamTest {
protected:
    TempDir dir_;
};

// The last argument asks for dotted numbers instead of names, so the comparisons do not depend on
// OpenSSL's name table. The buffer is ample for the short identifiers compared here; a longer one
// would be cut off.
std::string ObjectText(const ASN1_OBJECT *oid) {
    char text[80];
    OBJ_obj2txt(text, sizeof text, oid, 1);
    return text;
}

// Algorithm identifier as "oid/parameter type".
std::string AlgorithmText(const X509_ALGOR *algorithm) {
    // The get0 call lends its pointers, so nothing is freed here. The type is OpenSSL's ASN.1
    // number: 5 means an explicit NULL parameter, while an absent one would read -1.
    const ASN1_OBJECT *oid = nullptr;
    int type = 0;
    X509_ALGOR_get0(&oid, &type, nullptr, algorithm);
    return ObjectText(oid) + "/" + std::to_string(type);
}

TEST_F(SignMessageTest, SignaturesVerifyOverExactlyTheSignedBytes) {
    struct Case {
        SignExport e;
        std::size_t fileSize;
        DWORD length;  // _D only
        DWORD chunkSize;
        // For SignMessage_SHA1_D this is the smaller of the length and the file size, with length
        // 0 meaning the whole file: of 10 bytes, length 7 signs 7 and length 25 signs 10.
        std::size_t signedSize;
    };
    // The sizes sit at the edges of chunking: nothing at all, less than one chunk, exactly one
    // chunk (4096 by 4096), many chunks with a rest (70001 is 136 times 512 plus 369), and chunks
    // of a single byte.
    const Case cases[] = {
        {SignExport::All, 0, 0, 4, 0},          {SignExport::All, 10, 0, 4, 10},
        {SignExport::All, 4096, 0, 4096, 4096}, {SignExport::All, 70001, 0, 512, 70001},
        {SignExport::All, 3, 0, 4096, 3},       {SignExport::D, 0, 0, 4, 0},
        {SignExport::D, 10, 0, 4, 10},          {SignExport::D, 10, 7, 4, 7},
        {SignExport::D, 10, 25, 4, 10},         {SignExport::D, 70001, 65536, 1000, 65536},
        {SignExport::D, 3, 3, 1, 3},
    };
    ImportedSigner signer;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(NameOf(c.e)) + " file " + std::to_string(c.fileSize) + " length " +
                     std::to_string(c.length) + " chunk " + std::to_string(c.chunkSize));
        const Bytes content = PatternBytes(c.fileSize);
        const std::string file = dir_.Write("content", content);
        const Bytes signature = SignToBytes(c.e, file, c.length, signer.cert(), c.chunkSize);
        ASSERT_FALSE(signature.empty());
        // The signed prefix is written to a file of its own, because openssl is given a whole file
        // to verify against.
        const std::string exact =
            dir_.Write("exact", Bytes(content.begin(), content.begin() + static_cast<long>(c.signedSize)));
        EXPECT_TRUE(OpensslVerifies(dir_, signature, exact));
        // Where only a prefix was signed, the full file must fail, which shows that the bytes
        // behind the prefix stayed out of the signature.
        if (c.signedSize != c.fileSize) {
            EXPECT_FALSE(OpensslVerifies(dir_, signature, file));
        }
    }
}

TEST_F(SignMessageTest, OutputIsTheDerSignedDataLaidOutFieldByField) {
    const Identity &id = SharedIdentity();
    ImportedSigner signer;
    const std::string file = dir_.Write("content", PatternBytes(1000));
    for (SignExport e : kBoth) {
        SCOPED_TRACE(NameOf(e));
        const Bytes der = SignToBytes(e, file, 0, signer.cert(), 64);
        // The parser moves this pointer forward as it reads. It must end exactly at the end of the
        // output, so nothing may trail the structure.
        const unsigned char *p = der.data();
        PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(p7, nullptr);
        EXPECT_EQ(p, der.data() + der.size());
        EXPECT_EQ(ObjectText(p7->type), "1.2.840.113549.1.7.2");
        const PKCS7_SIGNED *sd = p7->d.sign;
        EXPECT_EQ(ASN1_INTEGER_get(sd->version), 1);
        // Counts are asserted before the items are fetched, since the next line goes straight to
        // item 0.
        ASSERT_EQ(sk_X509_ALGOR_num(sd->md_algs), 1);
        EXPECT_EQ(AlgorithmText(sk_X509_ALGOR_value(sd->md_algs, 0)), "1.3.14.3.2.26/5");
        EXPECT_EQ(ObjectText(sd->contents->type), "1.2.840.113549.1.7.1");
        EXPECT_EQ(sd->contents->d.data, nullptr);  // detached
        ASSERT_EQ(sk_X509_num(sd->cert), 1);
        EXPECT_EQ(X509_cmp(sk_X509_value(sd->cert, 0), id.cert.get()), 0);
        // OpenSSL counts -1 for a list that is not there and 0 for one that is empty, so this
        // demands that the field is left out altogether. The two attribute lists below are checked
        // the same way.
        EXPECT_EQ(sk_X509_CRL_num(sd->crl), -1);  // absent
        ASSERT_EQ(sk_PKCS7_SIGNER_INFO_num(sd->signer_info), 1);
        const PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(sd->signer_info, 0);
        EXPECT_EQ(ASN1_INTEGER_get(si->version), 1);
        // The signer must be named by the issuer and serial number of the very certificate that is
        // embedded, or a verifier could not match the two.
        EXPECT_EQ(X509_NAME_cmp(si->issuer_and_serial->issuer, X509_get_issuer_name(id.cert.get())), 0);
        EXPECT_EQ(ASN1_INTEGER_cmp(si->issuer_and_serial->serial, X509_get0_serialNumber(id.cert.get())), 0);
        EXPECT_EQ(AlgorithmText(si->digest_alg), "1.3.14.3.2.26/5");
        EXPECT_EQ(AlgorithmText(si->digest_enc_alg), "1.2.840.113549.1.1.1/5");
        // Without signed attributes the signature is made over the digest of the content itself.
        // That is why it can be compared below with a plain signature of the file.
        EXPECT_EQ(sk_X509_ATTRIBUTE_num(si->auth_attr), -1);
        EXPECT_EQ(sk_X509_ATTRIBUTE_num(si->unauth_attr), -1);
        // This RSA signature scheme uses no random padding, so the same key and content must give
        // the same bytes from openssl.
        EXPECT_EQ(Bytes(si->enc_digest->data, si->enc_digest->data + si->enc_digest->length),
                  OpensslSignature(dir_, id, file));
        // Re-encoding gives the same bytes: the output is canonical DER.
        unsigned char *again = nullptr;
        // With a null output pointer OpenSSL allocates the buffer itself, so it has to be given
        // back with OPENSSL_free.
        const int n = i2d_PKCS7(p7, &again);
        EXPECT_EQ(Bytes(again, again + n), der);
        OPENSSL_free(again);
        // Frees the whole tree. The pointers sd and si lead into it and must not be used after
        // this.
        PKCS7_free(p7);
    }
}

TEST_F(SignMessageTest, LengthCellFollowsThePlatformsConvention) {
    ImportedSigner signer;
    const std::string file = dir_.Write("content", PatternBytes(100));
    for (SignExport e : kBoth) {
        SCOPED_TRACE(NameOf(e));
        DWORD needed = 0;
        // A null buffer is a length query: the call returns 0 and puts the needed size into the
        // cell.
        ASSERT_EQ(CallSign(e, file, 0, signer.cert(), nullptr, &needed, 16), 0);
        ASSERT_GT(needed, 0u);
        struct Case {
            DWORD capacity;
            bool copied;
        };
        // One byte short, exact, and 50 bytes to spare. All three calls return 0 and report the
        // needed length, so a caller sees that nothing was copied only by comparing the length
        // with the room it offered.
        for (const Case &c : {Case{needed - 1, false}, Case{needed, true}, Case{needed + 50, true}}) {
            // Filled with 0xEE to show what was written. A copied signature begins with 0x30, the
            // DER sequence tag, and the byte just behind it must stay 0xEE even when the capacity
            // is larger.
            Bytes out(needed + 50, 0xEE);
            DWORD cell = c.capacity;
            EXPECT_EQ(CallSign(e, file, 0, signer.cert(), out.data(), &cell, 16), 0);
            EXPECT_EQ(cell, needed);
            EXPECT_EQ(out[0] == 0x30, c.copied) << "capacity " << c.capacity;
            EXPECT_EQ(out[needed], 0xEE);
        }
    }
}

TEST_F(SignMessageTest, NullSignerFailsFirstWithoutTouchingKeyOrFile) {
    for (SignExport e : kBoth) {
        Record();
        DWORD cell = 77;
        // The signer is null and the file is missing as well. Answer 1 shows that the signer is
        // checked first, and the empty list of calls that neither key nor file was tried.
        EXPECT_EQ(CallSign(e, dir_.File("missing"), 0, nullptr, nullptr, &cell, 4), 1) << NameOf(e);
        EXPECT_EQ(cell, 77u);
        EXPECT_TRUE(Names({"CryptAcquireCertificatePrivateKey", "CFile::Open"}).empty());
    }
}

TEST_F(SignMessageTest, CertificateWithoutKeyFailsWithTwo) {
    const Bytes der = SharedIdentity().certDer();
    // Made from the encoded certificate alone, so it has no private key. The file does exist,
    // which leaves the key as the only reason for the failure.
    PCCERT_CONTEXT bare = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    const std::string file = dir_.Write("content", PatternBytes(10));
    for (SignExport e : kBoth) {
        DWORD cell = 77;
        EXPECT_EQ(CallSign(e, file, 0, bare, nullptr, &cell, 4), 2) << NameOf(e);
        EXPECT_EQ(cell, 77u);
    }
    CertFreeCertificateContext(bare);
}

TEST_F(SignMessageTest, MissingFileFailsWithFourAfterKeyAndMessageAreReleased) {
    ImportedSigner signer;
    for (SignExport e : kBoth) {
        SCOPED_TRACE(NameOf(e));
        Record();
        DWORD cell = 77;
        char errorText[1024] = "untouched";
        EXPECT_EQ(CallSign(e, dir_.File("missing"), 0, signer.cert(), nullptr, &cell, 4, errorText), 4);
        seam::SetRecorder({});
        EXPECT_EQ(cell, 77u);
        EXPECT_STREQ(errorText, "untouched");
        // Names keeps the order of the events, and the wanted and expected lists are equal, so
        // each call must come exactly once and in this order. Key and message come before the file
        // is opened; afterwards the message is closed, its memory freed, and the file object goes
        // last.
        EXPECT_EQ(Names({"CryptAcquireCertificatePrivateKey", "CryptMsgOpenToEncode", "CFile::Open",
                         "CryptMsgClose", "CryptMemFree", "CFile::~CFile"}),
                  (std::vector<std::string>{"CryptAcquireCertificatePrivateKey", "CryptMsgOpenToEncode",
                                            "CFile::Open", "CryptMsgClose", "CryptMemFree", "CFile::~CFile"}));
        EXPECT_EQ(seam::Live(seam::Kind::Message) + seam::Live(seam::Kind::MemBlock), 0);
    }
}

TEST_F(SignMessageTest, ArgumentsOutsideTheContractAreRefusedWith404) {
    ImportedSigner signer;
    const std::string file = dir_.Write("content", PatternBytes(10));
    struct Case {
        DWORD chunkSize;
        bool nullCell;
        const char *text;
    };
    // One argument is wrong at a time: a chunk size of 0 with a good length cell, then a good
    // chunk size with a null cell.
    for (const Case &c : {Case{0, false, "chunkSize must be at least 1."},
                          Case{4, true, "sigLenInOut must not be null."}}) {
        DWORD cell = 77;
        DWORD *cellArg = c.nullCell ? nullptr : &cell;
        // This export takes the PIN where the other takes the text buffer, so it can report a
        // refusal by its code only.
        EXPECT_EQ(SignMessage_SHA1_ALL(file.c_str(), signer.cert(), nullptr, cellArg, c.chunkSize, "1234"), 404);
        char errorText[1024] = "untouched";
        EXPECT_EQ(SignMessage_SHA1_D(file.c_str(), 0, signer.cert(), nullptr, cellArg, c.chunkSize, errorText),
                  404);
        EXPECT_STREQ(errorText, c.text);
        EXPECT_EQ(cell, 77u);
    }
}

TEST_F(SignMessageTest, PinIsHandedOverOnlyByTheWholeFileExport) {
    ImportedSigner signer;
    const std::string file = dir_.Write("content", PatternBytes(10));
    for (SignExport e : kBoth) {
        Record();
        DWORD cell = 0;
        ASSERT_EQ(CallSign(e, file, 0, signer.cert(), nullptr, &cell, 4), 0);
        seam::SetRecorder({});
        std::vector<std::uint64_t> handed;
        // For this call the event's first value is the number of the parameter being set. One
        // PP_SIGNATURE_PIN is due from SignMessage_SHA1_ALL and no such call from
        // SignMessage_SHA1_D.
        for (const auto &ev : events_)
            if (ev.op == "CryptSetProvParam") handed.push_back(ev.a);
        EXPECT_EQ(handed, e == SignExport::All ? std::vector<std::uint64_t>{PP_SIGNATURE_PIN}
                                               : std::vector<std::uint64_t>{})
            << NameOf(e);
    }
}

TEST_F(SignMessageTest, SuccessfulCallMakesThePlatformCallsInOrder) {
    ImportedSigner signer;
    // Six bytes in chunks of 4 make two rounds of read and update, 4 bytes and then 2, which is
    // why that pair appears twice below.
    const std::string file = dir_.Write("content", PatternBytes(6));
    Record();
    DWORD cell = 0;
    ASSERT_EQ(SignMessage_SHA1_ALL(file.c_str(), signer.cert(), nullptr, &cell, 4, "1234"), 0);
    seam::SetRecorder({});
    // CryptReleaseContext is watched for but not expected: the key is cached with the certificate,
    // and releasing it is not the call's business. The order also shows that the buffer is freed
    // and the file closed before the signature is fetched from the message, which must still be
    // open then.
    EXPECT_EQ(Names({"CryptAcquireCertificatePrivateKey", "CryptSetProvParam", "CryptMemAlloc",
                     "CryptMsgOpenToEncode", "CFile::Open", "CFile::GetLength", "ArrayAlloc", "CFile::Read",
                     "CryptMsgUpdate", "ArrayFree", "CFile::Close", "CryptMsgGetParam", "CryptMsgClose",
                     "CryptMemFree", "CryptReleaseContext", "CFile::~CFile"}),
              (std::vector<std::string>{"CryptAcquireCertificatePrivateKey", "CryptSetProvParam", "CryptMemAlloc",
                                        "CryptMsgOpenToEncode", "CFile::Open", "CFile::GetLength", "ArrayAlloc",
                                        "CFile::Read", "CryptMsgUpdate", "CFile::Read", "CryptMsgUpdate",
                                        "ArrayFree", "CFile::Close", "CryptMsgGetParam", "CryptMsgClose",
                                        "CryptMemFree", "CFile::~CFile"}));
}

TEST_F(SignMessageTest, ChunkPlansMakeThePlannedReadsUpdatesAndFinalFlags) {
    ImportedSigner signer;
    const std::string file = dir_.Write("ten", PatternBytes(10));
    struct Plan {
        SignExport e;
        DWORD length;  // _D; _ALL always the whole file
        // Three lists in step with one another: the bytes asked of each read, the bytes given to
        // each update, and whether that update is the final one.
        std::vector<std::uint64_t> asked, updated, finals;
    };
    // SignMessage_SHA1_ALL always asks for a full chunk, so ten bytes are read as 4, 4, 4 and the
    // last read yields 2. SignMessage_SHA1_D asks for the exact remainder. Length 8 divides
    // evenly, so the second full chunk is final and no empty update follows. Length 14 runs past
    // the ten-byte file: reads of 4, 4, 4 and 2 yield 4, 4, 2 and 0, and the final flag still
    // comes with the last planned step, though it has no bytes.
    const Plan plans[] = {
        {SignExport::All, 0, {4, 4, 4}, {4, 4, 2}, {0, 0, 1}},
        {SignExport::D, 10, {4, 4, 2}, {4, 4, 2}, {0, 0, 1}},
        {SignExport::D, 8, {4, 4}, {4, 4}, {0, 1}},
        {SignExport::D, 3, {3}, {3}, {1}},
        {SignExport::D, 14, {4, 4, 4, 2}, {4, 4, 2, 0}, {0, 0, 0, 1}},
    };
    for (const Plan &plan : plans) {
        Record();
        DWORD cell = 0;
        ASSERT_EQ(CallSign(plan.e, file, plan.length, signer.cert(), nullptr, &cell, 4), 0);
        seam::SetRecorder({});
        std::vector<std::uint64_t> asked, updated, finals;
        for (const auto &ev : events_) {
            // For a read the event's first value is the number of bytes asked for, not the number
            // received. For an update the first value is the byte count and the second the final
            // flag.
            if (ev.op == "CFile::Read") asked.push_back(ev.a);
            if (ev.op == "CryptMsgUpdate") {
                updated.push_back(ev.a);
                finals.push_back(ev.b);
            }
        }
        EXPECT_EQ(asked, plan.asked) << NameOf(plan.e) << " " << plan.length;
        EXPECT_EQ(updated, plan.updated) << NameOf(plan.e) << " " << plan.length;
        EXPECT_EQ(finals, plan.finals) << NameOf(plan.e) << " " << plan.length;
    }
}

// An empty plan still finishes the message: one update of 0 bytes with the
// final flag, and no read.
TEST_F(SignMessageTest, EmptyFileMakesOneEmptyFinalUpdateAndSignsTheEmptyContent) {
    ImportedSigner signer;
    const std::string file = dir_.Write("empty", Bytes{});
    for (SignExport e : kBoth) {
        Record();
        // SignToBytes runs the export twice, so whatever one call does shows up twice in the
        // events.
        const Bytes signature = SignToBytes(e, file, 0, signer.cert(), 4);
        seam::SetRecorder({});
        EXPECT_TRUE(Names({"CFile::Read"}).empty()) << NameOf(e);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> updates;
        for (const auto &ev : events_)
            if (ev.op == "CryptMsgUpdate") updates.emplace_back(ev.a, ev.b);
        // Two calls: one for the length, one into the buffer.
        EXPECT_EQ(updates, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {0, 1}})) << NameOf(e);
        EXPECT_TRUE(OpensslVerifies(dir_, signature, file)) << NameOf(e);
    }
}

TEST_F(SignMessageTest, FileOfFourGibibytesIsRefusedBeforeAnyReadUnlessALengthIsGiven) {
    ImportedSigner signer;
    const Bytes head = PatternBytes(10);
    const std::string file = dir_.Write("sparse", head);
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The size is 2^32 + 10, whose low 32 bits are 10. An export that cut the size to 32 bits
    // would take this for a ten-byte file and sign its head without complaint.
    ASSERT_EQ(::ftruncate(fd, (off_t{1} << 32) + 10), 0);  // sparse: no blocks written
    ::close(fd);
    // The whole file cannot be signed with a 32-bit length: neither export
    // signs its low 32 bits' worth, and the caller's length is left as given.
    for (SignExport e : kBoth) {
        SCOPED_TRACE(NameOf(e));
        seam::ClearPlan();
        Record();
        Bytes out(4096, 0xEE);
        // Room enough for a signature, so that the refusal is due to the file size alone. Length
        // and buffer must both come back unchanged.
        DWORD length = static_cast<DWORD>(out.size());
        EXPECT_EQ(CallSign(e, file, 0, signer.cert(), out.data(), &length, 5), KORVANE_SIGN_FILE_TOO_LARGE);
        seam::SetRecorder({});
        EXPECT_EQ(length, out.size());
        EXPECT_EQ(out[0], 0xEE);
        // The refusal comes before any content is read and before a signature is asked for.
        EXPECT_EQ(seam::CallCount("CFile::Read"), 0u);
        EXPECT_EQ(seam::CallCount("CryptMsgGetParam"), 0u);
        // CFile::Close and ArrayAlloc are watched for but must not appear: the size is refused
        // before the chunk buffer is made, and the open file is given up with an abort instead of
        // a close.
        EXPECT_EQ(Names({"CFile::Abort", "CFile::Close", "CryptMsgClose", "CryptMemFree", "ArrayAlloc",
                         "CFile::~CFile"}),
                  (std::vector<std::string>{"CFile::Abort", "CryptMsgClose", "CryptMemFree", "CFile::~CFile"}));
        for (seam::Kind k : {seam::Kind::FileObject, seam::Kind::OpenFile, seam::Kind::ArrayBlock,
                             seam::Kind::Message, seam::Kind::MemBlock})
            EXPECT_EQ(seam::Live(k), 0) << seam::LiveSummary();
    }
    // An explicit length below 2^32 signs that prefix.
    const std::string exact = dir_.Write("exact", head);
    // The same huge file can be signed when the length is explicit, since only 10 bytes are then
    // needed. The result must match a file that holds just those bytes.
    const Bytes signature = SignToBytes(SignExport::D, file, 10, signer.cert(), 4);
    EXPECT_TRUE(OpensslVerifies(dir_, signature, exact));
}

TEST_F(SignMessageTest, CallsOnSeveralThreadsShareTheCachedKey) {
    ImportedSigner signer;
    constexpr int kThreads = 4;
    std::vector<std::string> files;
    // Sizes run from 5000 to 5003, so each thread signs different content, and a signature mixed
    // up between threads would not verify.
    for (int t = 0; t < kThreads; ++t)
        files.push_back(dir_.Write("content" + std::to_string(t), PatternBytes(5000 + static_cast<std::size_t>(t))));
    // Sized before the threads start. Each thread then writes only its own element and the vector
    // never grows, so no lock is needed.
    std::vector<Bytes> signatures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Rounds 0 and 2 use SignMessage_SHA1_ALL and round 1 SignMessage_SHA1_D. Each round
            // overwrites the one before, so the signature verified at the end is that of round 2.
            for (int round = 0; round < 3; ++round)
                signatures[static_cast<std::size_t>(t)] =
                    SignToBytes(round % 2 ? SignExport::D : SignExport::All, files[static_cast<std::size_t>(t)], 0,
                                signer.cert(), 256);
        });
    for (auto &thread : threads) thread.join();
    // All threads sign with the one certificate context, and exactly one key may be live
    // afterwards: racing first calls must not leave a second handle behind.
    EXPECT_EQ(seam::Live(seam::Kind::Key), 1);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(OpensslVerifies(dir_, signatures[static_cast<std::size_t>(t)], files[static_cast<std::size_t>(t)]));
}

}  // namespace
}  // namespace korvane::test
