// Bounds far past the end of a small file ask for a window text of nearly
// 2 GiB. The area is zero without being written, and only what the file holds
// is read into it, so the call's memory stays near the file's size; the
// results are those of a text that is zero past the file's end.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "support/test_files.h"
#include "support/verify_exports.h"

namespace korvane::test {
namespace {

// The process's peak resident size in KiB since the last reset.
long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

bool ResetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

class FarBoundsTest : public SeamTest {
protected:
    TempDir dir_;
};

constexpr LONG kOpen = 40;
constexpr LONG kFarPastClose = 2147483000;  // a text of 2,147,482,958 bytes
// A quarter of the text: room for AddressSanitizer's shadow of the area (an
// eighth of it), which the sanitizer writes when the area is freed.
constexpr long kAllowedGrowthKiB = 512 * 1024;

TEST_F(FarBoundsTest, TextAreaOfNearly2GiBCostsOnlyWhatTheFileHolds) {
    // 85 bytes: a '<' at 40, a message header declaring 3 body bytes, '>'.
    std::string content(kOpen, 'x');
    content += "<30820003AABBCC";
    content += std::string(85 - content.size() - 1, '0') + ">";
    ASSERT_EQ(content.size(), 85u);
    const std::string path = dir_.Write("far", content);
    if (!ResetPeakResident()) GTEST_SKIP() << "the peak resident size cannot be reset here";
    const long before = PeakResidentKiB();
    ASSERT_GT(before, 0);

    const Bounds far{0, kOpen, kFarPastClose, 10};
    for (VerifyExport e : {VerifyExport::All, VerifyExport::D, VerifyExport::Hash}) {
        SCOPED_TRACE(NameOf(e));
        VerifyArgs args;
        args.path = path;
        args.bounds = far;
        args.content = ToBytes("content");
        // The text decodes into a message the platform refuses.
        EXPECT_EQ(CallVerify(e, args), 4);
    }
    DWORD length = 0;
    EXPECT_EQ(GetSignedMsg(path.c_str(), 0, kOpen, kFarPastClose, 10, nullptr, &length, nullptr), 0);
    EXPECT_EQ(length, static_cast<DWORD>(kFarPastClose - kOpen - 2));

    EXPECT_LT(PeakResidentKiB() - before, kAllowedGrowthKiB) << "peak before: " << before << " KiB";
}

}  // namespace
}  // namespace korvane::test
