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

// "PAGE:X1,Y1,X2,Y2"; null when the text is not of that form or the box is empty.
std::optional<VisibleBox> ParseVisibleBox(const std::string &text);

// The content stream that writes `lines` into a box of width × height
// points with font /F1, sized so that every line fits.
std::string AppearanceContent(double width, double height, const std::vector<std::string> &lines);

// The stream and font objects' bodies for that content (the font is object
// `fontNumber`).
std::string AppearanceStream(double width, double height, const std::vector<std::string> &lines, int fontNumber);
std::string AppearanceFont();

}  // namespace korvane::pdf
