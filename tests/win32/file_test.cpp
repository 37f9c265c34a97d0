// CFile over Win32 handles: share mode 0 against the system's other openers,
// the system's texts in its exceptions, 64-bit lengths.
#include <gtest/gtest.h>

#include "platform_api.h"
#include "support/test_files.h"

namespace korvane::test {
namespace {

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
    SharedHandle(const SharedHandle &) = delete;
    SharedHandle &operator=(const SharedHandle &) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    DWORD error() const { return error_; }

private:
    HANDLE handle_;
    DWORD error_;
};

TEST_F(Win32FileTest, NoOtherOpenSucceedsWhileTheFileIsHeld) {
    const std::string path = dir_.Write("ten", PatternBytes(10));
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    for (DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}}) {
        SharedHandle other(path, access);
        EXPECT_FALSE(other.valid()) << "access " << access;
        EXPECT_EQ(other.error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    file.Close();
    EXPECT_TRUE(SharedHandle(path).valid());
}

TEST_F(Win32FileTest, AHandleHeldByTheHostBlocksTheOpen) {
    const std::string path = dir_.Write("ten", PatternBytes(10));
    for (DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}}) {
        SharedHandle host(path, access);
        ASSERT_TRUE(host.valid());
        CFile file;
        EXPECT_FALSE(file.Open(path.c_str(), CFile::modeRead));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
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
        ASSERT_EQ(std::string(text).rfind(prefix, 0), 0u) << text;
        const std::string reason = std::string(text).substr(prefix.size());
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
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
        size.QuadPart = (LONGLONG{1} << 32) + 10;
        // Sparse where the file system allows it; otherwise the space is written.
        DWORD ignored = 0;
        DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
        const bool sized = SetFilePointerEx(h, size, nullptr, FILE_BEGIN) && SetEndOfFile(h);
        CloseHandle(h);
        if (!sized) GTEST_SKIP() << "no room for a file above 4 GiB here";
    }
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    EXPECT_EQ(file.GetLength(), (std::uint64_t{1} << 32) + 10);
    BYTE b[4] = {1, 1, 1, 1};
    file.Seek((std::int64_t{1} << 32) + 8, CFile::begin);
    EXPECT_EQ(file.Read(b, 4), 2u);
    EXPECT_EQ(b[0], 0);
}

}  // namespace
}  // namespace korvane::test
