// CFile over POSIX: the read-ahead buffer, reads at and past the end known
// from the open, the lock on the open file and 64-bit lengths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "posix/signer.h"
#include "support/sign_exports.h"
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
    // 512 KiB in 512-byte reads: at most one system call per 64 KiB, and the two
    // reads of /proc/self/io themselves.
    EXPECT_LE(after - before, 8 + 4);
}

TEST_F(PosixFileTest, ReadsAtAndPastTheEndCostNoSystemCall) {
    const Bytes content = PatternBytes(10000);
    const std::string path = dir_.Write("ten-thousand", content);
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    Bytes buffer(4096);
    const long before = ReadSystemCalls();
    file.Seek(8000, CFile::begin);
    ASSERT_EQ(file.Read(buffer.data(), 4096), 2000u);  // across the end: one system call
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 2000, content.begin() + 8000));
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(file.Read(buffer.data(), 4096), 0u);
    file.Seek(int64_t{1} << 40, CFile::begin);
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(file.Read(buffer.data(), 1), 0u);
    const long after = ReadSystemCalls();
    ASSERT_GE(before, 0);
    EXPECT_LE(after - before, 1 + 4);  // and the two reads of /proc/self/io
    file.Seek(9999, CFile::begin);
    ASSERT_EQ(file.Read(buffer.data(), 4096), 1u);
    EXPECT_EQ(buffer[0], content[9999]);
}

// Large reads go straight into the caller's memory, or through the read-ahead
// buffer where the caller's buffer and the file offset would make the copy
// slow; either way they return the file's bytes.
TEST_F(PosixFileTest, LargeReadsReturnTheFileWhereverTheCallersBufferLies) {
    const Bytes content = PatternBytes(1 << 20);
    const std::string path = dir_.Write("mebibyte", content);
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    Bytes area(700000 + 8192);
    auto *page = reinterpret_cast<BYTE *>((reinterpret_cast<std::uintptr_t>(area.data()) + 4095) & ~std::uintptr_t{4095});
    for (std::size_t bufferOffset : {0, 8, 16, 24, 2048}) {
        for (std::int64_t at : {0, 4096 * 3, 4096 * 3 + 16, 777}) {
            const UINT asked = 600000;
            file.Seek(at, CFile::begin);
            ASSERT_EQ(file.Read(page + bufferOffset, asked), asked);
            ASSERT_TRUE(std::equal(page + bufferOffset, page + bufferOffset + asked,
                                   content.begin() + static_cast<std::ptrdiff_t>(at)))
                << "buffer offset " << bufferOffset << " at " << at;
        }
    }
    file.Seek((1 << 20) - 1000, CFile::begin);
    EXPECT_EQ(file.Read(page + 16, 600000), 1000u);
}

// A program that ignores the lock and shortens the file: reads give what the
// kernel still has and stop where it now ends, without failing.
TEST_F(PosixFileTest, FileShortenedBehindTheLockReadsWhatRemains) {
    const Bytes content = PatternBytes(1 << 20);
    const std::string path = dir_.Write("shrinking", content);
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    Bytes buffer(300000);
    ASSERT_EQ(file.Read(buffer.data(), 10), 10u);
    ASSERT_EQ(::truncate(path.c_str(), 300000), 0);
    struct Case {
        std::int64_t at;
        UINT asked, expected;
    };
    const Case cases[] = {
        {500000, 1000, 0},        // beyond the new end
        {290000, 4096, 4096},     // within it, through the read-ahead buffer
        {294096, 100000, 5904},   // across it
        {250000, 200000, 50000},  // across it, straight into the caller's buffer
        {300000, 1, 0},
    };
    for (const Case &c : cases) {
        file.Seek(c.at, CFile::begin);
        ASSERT_EQ(file.Read(buffer.data(), c.asked), c.expected) << "at " << c.at;
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.expected,
                               content.begin() + static_cast<std::ptrdiff_t>(c.at)))
            << "at " << c.at;
    }
    EXPECT_EQ(file.GetLength(), 300000u);
    file.Close();
}

// The usual "whole file" length: every planned read and update is still made,
// with what the file holds, and the final flag still comes on the last one;
// the steps past the end make no system call.
TEST_F(PosixFileTest, WholeFileLengthMakesEveryPlannedStepWithoutReadingPastTheEnd) {
    const std::size_t size = 1 << 20;
    const DWORD chunk = 65536, length = 0xFFFFFFFFu;
    const std::string path = dir_.Write("mebibyte", PatternBytes(size));
    const std::uint64_t planned = (std::uint64_t{length} + chunk - 1) / chunk;
    const std::uint64_t withData = size / chunk;
    ImportedSigner signer;
    struct Tally {
        std::uint64_t reads = 0, steps = 0, stepsWithData = 0, finals = 0, lastFinal = 0;
    };
    for (bool signing : {false, true}) {
        Tally tally;
        const char *step = signing ? "CryptMsgUpdate" : "CryptHashData";
        seam::SetRecorder([&](const seam::Event &e) {
            if (e.op == "CFile::Read") ++tally.reads;
            if (e.op != step) return;
            ++tally.steps;
            tally.stepsWithData += e.a == chunk;
            tally.finals += e.b;
            if (e.b) tally.lastFinal = tally.steps;
        });
        // The signature or the digest of the file's first `prefix` bytes.
        auto call = [&](DWORD prefix, Bytes &out, DWORD &outLength) {
            outLength = static_cast<DWORD>(out.size());
            if (signing) return CallSign(SignExport::D, path, prefix, signer.cert(), out.data(), &outLength, chunk);
            testing::internal::CaptureStdout();
            const ResultCode rc = CalcHash_SHA1_D(path.c_str(), prefix, out.data(), &outLength, chunk, nullptr);
            testing::internal::GetCapturedStdout();
            return rc;
        };
        Bytes whole(4096), past(4096);
        DWORD wholeLength = 0, pastLength = 0;
        const long before = ReadSystemCalls();
        ASSERT_EQ(call(length, past, pastLength), 0) << step;
        const long after = ReadSystemCalls();
        seam::SetRecorder({});
        EXPECT_EQ(tally.reads, planned) << step;
        EXPECT_EQ(tally.steps, planned) << step;
        EXPECT_EQ(tally.stepsWithData, withData) << step;
        if (signing) {
            EXPECT_EQ(tally.finals, 1u);
            EXPECT_EQ(tally.lastFinal, planned);
        }
        // One system call per read-ahead block of the mebibyte, and the two
        // reads of /proc/self/io.
        EXPECT_LE(after - before, static_cast<long>(size / chunk) + 4) << step;
        // The same bytes as over the file's own length.
        ASSERT_EQ(call(static_cast<DWORD>(size), whole, wholeLength), 0) << step;
        ASSERT_EQ(pastLength, wholeLength) << step;
        EXPECT_TRUE(std::equal(past.begin(), past.begin() + pastLength, whole.begin())) << step;
    }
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
