// A libqpdf input source over the first `limit` bytes of a file, so that an
// earlier revision of a document can be opened as the document it was then.
// Reads go to the file lazily through libqpdf's buffered file source.
#pragma once

#include <qpdf/FileInputSource.hh>
#include <qpdf/InputSource.hh>

#include <memory>
#include <string>

namespace korvane::pdf {

class FileRangeSource : public InputSource {
public:
    FileRangeSource(const std::string &path, qpdf_offset_t limit);

    qpdf_offset_t findAndSkipNextEOL() override;
    std::string const &getName() const override { return name_; }
    qpdf_offset_t tell() override { return file_.tell(); }
    void seek(qpdf_offset_t offset, int whence) override;
    void rewind() override { seek(0, SEEK_SET); }
    size_t read(char *out, size_t length) override;
    void unreadCh(char ch) override { file_.unreadCh(ch); }

private:
    FileInputSource file_;
    qpdf_offset_t limit_;
    std::string name_;
};

}  // namespace korvane::pdf
