// A whole file of 2^32 bytes or more cannot be signed with the 32-bit
// length: both signing exports refuse it before any read, and a length below
// 2^32 still signs that many leading bytes.
#include <gtest/gtest.h>

#include "support/sign_exports.h"
#include "win32/fixed_identity.h"

#include <winioctl.h>  // after windows.h, which it needs

namespace korvane::test {
namespace {

using LargeFileSigningTest = FixedIdentityTest;

// A file of 2^32 + 10 bytes whose first ten are `head`, sparse where the
// file system allows it.
bool MakeLargeFile(const std::string &path, const Bytes &head) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD returned = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    DWORD written = 0;
    LARGE_INTEGER end;
    end.QuadPart = (1LL << 32) + 10;
    const bool made = WriteFile(file, head.data(), static_cast<DWORD>(head.size()), &written, nullptr) &&
                      SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return made;
}

TEST_F(LargeFileSigningTest, WholeFileIsRefusedAndAGivenLengthSigns) {
    TempDir dir;
    const Bytes head = PatternBytes(10);
    const std::string path = dir.File("large");
    ASSERT_TRUE(MakeLargeFile(path, head));
    for (SignExport e : {SignExport::All, SignExport::D}) {
        DWORD length = 77;
        EXPECT_EQ(CallSign(e, path, 0, id_.cert.get(), nullptr, &length, 4096), KORVANE_SIGN_FILE_TOO_LARGE)
            << NameOf(e);
        EXPECT_EQ(length, 77u);
    }
    const std::string exact = dir.Write("exact", head);
    const Bytes prefix = SignToBytes(SignExport::D, path, 10, id_.cert.get(), 4);
    EXPECT_FALSE(prefix.empty());
    EXPECT_EQ(prefix, SignToBytes(SignExport::D, exact, 0, id_.cert.get(), 4));  // PKCS#1 v1.5 is deterministic
}

}  // namespace
}  // namespace korvane::test
