// What a visible signature shows: a box on a page with a few lines of text
// (who signed, when, why, where) in a standard font, as a form XObject that
// every reader can draw without fonts of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace korvane::pdf {

struct VisibleBox {
    std::size_t page = 1;  // 1-based
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // in points, the page's own coordinates
};

// A baseline or progressive JPEG as a reader's DCT filter takes it: what its
// frame header says, and its bytes, which go into the document unchanged.
struct JpegImage {
    unsigned width = 0, height = 0;
    unsigned components = 0;  // 1 gray, 3 colour, 4 CMYK
    bool adobeInverted = false;  // CMYK as Adobe writes it, with inverted values
    std::string bytes;
};

// The image in `bytes`; null, with *why saying what is wrong, when they are
// not a JPEG a reader draws (8 bits, 1, 3 or 4 components, Huffman-coded).
std::optional<JpegImage> ReadJpeg(std::string bytes, std::string *why);

// "PAGE:X1,Y1,X2,Y2"; null when the text is not of that form or the box is empty.
std::optional<VisibleBox> ParseVisibleBox(const std::string &text);

// The content stream that writes `lines` into a box of width × height
// points with font /F1, sized so that every line fits; with an image of
// `imageAspect` (width / height), image /Im1 at the box's left, as high as
// the box (and at most half its width), and the text beside it.
std::string AppearanceContent(double width, double height, const std::vector<std::string> &lines,
                              std::optional<double> imageAspect = std::nullopt);

// The stream and font objects' bodies for that content (the font is object
// `fontNumber`, the image, when there is one, object `imageNumber`).
std::string AppearanceStream(double width, double height, const std::vector<std::string> &lines, int fontNumber,
                             const JpegImage *image = nullptr, int imageNumber = 0);
std::string AppearanceFont();
// The image XObject's body.
std::string ImageObject(const JpegImage &image);

}  // namespace korvane::pdf
