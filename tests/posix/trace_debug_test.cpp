// TraceDebug: texts around the buffer steps emitted whole after the expected
// formatting attempts, and the run-time formatter it relies on.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "support/test_files.h"
#include "trace_debug.h"

namespace korvane::test {
namespace {

// Attempts() reads the events gathered between Record() and SetRecorder({}), so it is meaningful
// only after a recorded call.
class TraceDebugTest : public SeamTest {
protected:
    // The limits _vsnprintf was given, one per formatting attempt.
    std::vector<std::uint64_t> Attempts() const {
        std::vector<std::uint64_t> limits;
        for (const auto &e : events_)
            if (e.op == "_vsnprintf") limits.push_back(e.a);
        return limits;
    }
};

struct LengthCase {
    std::size_t length;
    std::vector<std::uint64_t> limits;
};

TEST_F(TraceDebugTest, TextsAroundTheBufferStepsAreEmittedWhole) {
    // The limits are one below multiples of 1024. A text of 1023 characters fills the first limit
    // exactly and needs one attempt; 1024 does not fit and goes on to 2047; 2048 fails twice and
    // is taken at 3071.
    const LengthCase cases[] = {
        {0, {1023}},
        {1, {1023}},
        {1023, {1023}},
        {1024, {1023, 2047}},
        {2047, {1023, 2047}},
        {2048, {1023, 2047, 3071}},
    };
    for (const LengthCase &c : cases) {
        SCOPED_TRACE(c.length);
        const std::string text(c.length, 'x');
        DebugCapture debug;
        // Recording has to start from an empty list for each row, or Attempts() would still hold
        // the limits of earlier rows.
        Record();
        TraceDebug("%s", text.c_str());
        seam::SetRecorder({});
        EXPECT_EQ(Attempts(), c.limits);
        EXPECT_EQ(Names({"OutputDebugStringA"}).size(), 1u);
        EXPECT_EQ(debug.Lines(), std::vector<std::string>{text});
    }
}

TEST_F(TraceDebugTest, EntryTracesPrintSignedNumbersAsSeparateStrings) {
    DebugCapture debug;
    TraceDebug("%s src %s %d %d %d %d %d", "VerifySignMessage_ALL", "in.dat", 0, 120, 900, 300,
               512);
    // 0x80000000 as an int is the smallest value, so the text must read -2147483648; printed as
    // unsigned it would be 2147483648.
    TraceDebug("%s format %s %d %d %d %d %d", "VerifySignMessage_ALL", "in.dat", -1, 120, 900,
               300, static_cast<int>(0x80000000u));
    EXPECT_EQ(debug.Lines(),
              (std::vector<std::string>{
                  "VerifySignMessage_ALL src in.dat 0 120 900 300 512",
                  "VerifySignMessage_ALL format in.dat -1 120 900 300 -2147483648"}));
}

TEST_F(TraceDebugTest, NullFormatEmitsNothing) {
    DebugCapture debug;
    Record();
    const char *none = nullptr;
    TraceDebug(none);
    seam::SetRecorder({});
    // No event at all means that the null format is caught before the first formatting attempt.
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(debug.Lines().empty());
}

TEST_F(TraceDebugTest, RefusedAttemptIsRetriedInALargerBuffer) {
    DebugCapture debug;
    // A refused attempt looks the same as a text that is too long. The 7 characters of "short 7"
    // would fit in 1023, yet the next attempt is made with 2047.
    seam::FailCall("_vsnprintf", 1, seam::Outcome::Fail);
    Record();
    TraceDebug("short %d", 7);
    seam::SetRecorder({});
    EXPECT_EQ(Attempts(), (std::vector<std::uint64_t>{1023, 2047}));
    EXPECT_EQ(debug.Lines(), std::vector<std::string>{"short 7"});
}

int Format(char *buffer, std::size_t count, const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    const int result = _vsnprintf(buffer, count, format, args);
    va_end(args);
    return result;
}

struct FormatterCase {
    const char *text;
    std::size_t count;
    int result;
    const char *area;  // the 8-byte area afterwards, '#' where untouched
};

TEST(RuntimeFormatter, TerminatesOnlyTextsShorterThanTheLimit) {
    const FormatterCase cases[] = {
        {"abc", 5, 3, "abc\0####"},
        {"abcd", 5, 4, "abcd\0###"},
        {"abcde", 5, 5, "abcde###"},    // exact fit: no NUL
        {"abcdefg", 5, -1, "abcde###"},  // does not fit: cut, no NUL
        {"", 5, 0, "\0#######"},
        {"a", 0, -1, "########"},
    };
    for (const FormatterCase &c : cases) {
        SCOPED_TRACE(c.text);
        char area[8];
        std::memset(area, '#', sizeof area);
        // The limit of 5 is smaller than the area of 8, so a write beyond the limit would replace
        // a '#' and be noticed.
        EXPECT_EQ(Format(area, c.count, "%s", c.text), c.result);
        // Both strings are built with an explicit size because the area can hold a NUL in the
        // middle or none at all.
        EXPECT_EQ(std::string(area, sizeof area), std::string(c.area, sizeof area));
    }
}

}  // namespace
}  // namespace korvane::test
