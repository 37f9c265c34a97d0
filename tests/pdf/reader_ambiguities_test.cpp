// A dictionary that names a key twice is found however the object is
// written: plainly (read from its bytes) or with what only libqpdf's
// tokens read (escapes in names, comments, hex strings, other spaces).
#include <gtest/gtest.h>

#include <qpdf/BufferInputSource.hh>

#include <memory>
#include <string>

#include "reader_ambiguities.h"

namespace korvane::pdf {
namespace {

struct KeysCase {
    const char *name;
    const char *object;  // after "7 0 obj "
    bool twice;
};

class KeysTwiceTest : public ::testing::TestWithParam<KeysCase> {};

TEST_P(KeysTwiceTest, ObjectAndObjectStreamAnswerAlike) {
    const KeysCase &c = GetParam();
    const std::string written = std::string("%junk\n7 0 obj ") + c.object + "\nendobj\n";
    const auto source = std::make_shared<BufferInputSource>("object", written);
    EXPECT_EQ(ObjectNamesKeyTwice(source, 6), c.twice) << c.object;
    // The same value as the second object of an object stream, after one with other keys.
    const std::string objects = std::string("<< /A 1 /B 2 >> ") + c.object;
    EXPECT_EQ(ObjectStreamNamesKeyTwice("5 0 6 16 " + objects, 9), c.twice) << c.object;
}

INSTANTIATE_TEST_SUITE_P(
    Written, KeysTwiceTest,
    ::testing::Values(
        KeysCase{"distinct", "<< /Type /Page /Annots [1 0 R 2 0 R] /Rect [0 0 1.5 -.5] >>", false},
        KeysCase{"repeated", "<< /A 1 /B 2 /A 3 >>", true},
        KeysCase{"repeated_in_an_array", "<< /A [1 0 R << /K (x) /K 2 >>] >>", true},
        KeysCase{"repeated_after_a_reference", "<< /A 1 0 R /A 2 >>", true},
        KeysCase{"two_integers_then_a_name", "<< /A 1 2 /A 3 >>", false},
        KeysCase{"key_inside_a_string", "<< /A (x\\) /A 2) /B ((/B)) >>", false},
        KeysCase{"key_after_a_string", "<< /A (x\\\\) /A 2 >>", true},
        KeysCase{"escaped_name", "<< /A#42 1 /AB 2 >>", true},
        KeysCase{"escaped_names_distinct", "<< /A#42 1 /AC 2 >>", false},
        KeysCase{"commented_key", "<< /A 1 %/A 2\n/B 3 >>", false},
        KeysCase{"after_a_hex_string", "<< /A <41> /A 2 >>", true},
        KeysCase{"tab_spaced", "<<\t/A 1\t/A 2 >>", true},
        KeysCase{"no_spaces", "<</A 1/B[1 0 R]/A(x)>>", true},
        KeysCase{"words_and_booleans", "<< /A true /B null /C /A >>", false}),
    [](const ::testing::TestParamInfo<KeysCase> &c) { return std::string(c.param.name); });

// Values longer than one read of the source: the key after them is found
// however the reads cut them.
TEST(KeysTwice, FoundAfterValuesLongerThanOneRead) {
    struct Case {
        std::string object;
        bool twice;
    };
    const std::string text(150000, 'x'), hex(300001, 'A');
    const Case cases[] = {
        {"<< /A (" + text + ") /A 2 >>", true},
        {"<< /A <" + hex + "> /B [1 0 R] /B 2 >>", true},
        {"<< /" + text + " 1 /A 2 /" + text + " 3 >>", true},
        {"<< /A (" + text + ") /B <" + hex + "> >>", false},
    };
    for (const Case &c : cases) {
        const std::string written = "%junk\n7 0 obj " + c.object + "\nendobj\n";
        const auto source = std::make_shared<BufferInputSource>("object", written);
        EXPECT_EQ(ObjectNamesKeyTwice(source, 6), c.twice) << c.object.substr(0, 20);
        const ObjectReading reading = ReadObjectWithin(source, 6, static_cast<std::int64_t>(written.size()));
        EXPECT_EQ(reading.keyTwice, c.twice) << c.object.substr(0, 20);
        EXPECT_FALSE(reading.unended) << c.object.substr(0, 20);
    }
}

struct ExtentCase {
    const char *name;
    const char *object;  // after "7 0 obj ", the next object written right after it
    bool keyTwice, unended;
};

class ExtentTest : public ::testing::TestWithParam<ExtentCase> {};

// Read within its extent, an object that reaches the next one is unended
// however the bytes after it would close it.
TEST_P(ExtentTest, ObjectReadWithinItsExtent) {
    const ExtentCase &c = GetParam();
    const std::string object = std::string("7 0 obj ") + c.object;
    const std::string next = "8 0 obj\n<< /A 1 /A 2 >> ) ] >>\nendobj\n";
    const auto source = std::make_shared<BufferInputSource>("objects", "%junk\n" + object + next);
    const std::int64_t end = static_cast<std::int64_t>(6 + object.size());
    const ObjectReading reading = ReadObjectWithin(source, 6, end);
    EXPECT_EQ(reading.keyTwice, c.keyTwice) << c.object;
    EXPECT_EQ(reading.unended, c.unended) << c.object;
    EXPECT_LE(source->tell(), end) << c.object;
}

INSTANTIATE_TEST_SUITE_P(
    Written, ExtentTest,
    ::testing::Values(ExtentCase{"ended", "<< /A (x) /B [1 0 R] >>\nendobj\n", false, false},
                      ExtentCase{"ended_stream", "<< /Length 3 >>\nstream\nabc\nendstream\nendobj\n", false, false},
                      ExtentCase{"open_string", "(abc\nendobj\n", false, true},
                      ExtentCase{"open_string_escaped_close", "(abc\\)\nendobj\n", false, true},
                      ExtentCase{"open_array", "<< /A [1 2 3\nendobj\n", false, true},
                      ExtentCase{"open_dictionary", "<< /A 1 /B\n", false, true},
                      ExtentCase{"open_hex_string", "<< /A <4142\n", false, true},
                      ExtentCase{"key_twice_before_the_end", "<< /A 1 /A (x\n", true, false}),
    [](const ::testing::TestParamInfo<ExtentCase> &c) { return std::string(c.param.name); });

}  // namespace
}  // namespace korvane::pdf
