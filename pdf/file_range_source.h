// A libqpdf input source over the first `limit` bytes of a file, so that an
// earlier revision of a document can be opened as the document it was then.
// It keeps its own position and reads the file through a buffer with pread:
// libqpdf seeks and tells many times per object, and each of those is a
// system call on a stdio stream. Beside it, the opening of such a prefix and
// the probe for the header.
#pragma once

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane::pdf {

// Closes a file descriptor it owns.
class OwnedDescriptor {
public:
    explicit OwnedDescriptor(int fd) : fd_(fd) {}
    OwnedDescriptor(const OwnedDescriptor &) = delete;
    OwnedDescriptor &operator=(const OwnedDescriptor &) = delete;
    ~OwnedDescriptor();
    int get() const { return fd_; }

private:
    int fd_;
};

class FileRangeSource : public InputSource {
public:
    // QPDFSystemError when the file cannot be opened.
    FileRangeSource(const std::string &path, qpdf_offset_t limit);

    qpdf_offset_t findAndSkipNextEOL() override;
    std::string const &getName() const override { return name_; }
    qpdf_offset_t tell() override { return position_; }
    void seek(qpdf_offset_t offset, int whence) override;
    void rewind() override { seek(0, SEEK_SET); }
    size_t read(char *out, size_t length) override;
    void unreadCh(char ch) override;
    // Moves the end of the range (for a later, longer revision).
    void SetLimit(qpdf_offset_t limit) { limit_ = limit; }

private:
    // Reads [at, at + length) of the file, fewer bytes only at its end.
    size_t ReadAt(qpdf_offset_t at, char *out, size_t length);

    std::string name_;
    OwnedDescriptor file_;
    qpdf_offset_t limit_;
    qpdf_offset_t position_ = 0;
    std::vector<char> buffer_;
    qpdf_offset_t bufferStart_ = 0;  // the file offset of buffer_[0]
    size_t buffered_ = 0;            // bytes of buffer_ that hold the file's
};

// Readers accept the "%PDF-" header anywhere in the first 1024 bytes: where
// it starts; -1 when there is none.
std::int64_t HeaderOffset(const std::string &path);

// Opens the first `limit` bytes of a file as a document of its own; PdfError
// saying why when libqpdf cannot (a password, no header, damage).
std::unique_ptr<QPDF> OpenPrefix(const std::string &path, std::int64_t limit);

}  // namespace korvane::pdf
