// What a visible signature's image may be: the JPEG frame header read, and
// what readers cannot draw refused with its reason, before anything is signed.
#include <gtest/gtest.h>

#include <string>

#include "signature_appearance.h"

namespace korvane::pdf {
namespace {

// A JPEG's first markers: start of image, the segments given, then a scan.
std::string Jpeg(const std::string &segments) { return std::string("\xFF\xD8", 2) + segments + std::string("\xFF\xDA\x00\x02", 4); }

// A frame header (SOFn) with its precision, size and component count.
std::string Frame(unsigned char marker, unsigned char bits, unsigned height, unsigned width, unsigned char components) {
    std::string body = {static_cast<char>(bits), static_cast<char>(height >> 8), static_cast<char>(height & 0xFF),
                        static_cast<char>(width >> 8), static_cast<char>(width & 0xFF), static_cast<char>(components)};
    body.append(3u * components, '\x01');
    const std::size_t length = body.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + body;
}

const std::string kAdobe = std::string("\xFF\xEE\x00\x0E", 4) + "Adobe" + std::string(7, '\0');

TEST(SignatureAppearanceTest, JpegFrameHeaderIsReadOrTheImageRefusedWithItsReason) {
    struct Case {
        const char *name;
        std::string bytes;
        const char *refusal;  // null: read
        unsigned width, height, components;
        bool inverted;
    };
    const Case cases[] = {
        {"baseline colour", Jpeg(Frame(0xC0, 8, 40, 60, 3)), nullptr, 60, 40, 3, false},
        {"progressive gray after fill bytes", Jpeg(std::string("\xFF\xFF", 2) + Frame(0xC2, 8, 7, 9, 1)), nullptr, 9, 7, 1,
         false},
        {"Adobe CMYK", Jpeg(kAdobe + Frame(0xC1, 8, 2, 3, 4)), nullptr, 3, 2, 4, true},
        {"not a JPEG", "GIF89a....", "is not a JPEG image", 0, 0, 0, false},
        {"12-bit samples", Jpeg(Frame(0xC1, 12, 4, 4, 3)), "12-bit samples", 0, 0, 0, false},
        {"arithmetic coding", Jpeg(Frame(0xC9, 8, 4, 4, 3)), "arithmetic-coded", 0, 0, 0, false},
        {"two components", Jpeg(Frame(0xC0, 8, 4, 4, 2)), "2 colour components", 0, 0, 0, false},
        {"height from a later marker", Jpeg(Frame(0xC0, 8, 0, 4, 3)), "no width or height", 0, 0, 0, false},
        {"no frame header before the scan", Jpeg(""), "no JPEG frame header", 0, 0, 0, false},
        {"a segment past the end", std::string("\xFF\xD8\xFF\xE0\x40\x00", 6), "runs past its end", 0, 0, 0, false},
        {"garbage between segments", std::string("\xFF\xD8\x00\x00\x00\x00", 6), "a JPEG marker was expected", 0, 0, 0,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const std::optional<JpegImage> image = ReadJpeg(c.bytes, &why);
        if (c.refusal) {
            EXPECT_FALSE(image);
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
            continue;
        }
        ASSERT_TRUE(image) << why;
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(image->components, c.components);
        EXPECT_EQ(image->adobeInverted, c.inverted);
        EXPECT_EQ(image->bytes, c.bytes) << "the bytes go into the document unchanged";
        const std::string object = ImageObject(*image);
        EXPECT_NE(object.find("/Filter /DCTDecode /Length " + std::to_string(c.bytes.size())), std::string::npos);
        EXPECT_EQ(object.find("/Decode") != std::string::npos, c.inverted);
    }
}

// The image keeps its proportions, at most as high as the box and half as
// wide, and the text starts to its right.
TEST(SignatureAppearanceTest, ImageTakesTheBoxsLeftAndTheTextMovesBesideIt) {
    const std::string tall = AppearanceContent(200, 50, {"Signed"}, 0.5);
    EXPECT_NE(tall.find("q 23.00 0 0 46.00 2 2.00 cm /Im1 Do Q"), std::string::npos) << tall;
    const std::string wide = AppearanceContent(200, 50, {"Signed"}, 10.0);
    EXPECT_NE(wide.find("q 96.00 0 0 9.60 2 20.20 cm /Im1 Do Q"), std::string::npos) << wide;
    EXPECT_EQ(AppearanceContent(200, 50, {"Signed"}).find("/Im1"), std::string::npos);
}

}  // namespace
}  // namespace korvane::pdf
