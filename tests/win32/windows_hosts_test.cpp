// What a host on Windows meets, through the exports over the system's
// CryptoAPI: signatures that are the Linux build's byte for byte, an empty
// file signed, lengths past the end of a file without a read past it, a
// failed output query that says so, and a file name outside the ANSI code
// page through korvane.exe. The system calls are counted through the
// program's import table.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "support/sign_exports.h"
#include "support/verify_exports.h"
#include "support/win32/import_hook.h"
#include "win32/fixed_identity.h"

namespace korvane::test {
namespace {

std::atomic<unsigned long> g_readFileCalls{0};
std::atomic<unsigned long> g_hashSteps{0};
std::atomic<unsigned long> g_messageUpdates{0};
std::atomic<DWORD> g_contentQueryError{0};  // 0: the query runs

using ReadFileFn = BOOL(WINAPI *)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using HashDataFn = BOOL(WINAPI *)(HCRYPTHASH, const BYTE *, DWORD, DWORD);
using MsgUpdateFn = BOOL(WINAPI *)(HCRYPTMSG, const BYTE *, DWORD, BOOL);
using MsgGetParamFn = BOOL(WINAPI *)(HCRYPTMSG, DWORD, DWORD, void *, DWORD *);
ReadFileFn g_readFile = nullptr;
HashDataFn g_hashData = nullptr;
MsgUpdateFn g_msgUpdate = nullptr;
MsgGetParamFn g_msgGetParam = nullptr;

BOOL WINAPI CountingReadFile(HANDLE file, LPVOID into, DWORD count, LPDWORD got, LPOVERLAPPED at) {
    ++g_readFileCalls;
    return g_readFile(file, into, count, got, at);
}
BOOL WINAPI CountingHashData(HCRYPTHASH hash, const BYTE *data, DWORD count, DWORD flags) {
    ++g_hashSteps;
    return g_hashData(hash, data, count, flags);
}
BOOL WINAPI CountingMsgUpdate(HCRYPTMSG message, const BYTE *data, DWORD count, BOOL final) {
    ++g_messageUpdates;
    return g_msgUpdate(message, data, count, final);
}
BOOL WINAPI FailingMsgGetParam(HCRYPTMSG message, DWORD type, DWORD index, void *data, DWORD *length) {
    if (const DWORD error = g_contentQueryError.load()) {
        SetLastError(error);
        return FALSE;
    }
    return g_msgGetParam(message, type, index, data, length);
}

// The calls the suite counts or fails, hooked for the life of the object.
class CountedCalls {
public:
    CountedCalls()
        : read_("kernel32.dll", "ReadFile", reinterpret_cast<void *>(&CountingReadFile)),
          hash_("advapi32.dll", "CryptHashData", reinterpret_cast<void *>(&CountingHashData)),
          update_("crypt32.dll", "CryptMsgUpdate", reinterpret_cast<void *>(&CountingMsgUpdate)),
          query_("crypt32.dll", "CryptMsgGetParam", reinterpret_cast<void *>(&FailingMsgGetParam)) {
        g_readFile = read_.original<ReadFileFn>();
        g_hashData = hash_.original<HashDataFn>();
        g_msgUpdate = update_.original<MsgUpdateFn>();
        g_msgGetParam = query_.original<MsgGetParamFn>();
        Reset();
    }
    ~CountedCalls() { g_contentQueryError = 0; }
    CountedCalls(const CountedCalls &) = delete;
    CountedCalls &operator=(const CountedCalls &) = delete;
    bool installed() const { return read_.installed() && hash_.installed() && update_.installed() && query_.installed(); }
    static void Reset() {
        g_readFileCalls = 0;
        g_hashSteps = 0;
        g_messageUpdates = 0;
    }

private:
    ImportHook read_, hash_, update_, query_;
};

class WindowsHostsTest : public FixedIdentityTest {
protected:
    TempDir dir_;
};

// The digest named by its own identifier: the message is the Linux build's,
// which NSS, GnuTLS, Java and PDF readers take.
TEST_F(WindowsHostsTest, SignaturesAreTheLinuxBuildsByteForByte) {
    const std::string path = dir_.Write("fixed-content.txt", content_);
    const Bytes linuxSignature = ReadAll(kData + "test-signer-fixed-content.linux.der");
    ASSERT_FALSE(linuxSignature.empty());
    for (SignExport e : {SignExport::All, SignExport::D})
        for (DWORD chunk : {1u, 16u, 4096u})
            EXPECT_EQ(Hex(SignToBytes(e, path, 0, id_.cert.get(), chunk)), Hex(linuxSignature))
                << NameOf(e) << " chunk " << chunk;
}

// What lies behind the signer's record that the exports hand the platform,
// where a record with the CMS fields has them: copied by a hook of
// CryptMsgOpenToEncode.
using OpenToEncodeFn = HCRYPTMSG(WINAPI *)(DWORD, DWORD, DWORD, const void *, LPSTR, PCMSG_STREAM_INFO);
OpenToEncodeFn g_openToEncode = nullptr;
constexpr std::size_t kCmsFieldsSize = sizeof(CERT_ID) + sizeof(CRYPT_ALGORITHM_IDENTIFIER) + sizeof(void *);
Bytes g_behindSigner;
HCRYPTMSG WINAPI CopyingOpenToEncode(DWORD encoding, DWORD flags, DWORD type, const void *info, LPSTR inner,
                                     PCMSG_STREAM_INFO stream) {
    const auto *signed_ = static_cast<const CMSG_SIGNED_ENCODE_INFO *>(info);
    if (type == CMSG_SIGNED && signed_ && signed_->cSigners == 1) {
        const auto *record = reinterpret_cast<const BYTE *>(signed_->rgSigners);
        g_behindSigner.assign(record + signed_->rgSigners->cbSize, record + signed_->rgSigners->cbSize + kCmsFieldsSize);
    }
    return g_openToEncode(encoding, flags, type, info, inner, stream);
}

// The signer's record is the plain one, and the room behind it where the CMS
// fields would be is zeroed, so that a platform that reads a field there
// (Wine reads the signer's identifier choice, and took a 2 left on the i686
// release build's stack for "by key identifier", writing SignedData version
// 3) finds none. The message is then the Linux build's, which each
// architecture's build gives byte for byte.
TEST_F(WindowsHostsTest, RoomBehindTheSignerRecordIsZeroed) {
    const std::string path = dir_.Write("fixed-content.txt", content_);
    const Bytes linuxSignature = ReadAll(kData + "test-signer-fixed-content.linux.der");
    ASSERT_GT(linuxSignature.size(), 26u);
    ImportHook hook("crypt32.dll", "CryptMsgOpenToEncode", reinterpret_cast<void *>(&CopyingOpenToEncode));
    ASSERT_TRUE(hook.installed());
    g_openToEncode = hook.original<OpenToEncodeFn>();
    for (SignExport e : {SignExport::All, SignExport::D}) {
        SCOPED_TRACE(NameOf(e));
        g_behindSigner.clear();
        const Bytes out = SignToBytes(e, path, 0, id_.cert.get(), 4096);
        EXPECT_EQ(Hex(g_behindSigner), Hex(Bytes(kCmsFieldsSize, 0)));
        ASSERT_GT(out.size(), 26u);
        EXPECT_EQ(static_cast<int>(out[25]), 1) << "SignedData version (the message's 26th byte)";
        EXPECT_EQ(Hex(out), Hex(linuxSignature));
    }
}

// Both forms verify: the digest named by SHA-1's identifier, and by the
// signature algorithm's, as earlier builds wrote it.
TEST_F(WindowsHostsTest, BothDigestIdentifiersVerify) {
    for (const char *fixture :
         {"test-signer-fixed-content.linux.der", "test-signer-fixed-content.sha1rsa-digest.der"}) {
        const Bytes blob = ReadAll(kData + fixture);
        ASSERT_FALSE(blob.empty()) << fixture;
        for (VerifyExport e : {VerifyExport::D, VerifyExport::Hash}) {
            const SignedFile file = FileFor(e, content_, blob);
            VerifyArgs args{dir_.Write("signed", file.bytes), file.bounds, file.content, 4096};
            EXPECT_EQ(CallVerify(e, args), 0) << fixture << " " << NameOf(e);
        }
    }
}

// An empty file is signed as the empty content (the one final update of an
// empty plan): the message is the Linux build's, which OpenSSL verifies.
TEST_F(WindowsHostsTest, EmptyFileSignsTheEmptyContent) {
    const std::string empty = dir_.Write("empty", Bytes{});
    const Bytes expected = ReadAll(kData + "test-signer-empty-content.der");
    ASSERT_FALSE(expected.empty());
    CountedCalls calls;
    ASSERT_TRUE(calls.installed());
    for (SignExport e : {SignExport::All, SignExport::D})
        for (DWORD chunk : {4u, 4096u}) {
            SCOPED_TRACE(std::string(NameOf(e)) + " chunk " + std::to_string(chunk));
            CountedCalls::Reset();
            DWORD length = 8192;
            Bytes out(length);
            ASSERT_EQ(CallSign(e, empty, 0, id_.cert.get(), out.data(), &length, chunk), 0);
            out.resize(length);
            EXPECT_EQ(Hex(out), Hex(expected));
            EXPECT_EQ(g_messageUpdates.load(), 1u);
            EXPECT_EQ(g_readFileCalls.load(), 0u);
        }
}

// A length past the end of the file keeps its planned steps, each with what
// was read, but the reads at and after the end make no system call: the
// file's content costs one ReadFile.
TEST_F(WindowsHostsTest, StepsPastTheEndMakeNoReadCall) {
    const Bytes content = PatternBytes(1000);
    const std::string path = dir_.Write("thousand", content);
    struct Case {
        bool sign;  // SignMessage_SHA1_D, else CalcHash_SHA1_D
        DWORD length, chunk;
    };
    CountedCalls calls;
    ASSERT_TRUE(calls.installed());
    for (const Case &c : {Case{false, 0xFFFFFFFFu, 65536}, Case{false, 0x01000000u, 512}, Case{false, 1000, 7},
                          Case{true, 0xFFFFFFFFu, 65536}, Case{true, 0x00400000u, 4096}}) {
        SCOPED_TRACE(std::string(c.sign ? "SignMessage_SHA1_D" : "CalcHash_SHA1_D") + " length " +
                     std::to_string(c.length) + " chunk " + std::to_string(c.chunk));
        const unsigned long planned = c.length / c.chunk + (c.length % c.chunk ? 1 : 0);
        CountedCalls::Reset();
        if (c.sign) {
            DWORD length = 8192;
            Bytes out(length);
            ASSERT_EQ(SignMessage_SHA1_D(path.c_str(), c.length, id_.cert.get(), out.data(), &length, c.chunk, nullptr),
                      0);
            EXPECT_EQ(g_messageUpdates.load(), planned);
            EXPECT_EQ(g_readFileCalls.load(), 1u);
            out.resize(length);
            // The signature covers the file's 1000 bytes.
            const SignedFile file = FileFor(VerifyExport::Hash, content, out);
            VerifyArgs args{dir_.Write("signed", file.bytes), file.bounds, file.content};
            EXPECT_EQ(CallVerify(VerifyExport::Hash, args), 0);
        } else {
            BYTE digest[20], whole[20];
            DWORD digestLength = 0;
            ASSERT_EQ(CalcHash_SHA1_D(path.c_str(), c.length, digest, &digestLength, c.chunk, nullptr), 0);
            EXPECT_EQ(g_hashSteps.load(), planned);
            EXPECT_EQ(g_readFileCalls.load(), 1u);
            ASSERT_EQ(CalcHash_SHA1_D(path.c_str(), 1000, whole, &digestLength, 4096, nullptr), 0);
            EXPECT_EQ(Hex(digest, 20), Hex(whole, 20));
        }
    }
}

// A content query that fails for any reason but "more data" leaves no
// length behind: result 0 with length 0 is "no signature".
TEST_F(WindowsHostsTest, FailedOutputQueryReportsLengthZero) {
    const std::string path = dir_.Write("fixed-content.txt", content_);
    CountedCalls calls;
    ASSERT_TRUE(calls.installed());
    struct Case {
        DWORD error;
        bool lengthKept;
    };
    for (SignExport e : {SignExport::All, SignExport::D})
        for (const Case &c : {Case{static_cast<DWORD>(NTE_BAD_KEYSET), false},
                              Case{static_cast<DWORD>(SCARD_W_WRONG_CHV), false}, Case{ERROR_MORE_DATA, true}}) {
            g_contentQueryError = c.error;
            DWORD length = 8192;
            Bytes out(length, 0xEE);
            EXPECT_EQ(CallSign(e, path, 0, id_.cert.get(), out.data(), &length, 16), 0) << NameOf(e);
            EXPECT_EQ(length, c.lengthKept ? 8192u : 0u) << NameOf(e) << " error " << std::hex << c.error;
            EXPECT_EQ(out[0], 0xEE);
        }
}

// korvane.exe beside this program, run with a wide command line; its exit
// status and what it wrote to standard output.
struct ToolRun {
    DWORD status = 0xFFFFFFFF;
    std::string output;
};
ToolRun RunTool(const std::wstring &arguments, const std::string &folder) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring tool(self, n);
    tool = tool.substr(0, tool.find_last_of(L"\\/") + 1) + L"korvane.exe";
    std::wstring commandLine = L"\"" + tool + L"\" " + arguments;
    const std::string outputPath = folder + "/tool-output.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ToolRun run;
    if (out == INVALID_HANDLE_VALUE) return run;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    std::wstring folderWide(folder.begin(), folder.end());
    if (CreateProcessW(tool.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, folderWide.c_str(),
                       &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &run.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    const Bytes text = ReadAll(outputPath);
    run.output.assign(text.begin(), text.end());
    return run;
}

// korvane.exe's manifest makes UTF-8 its ANSI code page, so that the name it
// hands to the exports reaches a file whose name the system's ANSI code page
// cannot spell (Cyrillic, Greek and CJK at once, which no single ANSI code
// page holds).
TEST_F(WindowsHostsTest, ToolTakesAFileNameOutsideTheAnsiCodePage) {
    const std::wstring name = L"\u0444\u0430\u0439\u043B-\u03B1\u03B2-\u6587\u4EF6.txt";
    const std::wstring folder(dir_.path().begin(), dir_.path().end());
    HANDLE file = CreateFileW((folder + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "abc", 3, &written, nullptr));
    CloseHandle(file);
    const ToolRun run = RunTool(L"digest \"" + name + L"\"", dir_.path());
    EXPECT_EQ(run.status, 0u) << run.output;
    EXPECT_NE(run.output.find("sha1: A9993E364706816ABA3E25717850C26C9CD0D89D"), std::string::npos) << run.output;
}

// A PKCS#12 file in each layout people have (PeerFiles.Make): the leaf
// alone, with its chain in either order, with the root alone, every
// certificate with a key identifier and the leaf last, NSS's export. Wine's
// import offers the key with the CA certificates too, and lists them first:
// korvane.exe signs as the leaf, whose public key is the key's, and its
// signature verifies with the leaf's certificate.
TEST_F(WindowsHostsTest, ToolSignsAsTheLeafOfEveryPkcs12Layout) {
    const std::string peer = KORVANE_PEER_FILES_DIR;
    const Bytes leaf = ReadAll(peer + "/chain-leaf.der");
    ASSERT_FALSE(leaf.empty());
    dir_.Write("content.txt", content_);
    dir_.Write("pw.txt", Bytes{'p', 'w', '\n'});
    for (const char *layout : {"chain-leaf-only.p12", "chain-up.p12", "chain-down.p12", "chain-root.p12",
                               "chain-leaf-last.p12", "chain-nss.p12"}) {
        SCOPED_TRACE(layout);
        const std::string p12 = peer + "/" + layout;
        ASSERT_FALSE(ReadAll(p12).empty());
        const std::wstring wide(p12.begin(), p12.end());
        const ToolRun run =
            RunTool(L"sign content.txt --pfx \"" + wide + L"\" --password-file pw.txt -o out.p7s", dir_.path());
        EXPECT_EQ(run.status, 0u) << run.output;
        EXPECT_NE(run.output.find("signer.subject: CN=Korvane Chain Signer"), std::string::npos) << run.output;
        const Bytes signature = ReadAll(dir_.path() + "/out.p7s");
        ASSERT_FALSE(signature.empty());
        const SignedFile file = FileFor(VerifyExport::Hash, content_, signature);
        PCCERT_CONTEXT signer = nullptr;
        VerifyArgs args{dir_.Write("signed", file.bytes), file.bounds, file.content, 4096, &signer};
        ASSERT_EQ(CallVerify(VerifyExport::Hash, args), 0);
        ASSERT_NE(signer, nullptr);
        const Cert held(signer);
        EXPECT_EQ(Hex(Bytes(signer->pbCertEncoded, signer->pbCertEncoded + signer->cbCertEncoded)), Hex(leaf));
        DeleteFileA((dir_.path() + "/out.p7s").c_str());
    }
}

// A key that Wine's PKCS#12 import breaks (a private part with a leading
// zero byte; signatures that never verify, success reported): korvane.exe
// checks what it made and writes nothing. Windows signs with it.
TEST_F(WindowsHostsTest, ToolWritesNoSignatureThatDoesNotVerify) {
    const std::string p12 = kData + "wine-misread-key.p12";
    ASSERT_FALSE(ReadAll(p12).empty());
    dir_.Write("content.txt", content_);
    dir_.Write("pw.txt", Bytes{'p', 'w', '\n'});
    const std::wstring wide(p12.begin(), p12.end());
    const ToolRun run =
        RunTool(L"sign content.txt --pfx \"" + wide + L"\" --password-file pw.txt -o out.p7s", dir_.path());
    if (!RunningUnderWine()) {
        EXPECT_EQ(run.status, 0u) << run.output;
        return;
    }
    EXPECT_EQ(run.status, 2u) << run.output;
    EXPECT_NE(run.output.find("the signature made does not verify with the signer's certificate"), std::string::npos)
        << run.output;
    EXPECT_TRUE(ReadAll(dir_.path() + "/out.p7s").empty());
}

}  // namespace
}  // namespace korvane::test
