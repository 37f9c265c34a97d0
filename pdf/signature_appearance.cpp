/*
 * Builds PDF syntax as plain strings for what a visible signature shows, and checks the JPEG and
 * the box text it is made from. ReadJpeg's result is used twice: AppearanceStream takes the aspect
 * ratio from it, and ImageObject puts its bytes into an object. AppearanceContent draws with the
 * names /F1 and /Im1, which AppearanceStream must list under the same names in its resources. The
 * functions share no state; the object numbers that tie the results together come from the caller.
 */
#include "signature_appearance.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace korvane::pdf {
namespace {

// A text as a PDF literal string in the font's WinAnsi encoding: Latin-1
// characters as themselves, anything else as '?'.
std::string Literal(const std::string &utf8) {
    std::string out = "(";
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        unsigned code = '?';
        std::size_t length = 1;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            // Two-byte UTF-8: é is C3 A9, so 3 << 6 | 0x29 gives 0xE9, its Latin-1 code.
            code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            length = 2;
            if (code > 0xFF) code = '?';
        } else {
            // Skips the whole sequence, so a three-byte character gives one '?' rather than three;
            // a stray byte counts as one.
            length = (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        }
        i += length;
        if (code < 0x20) code = ' ';
        if (code == '(' || code == ')' || code == '\\') out += '\\';
        out += static_cast<char>(code);
    }
    return out + ")";
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

std::optional<JpegImage> ReadJpeg(std::string bytes, std::string *why) {
    auto refuse = [why](const std::string &text) -> std::optional<JpegImage> {
        if (why) *why = text;
        return std::nullopt;
    };
    auto byte = [&bytes](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return refuse("is not a JPEG image (no start-of-image marker)");
    JpegImage image;
    bool framed = false;
    // Markers with a length follow one another up to the scan; Adobe's
    // APP14 segment says whether four components are inverted CMYK.
    for (std::size_t at = 2; at + 4 <= bytes.size() && !framed;) {
        if (byte(at) != 0xFF) return refuse("is damaged: a JPEG marker was expected at byte " + std::to_string(at));
        const unsigned marker = byte(at + 1);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // Big-endian, and it counts its own two bytes but not the marker's two: a segment at 2
        // with length 16 ends at 20.
        const std::size_t length = (std::size_t{byte(at + 2)} << 8) | byte(at + 3);
        if (length < 2 || at + 2 + length > bytes.size()) return refuse("is damaged: a JPEG segment runs past its end");
        const std::size_t body = at + 4;
        if (marker == 0xEE && length >= 14 && bytes.compare(body, 5, "Adobe") == 0) image.adobeInverted = true;
        // C4, C8 and CC lie in the range but start no frame: they are Huffman tables, a reserved
        // code and arithmetic-coding conditions.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (marker > 0xC2) return refuse("is a lossless, hierarchical or arithmetic-coded JPEG, which readers do not draw");
            // Two length bytes, one for precision, two each for height and width, and one for the
            // component count make 8.
            if (length < 8) return refuse("is damaged: its frame header is too short");
            if (byte(body) != 8) return refuse("has " + std::to_string(byte(body)) + "-bit samples; readers draw 8-bit JPEGs");
            image.height = (unsigned{byte(body + 1)} << 8) | byte(body + 2);
            image.width = (unsigned{byte(body + 3)} << 8) | byte(body + 4);
            image.components = byte(body + 5);
            framed = true;
        }
        if (marker == 0xDA) break;  // the scan starts before any frame header
        at += 2 + length;
    }
    if (!framed) return refuse("is damaged: it has no JPEG frame header");
    // AppearanceStream divides by the height, so zero must not get through.
    if (image.width == 0 || image.height == 0) return refuse("gives no width or height in its frame header");
    if (image.components != 1 && image.components != 3 && image.components != 4)
        return refuse("has " + std::to_string(image.components) + " colour components; 1, 3 or 4 are drawn");
    image.bytes = std::move(bytes);
    return image;
}

std::optional<VisibleBox> ParseVisibleBox(const std::string &text) {
    VisibleBox box;
    char *end = nullptr;
    const unsigned long page = std::strtoul(text.c_str(), &end, 10);
    // A page of -1 wraps round to a huge number in strtoul and fails the upper limit; page 0 is
    // refused because pages count from 1.
    if (end == text.c_str() || *end != ':' || page == 0 || page > 1000000) return std::nullopt;
    box.page = page;
    double *corners[] = {&box.x1, &box.y1, &box.x2, &box.y2};
    const char *at = end + 1;
    for (int i = 0; i < 4; ++i) {
        *corners[i] = std::strtod(at, &end);
        if (end == at || (i < 3 && *end != ',') || (i == 3 && *end != '\0')) return std::nullopt;
        at = end + 1;
    }
    if (box.x2 < box.x1) std::swap(box.x1, box.x2);
    if (box.y2 < box.y1) std::swap(box.y1, box.y2);
    if (box.x2 - box.x1 < 1 || box.y2 - box.y1 < 1 || box.x2 - box.x1 > 14400 || box.y2 - box.y1 > 14400)
        return std::nullopt;
    return box;
}

std::string AppearanceContent(double width, double height, const std::vector<std::string> &lines,
                              std::optional<double> imageAspect) {
    // The image's place at the left, the text's box beside it.
    std::string picture;
    double left = 0;
    if (imageAspect && *imageAspect > 0) {
        double imageHeight = height - 4;
        double imageWidth = imageHeight * *imageAspect;
        // A wide image is held to half the box less 4 points: in a 200 × 60 box, aspect 3 would
        // give 168 × 56, so it becomes 96 × 32 and the text's part starts at 100.
        if (imageWidth > width / 2 - 4) {
            imageWidth = width / 2 - 4;
            imageHeight = imageWidth / *imageAspect;
        }
        picture = "q " + Number(imageWidth) + " 0 0 " + Number(imageHeight) + " 2 " +
                  Number((height - imageHeight) / 2) + " cm /Im1 Do Q\n";
        left = imageWidth + 4;
        width -= left;
    }
    // Starts at 1 so that the division below stays defined with no lines or only empty ones. Bytes
    // are counted, so accented text is taken as longer than it is.
    std::size_t longest = 1;
    for (const std::string &line : lines) longest = std::max(longest, line.size());
    // Helvetica's characters average about half an em: a size that fits the
    // longest line and every line's height, between 3 and 12 points.
    const double byHeight = height / (static_cast<double>(lines.size()) * 1.25 + 0.6);
    const double byWidth = (width - 4) / (0.55 * static_cast<double>(longest));
    // Three lines in 200 × 60 points, the longest of 30 bytes, give 13.79 by height and 11.88 by
    // width, so 11.88 is used.
    const double size = std::clamp(std::min(byHeight, byWidth), 3.0, 12.0);
    // left + width is the full box width again, so the frame goes round image and text; the 0.25
    // inset keeps its 0.5 stroke inside the box.
    std::string content = "q\n0.5 w 0.2 0.2 0.6 RG 0.25 0.25 " + Number(left + width - 0.5) + " " +
                          Number(height - 0.5) + " re S\n" + picture + "BT\n0 0 0 rg\n/F1 " + Number(size) + " Tf\n" +
                          Number(size * 1.25) + " TL\n" + Number(left + 2 + size * 0.2) + " " +
                          Number(height - size * 1.1) + " Td\n";
    for (std::size_t i = 0; i < lines.size(); ++i) content += (i ? "T* " : "") + Literal(lines[i]) + " Tj\n";
    return content + "ET\nQ";
}

std::string AppearanceStream(double width, double height, const std::vector<std::string> &lines, int fontNumber,
                             const JpegImage *image, int imageNumber) {
    const std::optional<double> aspect =
        image ? std::optional<double>(static_cast<double>(image->width) / image->height) : std::nullopt;
    const std::string content = AppearanceContent(width, height, lines, aspect);
    const std::string xobjects = image ? " /XObject << /Im1 " + std::to_string(imageNumber) + " 0 R >>" : "";
    // /Length counts the content alone, not the line ends next to the stream keywords.
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 " + Number(width) + " " + Number(height) +
           "] /Resources << /Font << /F1 " + std::to_string(fontNumber) + " 0 R >>" + xobjects + " >> /Length " +
           std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

std::string ImageObject(const JpegImage &image) {
    const char *space = image.components == 1 ? "/DeviceGray" : image.components == 3 ? "/DeviceRGB" : "/DeviceCMYK";
    // Reverses each of the four components, which a reader would otherwise show as a negative.
    const std::string decode = image.components == 4 && image.adobeInverted ? " /Decode [1 0 1 0 1 0 1 0]" : "";
    return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
           std::to_string(image.height) + " /ColorSpace " + space + " /BitsPerComponent 8" + decode +
           " /Filter /DCTDecode /Length " + std::to_string(image.bytes.size()) + " >>\nstream\n" + image.bytes +
           "\nendstream";
}

std::string AppearanceFont() {
    // One of PDF's standard fonts, so no font file is embedded; the encoding goes with the codes
    // Literal writes.
    return "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
}

}  // namespace korvane::pdf
