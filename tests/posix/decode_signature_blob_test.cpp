// The window text decoder: worked texts, the length field's strtoul rules,
// texts too short for what they declare, and the areas it takes and gives back.
#include <gtest/gtest.h>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "signature_window.h"
#include "support/test_files.h"

namespace korvane::test {
namespace {

// Feeds the decoder small files with one window each and checks the blob, the platform calls made
// and the areas still held. Write builds a file with matching bounds for the table of texts, while
// the later tests set bounds or planned failures by hand. Two kinds of refusal are kept apart: a
// text that declares more than it holds, or that cannot be read, gives an empty optional, while an
// area that cannot be had raises CMemoryException. Either way the text area must have been given
// back.
constexpr std::int32_t kOpenAt = 10;

// A file with "<text>" at offset 10, between runs of '.'; the bounds fit it.
struct Window {
    std::string path;
    ByteRange range;
};

class DecodeSignatureBlobTest : public SeamTest {
protected:
    // The third bound is one past the '>', so the text length is that bound minus the opening
    // offset minus 2. For a text of 10 characters the '<' is at 10, the '>' at 21 and the bound is
    // 22, and 22 - 10 - 2 = 10. The last bound, 3, is the length of the default tail.
    Window Write(const std::string &text, const std::string &tail = "...") {
        const std::string content = std::string(kOpenAt, '.') + "<" + text + ">" + tail;
        const auto close = static_cast<std::int32_t>(kOpenAt + 1 + text.size());
        return {dir_.Write("signed", content), ByteRange{0, kOpenAt, close + 1, 3}};
    }
    TempDir dir_;
};

struct DecodeCase {
    const char *name;
    std::string text;
    const char *blob;  // hex of the encoded message, or nullptr for no blob
};

TEST_F(DecodeSignatureBlobTest, DecodesTheDeclaredMessageOrGivesNoBlob) {
    // After 3082 the next four characters are read twice: as a number for the length, and as hex
    // digits for the blob. In "3082 0x1AB" the field " 0x1" declares 1 byte, so 4 + 1 = 5 bytes
    // are decoded, and the blank and the 'x' each become F, giving F0 F1. A minus sign wraps in 32
    // bits: "-001" declares 2^32 - 1, and "-004" plus the 4 header bytes comes to 0; both must be
    // refused.
    const DecodeCase cases[] = {
        {"worked text", "30820003AABBCC" + std::string(10, '0'), "30820003AABBCC"},
        {"lower case", "30820003aabbcc000000", "30820003AABBCC"},
        {"non-hex characters take 15", "30820003G11G  ", "30820003F11FFF"},
        {"length field ends at a non-digit", "308201G2AB", "308201F2AB"},
        {"white space and 0x prefix", "3082 0x1AB", "3082F0F1AB"},
        {"plus sign", "3082+001AB", "3082F001AB"},
        {"no digit declares 0", "3082GGGG", "3082FFFF"},
        {"exactly the declared size", "30820001FF", "30820001FF"},
        {"empty text", "", nullptr},
        {"shorter than the length field", "3082000", nullptr},
        {"shorter than the declared message", "30820010AABB", nullptr},
        {"one character short", "30820001F", nullptr},
        {"minus sign declares near 2^32", "3082-001AABBCC", nullptr},
        {"minus sign wrapping to encoded 0", "3082-004AABBCC", nullptr},
        // The other headers give the length they encode.
        {"short form", "3003AABBCC0000", "3003AABBCC"},
        {"short form, empty body", "3000", "3000"},
        {"one length byte", "308102AABB00", "308102AABB"},
        {"one length byte, text too short", "308103AABB", nullptr},
        {"three length bytes", "3083000001AA00", "3083000001AA"},
        {"four length bytes", "308400000001AA", "308400000001AA"},
        {"four length bytes beyond any text", "3084FFFFFFFFAA", nullptr},
        {"a second byte above 84 reads as 30 82", "30850001AA", "30850001AA"},
        {"indefinite, to its end-of-contents", "30800201050000" "0000", "30800201050000"},
        {"indefinite inside indefinite", "3080A080040000000000" "00", "3080A080040000000000"},
        {"indefinite with a high tag number", "30809F81020100" "0000FF", "30809F810201000000"},
        {"indefinite without its end-of-contents", "3080020105", nullptr},
        {"indefinite item running past the text", "3080020905", nullptr},
        {"indefinite primitive item", "30800480", nullptr},
        {"indefinite with five length bytes", "308002850000000001", nullptr},
        {"indefinite nested too deep", "3080" + [] {
             // With the one in front this makes 41 indefinite headers, followed by 41
             // end-of-contents marks of four characters. The text is complete, so only its depth
             // can cause the refusal.
             std::string s;
             for (int i = 0; i < 40; ++i) s += "3080";
             return s + std::string(4 * 41, '0');
         }(), nullptr},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Window w = Write(c.text);
        CFile file;
        ASSERT_TRUE(file.Open(w.path.c_str(), CFile::modeRead));
        std::optional<SignatureBlob> blob = DecodeSignatureBlob(file, w.range);
        if (!c.blob) {
            EXPECT_FALSE(blob.has_value());
            // The text area was taken before the refusal, so a count of 0 shows that this path
            // frees it too.
            EXPECT_EQ(seam::Live(seam::Kind::ArrayBlock), 0);
            continue;
        }
        ASSERT_TRUE(blob.has_value());
        const std::string expected = c.blob;
        ASSERT_EQ(blob->encodedLength, expected.size() / 2);
        EXPECT_EQ(Hex(blob->bytes.data(), blob->encodedLength), expected);
        // Declared length + 5: one zero byte past the message.
        ASSERT_EQ(blob->bytes.size(), blob->encodedLength + 1u);
        EXPECT_EQ(blob->bytes.data()[blob->encodedLength], 0);
        EXPECT_EQ(seam::Live(seam::Kind::ArrayBlock), 1);  // the text area is gone
    }
}

TEST_F(DecodeSignatureBlobTest, WhatTheFileDoesNotSupplyReadsAsZeros) {
    // The window runs 2 bytes past the end: those characters are NULs, worth 15.
    const std::string content = std::string(kOpenAt, '.') + "<30820002FF";
    const std::string path = dir_.Write("short", content);
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    // The bounds ask for 24 - 10 - 2 = 12 characters, but the file holds only 10 after the '<'.
    // The declared 2 bytes need all 12, so the last FF comes from the two missing characters.
    const ByteRange range{0, kOpenAt, kOpenAt + 14, 0};
    std::optional<SignatureBlob> blob = DecodeSignatureBlob(file, range);
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(Hex(blob->bytes.data(), blob->encodedLength), "30820002FFFF");
}

TEST_F(DecodeSignatureBlobTest, NothingReadIsNoBlob) {
    const Window w = Write("30820001FF");
    struct Case {
        const char *name;
        ByteRange range;
        const char *failing;  // a platform operation that raises inside ReadAt
    };
    const Case cases[] = {
        {"text past the end", {0, 100, 120, 0}, nullptr},
        {"seek raises", w.range, "CFile::Seek"},
        {"read raises", w.range, "CFile::Read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        seam::ClearPlan();
        if (c.failing) seam::FailCall(c.failing, 1, seam::Outcome::Raise);
        CFile file;
        ASSERT_TRUE(file.Open(w.path.c_str(), CFile::modeRead));
        // Recording starts after Open and stops before the check, so the list holds the decoder's
        // own calls. One allocation and one free mean that the text area was returned and no blob
        // area was asked for.
        Record();
        EXPECT_FALSE(DecodeSignatureBlob(file, c.range).has_value());
        seam::SetRecorder({});
        EXPECT_EQ(Names({"ArrayAlloc", "ArrayFree"}),
                  (std::vector<std::string>{"ArrayAlloc", "ArrayFree"}));
    }
}

TEST_F(DecodeSignatureBlobTest, AreasComeAndGoInOrderAndUnservedOnesRaise) {
    const Window w = Write("30820001FF");
    {
        // This block ends the life of the blob before the cases below, which expect no live area
        // at all.
        CFile file;
        ASSERT_TRUE(file.Open(w.path.c_str(), CFile::modeRead));
        Record();
        std::optional<SignatureBlob> blob = DecodeSignatureBlob(file, w.range);
        seam::SetRecorder({});
        ASSERT_TRUE(blob.has_value());
        std::vector<std::uint64_t> sizes;
        for (const auto &e : events_)
            if (e.op == "ArrayAlloc") sizes.push_back(e.a);
        // The text has 10 characters; the blob takes the declared 1 byte plus 5.
        EXPECT_EQ(sizes, (std::vector<std::uint64_t>{10, 6}));  // text, then blob
        EXPECT_EQ(Names({"ArrayAlloc", "CFile::Read", "ArrayFree"}),
                  (std::vector<std::string>{"ArrayAlloc", "CFile::Read", "ArrayAlloc", "ArrayFree"}));
    }
    struct Case {
        const char *name;
        ByteRange range;
        unsigned failingAlloc;  // 0: none planned
    };
    // The last three rows plan no failure: their bounds give text lengths of -1, INT32_MIN and,
    // after wrapping in 32 bits, -3, and a negative length must raise just as a refused area does.
    const Case cases[] = {
        {"text area refused", w.range, 1},
        {"blob area refused", w.range, 2},
        {"negative text length", {0, kOpenAt, kOpenAt + 1, 0}, 0},
        {"most negative text length", {0, 0, INT32_MIN + 2, 0}, 0},
        {"crossed bounds wrapping", {0, INT32_MIN, INT32_MAX, 0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        seam::ClearPlan();
        if (c.failingAlloc) seam::FailCall("ArrayAlloc", c.failingAlloc, seam::Outcome::Raise);
        CFile file;
        ASSERT_TRUE(file.Open(w.path.c_str(), CFile::modeRead));
        EXPECT_THROW(DecodeSignatureBlob(file, c.range), CMemoryException);
        // When the blob area is refused the text area already exists, so the exception has to
        // release it on its way out.
        EXPECT_EQ(seam::Live(seam::Kind::ArrayBlock), 0);
    }
}

}  // namespace
}  // namespace korvane::test
