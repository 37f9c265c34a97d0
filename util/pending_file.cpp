// A new file that gets its name once complete: see pending_file.h.
#include "pending_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace korvane::posix {
namespace {

std::system_error Error(int error) { return std::system_error(error, std::generic_category()); }

std::string Folder(const std::string &path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TemporaryBeside(const std::string &path, bool hidden) {
    return hidden ? Folder(path) + "/." + BaseName(path) + ".korvane-" : path + ".korvane-";
}

// Interrupts wait while this lives, and arrive when it goes.
class InterruptsHeld {
public:
    InterruptsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    InterruptsHeld(const InterruptsHeld &) = delete;
    InterruptsHeld &operator=(const InterruptsHeld &) = delete;

private:
    sigset_t before_;
};

}  // namespace

Descriptor::~Descriptor() { Reset(); }

void Descriptor::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

PendingFile::PendingFile(const std::string &path, bool hiddenTemporary) : path_(path) {
    fd_.Reset(::open(Folder(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd_.get() >= 0) {
        // Reached, and later linked, through /proc; without it, a named file.
        openPath_ = "/proc/self/fd/" + std::to_string(fd_.get());
        if (::access(openPath_.c_str(), F_OK) == 0) return;
        fd_.Reset();
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        throw Error(errno);
    }
    std::string name = TemporaryBeside(path, hiddenTemporary) + "XXXXXX";
    fd_.Reset(::mkostemp(name.data(), O_CLOEXEC));
    if (fd_.get() < 0) throw Error(errno);
    temporary_ = openPath_ = name;
}

PendingFile::~PendingFile() {
    fd_.Reset();
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void PendingFile::Commit() {
    if (::fsync(fd_.get()) != 0) throw Error(errno);
    {
        const InterruptsHeld held;
        if (!temporary_.empty()) {
            if (::rename(temporary_.c_str(), path_.c_str()) != 0) throw Error(errno);
        } else {
            auto link = [this](const std::string &name) {
                return ::linkat(AT_FDCWD, openPath_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
            };
            if (!link(path_)) {
                if (errno != EEXIST) throw Error(errno);
                // A name of this process's own: a stale one, left by a process
                // that had the same id, is passed over.
                const std::string prefix = TemporaryBeside(path_, true) + std::to_string(::getpid()) + "-";
                std::string name;
                for (int attempt = 0; name.empty(); ++attempt) {
                    if (link(prefix + std::to_string(attempt))) name = prefix + std::to_string(attempt);
                    else if (errno != EEXIST || attempt == 99) throw Error(errno);
                }
                if (::rename(name.c_str(), path_.c_str()) != 0) {
                    const int error = errno;
                    ::unlink(name.c_str());
                    throw Error(error);
                }
            }
        }
        committed_ = true;
    }
    fd_.Reset();
    // The new name to the disk as well. The file is complete and in place by
    // now, so a folder that cannot be synced is no failure.
    const Descriptor folder(::open(Folder(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
}

}  // namespace korvane::posix
