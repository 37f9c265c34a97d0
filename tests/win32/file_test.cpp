// CFile over Win32 handles: share mode 0 against the system's other openers,
// the system's texts in its exceptions, 64-bit lengths, only disk files.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform_api.h"
#include "support/test_files.h"

namespace korvane::test {
namespace {

// GoogleTest builds a new fixture for each test, so every test has its own folder and the same
// file name can recur.
class Win32FileTest : public ::testing::Test {
protected:
    TempDir dir_;
};

// A handle opened as a host would, sharing everything.
class SharedHandle {
public:
    explicit SharedHandle(const std::string &path, DWORD access = GENERIC_READ)
        : handle_(CreateFileA(path.c_str(), access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)),
          error_(GetLastError()) {}
    ~SharedHandle() {
        if (valid()) CloseHandle(handle_);
    }
    // A copy would close the same handle a second time.
    SharedHandle(const SharedHandle &) = delete;
    SharedHandle &operator=(const SharedHandle &) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    DWORD error() const { return error_; }

private:
    // Must stay declared before error_: members are initialised in declaration order, and
    // GetLastError has to run straight after CreateFileA. The code matters only when the handle is
    // invalid.
    HANDLE handle_;
    DWORD error_;
};

TEST_F(Win32FileTest, NoOtherOpenSucceedsWhileTheFileIsHeld) {
    const std::string path = dir_.Write("ten", PatternBytes(10));
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    for (DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}}) {
        // This opener shares everything, so a sharing violation can only come from the way CFile
        // holds the file.
        SharedHandle other(path, access);
        EXPECT_FALSE(other.valid()) << "access " << access;
        EXPECT_EQ(other.error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    file.Close();
    // The temporary handle closes at the end of this statement, before the folder is removed.
    EXPECT_TRUE(SharedHandle(path).valid());
}

TEST_F(Win32FileTest, AHandleHeldByTheHostBlocksTheOpen) {
    const std::string path = dir_.Write("ten", PatternBytes(10));
    for (DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}}) {
        // Closed at the end of each pass, so the second access mode meets a file that nobody else
        // holds.
        SharedHandle host(path, access);
        ASSERT_TRUE(host.valid());
        CFile file;
        EXPECT_FALSE(file.Open(path.c_str(), CFile::modeRead));
        // Read straight after the failed open, before another call can replace the thread's last
        // error.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        // Starts at none, so the cause checked below must have been set by Open.
        CFileException error(CFileException::none, 0, "");
        EXPECT_FALSE(file.Open(path.c_str(), CFile::modeRead, &error));
        EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
    }
}

TEST_F(Win32FileTest, ExceptionTextNamesTheFileAndGivesTheSystemsReason) {
    const std::string missing = dir_.File("missing");
    try {
        CFile opened(missing.c_str(), CFile::modeRead);
        FAIL() << "opened a missing file";
    } catch (const CFileException &e) {
        char text[1024] = "";
        e.GetErrorMessage(text, sizeof text);
        const std::string prefix = "Cannot open '" + missing + "': ";
        // A search backwards from position 0 can match only there, which makes this a test for a
        // prefix; it also guarantees that the substr below stays in range.
        ASSERT_EQ(std::string(text).rfind(prefix, 0), 0u) << text;
        const std::string reason = std::string(text).substr(prefix.size());
        EXPECT_FALSE(reason.empty());
        // The system's message texts normally end in a line break, which must not reach the
        // caller's text.
        EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
        // The folder exists and only the file is missing, hence this code and not the one for a
        // missing path.
        EXPECT_EQ(e.m_lOsError, ERROR_FILE_NOT_FOUND);
    }
}

TEST_F(Win32FileTest, LengthIsSixtyFourBit) {
    const std::string path = dir_.File("large");
    {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        LARGE_INTEGER size;
        // This is 4294967306 bytes; a length cut to 32 bits would come out as 10.
        size.QuadPart = (LONGLONG{1} << 32) + 10;
        // Sparse where the file system allows it; otherwise the space is written.
        DWORD ignored = 0;
        DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
        const bool sized = SetFilePointerEx(h, size, nullptr, FILE_BEGIN) && SetEndOfFile(h);
        // Closed before the skip and before CFile opens the file, since share mode 0 on this
        // handle would block that open.
        CloseHandle(h);
        if (!sized) GTEST_SKIP() << "no room for a file above 4 GiB here";
    }
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    EXPECT_EQ(file.GetLength(), (std::uint64_t{1} << 32) + 10);
    BYTE b[4] = {1, 1, 1, 1};
    // Two bytes before the end, so a read of four gives 2. A position cut to 32 bits would be 8,
    // where all four bytes could be read.
    file.Seek((std::int64_t{1} << 32) + 8, CFile::begin);
    EXPECT_EQ(file.Read(b, 4), 2u);
    // The buffer was filled with ones, so a zero shows that the read stored a byte from the
    // extended part of the file.
    EXPECT_EQ(b[0], 0);
}

// A named pipe whose server end never writes: a read from its client end
// waits for ever.
class SilentPipe {
public:
    // The process id keeps parallel runs apart and the counter keeps pipes within a run apart.
    // name_ must be declared before server_, whose initialiser uses it.
    SilentPipe()
        : name_("\\\\.\\pipe\\korvane-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++made_)),
          server_(CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                   4096, 0, nullptr)) {}
    ~SilentPipe() {
        if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
    }
    SilentPipe(const SilentPipe &) = delete;
    SilentPipe &operator=(const SilentPipe &) = delete;
    bool valid() const { return server_ != INVALID_HANDLE_VALUE; }
    const std::string &name() const { return name_; }
    // Ends a read that is waiting on the client end.
    void Hangup() { DisconnectNamedPipe(server_); }

private:
    static inline int made_ = 0;
    std::string name_;
    HANDLE server_;
};

TEST_F(Win32FileTest, APipeIsRefusedAsAFailedOpenWithoutWaiting) {
    SilentPipe pipe;
    ASSERT_TRUE(pipe.valid()) << GetLastError();
    // Runs on its own thread so that a digest stuck in a read can be timed from here.
    auto digest = std::async(std::launch::async, [&] {
        BYTE out[20];
        DWORD length = 0;
        return CalcHash_SHA1_D(pipe.name().c_str(), 100, out, &length, 512, nullptr);
    });
    const bool returned = digest.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Must come before digest.get(): that call, like the destructor of a future from std::async,
    // waits for the thread and would hang with it.
    if (!returned) pipe.Hangup();
    EXPECT_TRUE(returned) << "the digest waited on the pipe";
    EXPECT_EQ(digest.get(), 3);

    // A new pipe, because the digest may have connected to the first one's single instance, which
    // takes no further client until the server disconnects it.
    SilentPipe again;
    ASSERT_TRUE(again.valid()) << GetLastError();
    CFile file;
    CFileException error(CFileException::none, 0, "");
    EXPECT_FALSE(file.Open(again.name().c_str(), CFile::modeRead, &error));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FILE_TYPE));
    char text[1024] = "";
    error.GetErrorMessage(text, sizeof text);
    EXPECT_EQ(std::string(text), "Cannot open '" + again.name() + "': not a disk file.");
}

}  // namespace
}  // namespace korvane::test
