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

// What a host gets through the DLL is what the library's own objects give.
TEST_F(ModuleTest, HostCallsAnExportThroughTheModule) {
    using CalcHash = decltype(&CalcHash_SHA1_D);
    auto viaModule = reinterpret_cast<CalcHash>(
        reinterpret_cast<void *>(GetProcAddress(module_, "CalcHash_SHA1_D")));
    ASSERT_NE(viaModule, nullptr);
    TempDir dir;
    const std::string file = dir.Write("pattern", PatternBytes(5000));
    std::string digests[2];
    int slot = 0;
    for (CalcHash calcHash : {viaModule, &CalcHash_SHA1_D}) {
        BYTE digest[20] = {};
        DWORD length = 0;
        testing::internal::CaptureStdout();
        const ResultCode rc = calcHash(file.c_str(), 4097, digest, &length, 100, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\n");
        EXPECT_EQ(rc, 0);
        digests[slot++] = Hex(digest, length);
    }
    EXPECT_EQ(digests[0], "6078129238674A5449DC6F81D313AF69F38BEEC2");
    EXPECT_EQ(digests[0], digests[1]);
}

}  // namespace
}  // namespace korvane::test
