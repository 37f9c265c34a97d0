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
            code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            length = 2;
            if (code > 0xFF) code = '?';
        } else {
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

std::optional<VisibleBox> ParseVisibleBox(const std::string &text) {
    VisibleBox box;
    char *end = nullptr;
    const unsigned long page = std::strtoul(text.c_str(), &end, 10);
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

std::string AppearanceContent(double width, double height, const std::vector<std::string> &lines) {
    std::size_t longest = 1;
    for (const std::string &line : lines) longest = std::max(longest, line.size());
    // Helvetica's characters average about half an em: a size that fits the
    // longest line and every line's height, between 3 and 12 points.
    const double byHeight = height / (static_cast<double>(lines.size()) * 1.25 + 0.6);
    const double byWidth = (width - 4) / (0.55 * static_cast<double>(longest));
    const double size = std::clamp(std::min(byHeight, byWidth), 3.0, 12.0);
    std::string content = "q\n0.5 w 0.2 0.2 0.6 RG 0.25 0.25 " + Number(width - 0.5) + " " + Number(height - 0.5) +
                          " re S\nBT\n0 0 0 rg\n/F1 " + Number(size) + " Tf\n" + Number(size * 1.25) + " TL\n" +
                          Number(2 + size * 0.2) + " " + Number(height - size * 1.1) + " Td\n";
    for (std::size_t i = 0; i < lines.size(); ++i) content += (i ? "T* " : "") + Literal(lines[i]) + " Tj\n";
    return content + "ET\nQ";
}

std::string AppearanceStream(double width, double height, const std::vector<std::string> &lines, int fontNumber) {
    const std::string content = AppearanceContent(width, height, lines);
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 " + Number(width) + " " + Number(height) +
           "] /Resources << /Font << /F1 " + std::to_string(fontNumber) + " 0 R >> >> /Length " +
           std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

std::string AppearanceFont() {
    return "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
}

}  // namespace korvane::pdf
