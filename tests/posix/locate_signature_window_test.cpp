// The window locator against files whose bounds are right, a few bytes off,
// out of reach or outside the file, with the probes it spends on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "signature_window.h"
#include "support/test_files.h"

namespace korvane::test {
namespace {

// A file of '.' with marks put at given offsets.
struct Mark {
    std::size_t at;
    const char *text;
};

// Later marks overwrite earlier ones where they overlap. The terminating NUL of a mark is not
// written, and a mark that runs past the size throws from at() instead of growing the file.
Bytes Layout(std::size_t size, const std::vector<Mark> &marks) {
    Bytes bytes(size, '.');
    for (const Mark &m : marks)
        for (std::size_t i = 0; m.text[i]; ++i) bytes.at(m.at + i) = static_cast<BYTE>(m.text[i]);
    return bytes;
}

constexpr std::int32_t kStart = 111;   // range1Start, carried through
constexpr std::int32_t kLength2 = 222; // range2Length, carried through
// Negative, so it cannot be mistaken for a real number of probes.
constexpr long kUnchecked = -1;

struct LocatorCase {
    const char *name;
    std::size_t size;
    std::vector<Mark> marks;
    // r1 is the offset where '<' is expected, while r2 is one past the expected '>'. The locator
    // therefore looks for '>' at r2 - 1, and a '>' found at 298 gives 299.
    std::int32_t r1In, r2In;
    std::int32_t r1Out, r2Out;
    long probes;  // probes made, or kUnchecked
};

// '<' expected at 100 and '>' at 299 (range2Start 300) in a 400-byte file,
// unless a row says otherwise.
const Mark kOpen{100, "<"};
// A bare '>' is enough at the expected place. Anywhere else the locator also demands a '0' just
// before it, which is why the moved marks are written "0>".
const Mark kClose{299, ">"};

class LocateSignatureWindowTest : public SeamTest {
protected:
    // Runs the locator over the file and gives the positions it probed.
    std::vector<std::uint64_t> ProbePositions(const Bytes &content, ByteRange &range) {
        const std::string path = dir_.Write("signed", content);
        CFile file;
        EXPECT_TRUE(file.Open(path.c_str(), CFile::modeRead));
        // Recording starts after the open and stops right after the locator, so the events are the
        // locator's alone. They stay in events_ for the caller to count reads as well.
        Record();
        LocateSignatureWindow(file, range);
        seam::SetRecorder({});
        std::vector<std::uint64_t> positions;
        for (const auto &e : events_)
            if (e.op == "CFile::Seek") positions.push_back(e.a);
        return positions;
    }
    TempDir dir_;
};

TEST_F(LocateSignatureWindowTest, CorrectsBoundsWithinReachAndLeavesTheRest) {
    // The '<' search probes the given place, then forward and backward up to 9, again up to 19,
    // again up to 59, each pass restarting at distance 1. A miss costs 1 + 9 + 9 + 19 + 19 + 59 +
    // 59 = 175 probes. The '>' search has one pass each way, 1 + 59 + 59 = 119, plus one probe for
    // the '0' at each '>' met. A first probe outside the file ends its step at once.
    const LocatorCase cases[] = {
        {"both right", 400, {kOpen, kClose}, 100, 300, 100, 300, 2},
        {"'>' right without '0' before it", 400, {kOpen, {298, "x>"}}, 100, 300, 100, 300, 2},
        {"'<' +9", 400, {{109, "<"}, kClose}, 100, 300, 109, 300, 1 + 9 + 1},
        {"'<' +10 after backward 1..9", 400, {{110, "<"}, kClose}, 100, 300, 110, 300,
         1 + 9 + 9 + 10 + 1},
        {"'<' +19", 400, {{119, "<"}, kClose}, 100, 300, 119, 300, kUnchecked},
        {"'<' +59 after backward 1..19", 400, {{159, "<"}, kClose}, 100, 300, 159, 300,
         1 + 9 + 9 + 19 + 19 + 59 + 1},
        {"'<' +60 out of reach", 400, {{160, "<"}, kClose}, 100, 300, 100, 300, 175 + 1},
        {"'<' -9", 400, {{91, "<"}, kClose}, 100, 300, 91, 300, 1 + 9 + 9 + 1},
        {"'<' -10", 400, {{90, "<"}, kClose}, 100, 300, 90, 300, kUnchecked},
        {"'<' -19", 400, {{81, "<"}, kClose}, 100, 300, 81, 300, kUnchecked},
        {"'<' -59", 400, {{41, "<"}, kClose}, 100, 300, 41, 300, 175 + 1},
        {"'<' -60 out of reach", 400, {{40, "<"}, kClose}, 100, 300, 100, 300, kUnchecked},
        {"+5 beats -5", 400, {{105, "<"}, {95, "<"}, kClose}, 100, 300, 105, 300, kUnchecked},
        {"-3 beats +15", 400, {{115, "<"}, {97, "<"}, kClose}, 100, 300, 97, 300, kUnchecked},
        {"+15 beats -12", 400, {{115, "<"}, {88, "<"}, kClose}, 100, 300, 115, 300, kUnchecked},
        {"-15 beats +25", 400, {{125, "<"}, {85, "<"}, kClose}, 100, 300, 85, 300, kUnchecked},
        {"'<' at offset 0 from 5", 400, {{0, "<"}, kClose}, 5, 300, 0, 300, kUnchecked},
        {"range1Length at the end", 400, {{399, "<"}, kClose}, 400, 300, 400, 300, 1 + 1},
        {"range1Length past the end", 400, {{399, "<"}, kClose}, 1000, 300, 1000, 300, 2},
        {"negative range1Length", 400, {{0, "<"}, kClose}, -3, 300, -3, 300, 2},
        {"most negative range1Length", 400, {{0, "<"}, kClose}, INT_MIN, 300, INT_MIN, 300, 2},
        {"'>' +59 with '0'", 400, {kOpen, {357, "0>"}}, 100, 300, 100, 359, kUnchecked},
        {"'>' +60 out of reach", 400, {kOpen, {358, "0>"}}, 100, 300, 100, 300,
         1 + 1 + 59 + 59},
        {"'>' -1 with '0'", 400, {kOpen, {297, "0>"}}, 100, 300, 100, 299,
         1 + 1 + 59 + 1 + 1},
        {"'>' -59 with '0'", 400, {kOpen, {239, "0>"}}, 100, 300, 100, 241, kUnchecked},
        {"'>' -60 out of reach", 400, {kOpen, {238, "0>"}}, 100, 300, 100, 300, kUnchecked},
        {"'>' without '0' skipped", 400, {kOpen, {304, "x>"}, {319, "0>"}}, 100, 300, 100, 321,
         1 + 1 + 21 + 1 + 1},
        {"'>' +50 beats -1", 400, {kOpen, {348, "0>"}, {297, "0>"}}, 100, 300, 100, 350,
         kUnchecked},
        {"range2Start - 1 at the end", 400, {kOpen, {398, "0>"}}, 100, 401, 100, 401, 1 + 1},
        {"range2Start - 1 past the end", 400, {kOpen, {398, "0>"}}, 100, 500, 100, 500, 2},
        {"range2Start 0", 400, {kOpen, {0, ">"}}, 100, 0, 100, 0, 2},
        {"nothing anywhere", 400, {}, 100, 300, 100, 300, 175 + 119},
        {"both off", 400, {{93, "<"}, {305, "0>"}}, 100, 300, 93, 307, kUnchecked},
    };
    for (const LocatorCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The locator corrects the range in place, so each row starts from a fresh one. The outer
        // two fields hold distinct values to show that they pass through unchanged.
        ByteRange range{kStart, c.r1In, c.r2In, kLength2};
        const auto positions = ProbePositions(Layout(c.size, c.marks), range);
        EXPECT_EQ(range.range1Start, kStart);
        EXPECT_EQ(range.range1Length, c.r1Out);
        EXPECT_EQ(range.range2Start, c.r2Out);
        EXPECT_EQ(range.range2Length, kLength2);
        if (c.probes != kUnchecked) {
            EXPECT_EQ(static_cast<long>(positions.size()), c.probes);
            // Each probe is one seek and a one-byte read.
            EXPECT_EQ(static_cast<long>(std::count_if(events_.begin(), events_.end(),
                                                      [](const seam::Event &e) {
                                                          return e.op == "CFile::Read" && e.a == 1;
                                                      })),
                      c.probes);
        }
    }
}

TEST_F(LocateSignatureWindowTest, ProbesGoToUnsignedPositionsAndFailuresAreSkipped) {
    ByteRange range{kStart, 2, 300, kLength2};
    // The first read is the probe at the given offset 2, so the second is the first forward step.
    // A failure there counts as no match and the search goes on, ending at the '<' at offset 0.
    seam::FailCall("CFile::Read", 2, seam::Outcome::Raise);  // the probe at 3
    const auto positions = ProbePositions(Layout(400, {{0, "<"}, kClose}), range);
    // Backward distance 2 from offset 2 reaches 0, which is a valid result and not a sign of "not
    // found".
    EXPECT_EQ(range.range1Length, 0);
    // The first probe at 2, forward 3 to 11, backward 1 and 0, then the '>' step.
    ASSERT_EQ(positions.size(), 13u);
    EXPECT_EQ(positions[0], 2u);
    EXPECT_EQ(positions[1], 3u);  // raised inside ReadAt: no match, go on
    EXPECT_EQ(positions[9], 11u);
    EXPECT_EQ(positions[10], 1u);
    EXPECT_EQ(positions[11], 0u);
    EXPECT_EQ(positions[12], 299u);
}

// From offset 0 each backward step goes below zero and wraps as a 32-bit value. Those seeks land
// far past the 400-byte file and match nothing, but they are still made and counted, so the full
// 175 probes are spent.
TEST_F(LocateSignatureWindowTest, ProbesBelowZeroWrapToJustUnderFourGiB) {
    ByteRange range{kStart, 0, 300, kLength2};
    const auto positions = ProbePositions(Layout(400, {kClose}), range);
    EXPECT_EQ(range.range1Length, 0);
    ASSERT_EQ(positions.size(), 175u + 1u);
    // Index 10 follows the first probe and nine forward ones, so it is the first backward step: 0
    // - 1 wraps to 0xFFFFFFFF.
    EXPECT_EQ(positions[10], 0xFFFFFFFFu);        // backward distance 1
    EXPECT_EQ(positions[174], 0xFFFFFFFFu - 58);  // backward distance 59
}

// Unlike a failure later in the search, a failed first probe gives up the whole '<' step, so the
// '<' one byte further on is not found. The '>' step still runs by itself: '>' lies at 298, and
// range2Start becomes 299.
TEST_F(LocateSignatureWindowTest, FailedFirstProbeEndsTheStep) {
    ByteRange range{kStart, 100, 300, kLength2};
    seam::FailCall("CFile::Seek", 1, seam::Outcome::Raise);  // the '<' step's first probe
    ProbePositions(Layout(400, {{101, "<"}, {297, "0>"}}), range);
    EXPECT_EQ(range.range1Length, 100);
    EXPECT_EQ(range.range2Start, 299);
}

}  // namespace
}  // namespace korvane::test
