/*
 * Serves the first bytes of a file to libqpdf as if they were the whole file, and opens such a
 * prefix as a document. Seeks only move a number; `read` turns it into file access, through the
 * buffer for small reads and directly for large ones. The limit is applied in `read`, not in the
 * buffer, which may hold bytes beyond it. OpenPrefix puts this source under a QPDF and turns its
 * failures into a PdfError that states the cause.
 */
#include "file_range_source.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFSystemError.hh>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <unistd.h>

#include "pdf_error.h"

namespace korvane::pdf {
namespace {

bool IsEol(char c) { return c == '\r' || c == '\n'; }

// Large enough for most objects and sections; larger reads go straight to the caller.
constexpr size_t kBufferSize = 32 * 1024;

int OpenForReading(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw QPDFSystemError("open " + path, errno);
    return fd;
}

}  // namespace

OwnedDescriptor::~OwnedDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileRangeSource::FileRangeSource(const std::string &path, qpdf_offset_t limit)
    : name_(path), file_(OpenForReading(path)), limit_(limit) {}

// The offset may come from the file (a stream's /Length): the sum is
// checked before it is made.
void FileRangeSource::seek(qpdf_offset_t offset, int whence) {
    const qpdf_offset_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? limit_ : 0;
    // Only a positive offset can overflow, since the position is never negative. Subtracting from
    // the maximum keeps the test itself from overflowing.
    if (offset > 0 && base > std::numeric_limits<qpdf_offset_t>::max() - offset)
        throw std::runtime_error(name_ + ": seek past any offset a file can have");
    const qpdf_offset_t at = base + offset;
    if (at < 0) throw std::runtime_error(name_ + ": seek before the start of the file");
    // A position beyond the limit is accepted here; `read` then returns 0.
    position_ = at;
}

void FileRangeSource::unreadCh(char) {
    // The character passed in is not needed: the file still holds it, so stepping back one byte is
    // enough.
    if (position_ > 0) --position_;
}

size_t FileRangeSource::ReadAt(qpdf_offset_t at, char *out, size_t length) {
    size_t done = 0;
    while (done < length) {
        // pread may return fewer bytes than asked, so the loop continues until the request is
        // filled or it returns 0 at the file's end. It takes its offset as an argument and leaves
        // the descriptor's own untouched.
        const ssize_t got = ::pread(file_.get(), out + done, length - done, static_cast<off_t>(at) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw QPDFSystemError("read " + name_ + " at offset " + std::to_string(at), errno);
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

size_t FileRangeSource::read(char *out, size_t length) {
    // `last_offset` belongs to InputSource and records where the latest read began, so it is set
    // even when the read returns nothing.
    last_offset = position_;
    if (position_ >= limit_) return 0;
    // With limit 100 and position 90, a request for 50 bytes becomes 10. Everything below relies
    // on this cut to stay inside the range.
    length = std::min(length, static_cast<size_t>(limit_ - position_));
    size_t done = 0;
    while (done < length) {
        if (position_ >= bufferStart_ && position_ < bufferStart_ + static_cast<qpdf_offset_t>(buffered_)) {
            const size_t from = static_cast<size_t>(position_ - bufferStart_);
            const size_t take = std::min(length - done, buffered_ - from);
            std::memcpy(out + done, buffer_.data() + from, take);
            done += take;
            position_ += static_cast<qpdf_offset_t>(take);
            continue;
        }
        // The buffer is left as it was, and still matches `bufferStart_`. No second pass is
        // needed, because ReadAt comes back short only at the end of the file.
        if (length - done >= kBufferSize) {
            const size_t got = ReadAt(position_, out + done, length - done);
            done += got;
            position_ += static_cast<qpdf_offset_t>(got);
            break;
        }
        buffer_.resize(kBufferSize);
        bufferStart_ = position_;
        // Fills the whole buffer even past `limit_`, so SetLimit can move the end without
        // discarding it. The next pass copies from it; 0 bytes means the file is shorter than the
        // limit.
        buffered_ = ReadAt(position_, buffer_.data(), kBufferSize);
        if (buffered_ == 0) break;
    }
    return done;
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
        // The chunk was read past the line end, so the source goes back to it and steps over the
        // end-of-line characters singly. For "ab\r\ncd" read from 0, the result is 2 and the
        // position ends at 4.
        seek(result, SEEK_SET);
        char c = 0;
        while (read(&c, 1) == 1) {
            if (!IsEol(c)) {
                seek(-1, SEEK_CUR);
                break;
            }
        }
        return result;
    }
}

std::int64_t HeaderOffset(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Cut to what was read, so a short file is searched only over its own bytes; one that cannot
    // be opened gives -1.
    head.resize(static_cast<std::size_t>(in.gcount()));
    const std::size_t at = head.find("%PDF-");
    return at == std::string::npos ? -1 : static_cast<std::int64_t>(at);
}

std::unique_ptr<QPDF> OpenPrefix(const std::string &path, std::int64_t limit) {
    auto qpdf = std::make_unique<QPDF>();
    qpdf->setSuppressWarnings(true);
    // With recovery on, libqpdf would rebuild a broken cross-reference table by scanning for
    // objects, and a damaged prefix could open with guessed contents.
    qpdf->setAttemptRecovery(false);
    try {
        qpdf->processInputSource(std::make_shared<FileRangeSource>(path, limit));
    } catch (const QPDFExc &e) {
        // QPDFExc is itself a std::exception, so its handler has to come first. The password is
        // tested before the header, and damage is what remains.
        if (e.getErrorCode() == qpdf_e_password)
            throw PdfError(path + " is encrypted with a password: decrypt it first (for example with qpdf --decrypt)");
        if (HeaderOffset(path) < 0)
            throw PdfError(path + " is not a PDF (it has no %PDF- header; libqpdf: " + e.what() + ")");
        throw PdfError(std::string(e.what()) + " (the file is damaged: repair it first, for example with qpdf)");
    } catch (const std::exception &e) {
        throw PdfError(path + ": " + e.what() + " (the file is damaged)");
    }
    return qpdf;
}

}  // namespace korvane::pdf
