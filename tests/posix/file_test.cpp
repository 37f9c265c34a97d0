// CFile over POSIX: the read-ahead buffer, the lock on the open file and
// 64-bit lengths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "support/test_files.h"

namespace korvane::test {
namespace {

class PosixFileTest : public SeamTest {
protected:
    TempDir dir_;
};

// Read system calls this process has made, from /proc/self/io.
long ReadSystemCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return -1;
}

TEST_F(PosixFileTest, SmallReadsDoNotCostASystemCallEach) {
    const std::string path = dir_.Write("big", PatternBytes(1 << 20));
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    Bytes buffer(512);
    const long before = ReadSystemCalls();
    UINT total = 0;
    for (int i = 0; i < 1024; ++i) total += file.Read(buffer.data(), 512);
    const long after = ReadSystemCalls();
    EXPECT_EQ(total, 512u * 1024u);
    ASSERT_GE(before, 0);
    // 512 KiB in 512-byte reads: one system call per 64 KiB, and the two
    // reads of /proc/self/io themselves.
    EXPECT_LE(after - before, 8 + 4);
}

TEST_F(PosixFileTest, AnotherProcessSeesTheLockOnTheOpenFile) {
    const std::string path = dir_.Write("ten", PatternBytes(10));
    CFile first;
    ASSERT_TRUE(first.Open(path.c_str(), CFile::modeRead));
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

TEST_F(PosixFileTest, LengthIsSixtyFourBitOnSparseFiles) {
    const std::string path = dir_.File("sparse");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (int64_t{1} << 32) + 10), 0);
    ::close(fd);
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    EXPECT_EQ(file.GetLength(), (std::uint64_t{1} << 32) + 10);
}

}  // namespace
}  // namespace korvane::test
