/*
 * Presents the first limit_ bytes of a file to libqpdf as though the file ended there. The
 * position stays with the wrapped file source; this layer measures SEEK_END from the limit and
 * cuts reads short at it.
 */
#include "file_range_source.h"

#include <algorithm>
#include <stdexcept>

namespace korvane::pdf {
namespace {

bool IsEol(char c) { return c == '\r' || c == '\n'; }

}  // namespace

FileRangeSource::FileRangeSource(const std::string &path, qpdf_offset_t limit)
    : file_(path.c_str()), limit_(limit), name_(path) {}

void FileRangeSource::seek(qpdf_offset_t offset, int whence) {
    qpdf_offset_t at = offset;
    if (whence == SEEK_CUR) at += tell();
    else if (whence == SEEK_END) at += limit_;
    if (at < 0) throw std::runtime_error(name_ + ": seek before the start of the file");
    file_.seek(at, SEEK_SET);
}

size_t FileRangeSource::read(char *out, size_t length) {
    const qpdf_offset_t at = tell();
    // libqpdf asks this object, not the wrapped source, where the last read began, so the offset
    // has to be recorded here.
    last_offset = at;
    if (at >= limit_) return 0;
    const auto room = static_cast<size_t>(limit_ - at);
    return file_.read(out, std::min(length, room));
}

// Leaves the source after the end-of-line characters that follow and returns
// where they began (the end of the range when there are none).
qpdf_offset_t FileRangeSource::findAndSkipNextEOL() {
    char chunk[4096];
    for (;;) {
        const qpdf_offset_t start = tell();
        const size_t got = read(chunk, sizeof chunk);
        if (got == 0) return tell();
        const char *eol = std::find_if(chunk, chunk + got, IsEol);
        if (eol == chunk + got) continue;
        const qpdf_offset_t result = start + (eol - chunk);
        seek(result, SEEK_SET);
        char c = 0;
        // Takes the whole run of line ends, so CR LF or blank lines count as one; the first other
        // character is handed back by the seek.
        while (read(&c, 1) == 1) {
            if (!IsEol(c)) {
                seek(-1, SEEK_CUR);
                break;
            }
        }
        return result;
    }
}

}  // namespace korvane::pdf
