// A whole new file that has no name until it is complete, for the tool and
// the PDF layer, which write what they make beside its final place.
#pragma once

#include <string>

namespace korvane::posix {

// Owns a file descriptor and closes it.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int fd_;
};

// An unnamed file in the folder of its final path (open with O_TMPFILE),
// which no end of the process, SIGKILL included, can leave behind; Commit
// links it under the final name. Where the file system has no unnamed files,
// a file beside the final path under a temporary name of its own, removed
// when this goes out of scope uncommitted; temporaryName() says it then, so
// that the caller can remove it on an interrupt as well.
class PendingFile {
public:
    // `hiddenTemporary`: the fallback's name starts with '.' (".OUT.korvane-XXXXXX",
    // else "OUT.korvane-XXXXXX"). Throws std::system_error with errno's code
    // when the folder cannot take a new file.
    PendingFile(const std::string &path, bool hiddenTemporary);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    int descriptor() const { return fd_.get(); }
    // The name under which another open reaches the file: "/proc/self/fd/N"
    // for an unnamed file, else its temporary name.
    const std::string &openPath() const { return openPath_; }
    // The fallback's temporary name; empty for an unnamed file.
    const std::string &temporaryName() const { return temporary_; }

    // Syncs the file, gives it its final name in place of any file that has
    // it, and syncs the folder. An unnamed file is linked under the name when
    // none has it, else under a temporary name beside it that is renamed
    // over; interrupts (SIGINT, SIGTERM, SIGHUP) wait meanwhile, so that none
    // leaves that name behind. Throws std::system_error with errno's code.
    void Commit();

private:
    std::string path_, temporary_, openPath_;
    Descriptor fd_;
    bool committed_ = false;
};

}  // namespace korvane::posix
