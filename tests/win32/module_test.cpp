// Korvane.dll as a host loads it: its start-up lets the load succeed, and
// every name in exports/Korvane.def is there under its ordinal.
#include <gtest/gtest.h>

#include "korvane.h"
#include "support/test_files.h"

namespace korvane::test {
namespace {

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryA(KORVANE_DLL_NAME);
        ASSERT_NE(module_, nullptr) << "LoadLibrary failed with " << GetLastError();
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
    }
    HMODULE module_ = nullptr;
};

TEST_F(ModuleTest, EveryDefinedNameIsExportedUnderItsOrdinal) {
    const std::vector<DefinedExport> exports = DefinitionFileExports();
    ASSERT_FALSE(exports.empty());
    for (const DefinedExport &e : exports) {
        FARPROC byName = GetProcAddress(module_, e.name.c_str());
        FARPROC byOrdinal = GetProcAddress(module_, MAKEINTRESOURCEA(e.ordinal));
        EXPECT_NE(byName, nullptr) << e.name;
        EXPECT_EQ(byName, byOrdinal) << e.name << " @" << e.ordinal;
    }
}

TEST_F(ModuleTest, HostCallsAnExportThroughTheModule) {
    using CalcHash = ResultCode(__cdecl *)(const char *, DWORD, BYTE *, DWORD *, DWORD, char *);
    auto calcHash = reinterpret_cast<CalcHash>(
        reinterpret_cast<void *>(GetProcAddress(module_, "CalcHash_SHA1_D")));
    ASSERT_NE(calcHash, nullptr);
    TempDir dir;
    const std::string file = dir.Write("abc", std::string("abc"));
    BYTE digest[20];
    DWORD length = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(calcHash(file.c_str(), 3, digest, &length, 2, nullptr), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Hex(digest, length), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

}  // namespace
}  // namespace korvane::test
