// The tool's operating-system calls on Linux.
#include <fcntl.h>
#include <signal.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "korvane.h"
#include "os.h"
#include "pending_file.h"

namespace korvane::cli::os {
namespace {

// The caller passes the error number explicitly, so the message does not depend on what later
// calls do to errno.
std::runtime_error SystemError(const std::string &what, int error) {
    return std::runtime_error(what + ": " + std::strerror(error));
}

using posix::Descriptor;

// An empty TMPDIR counts as unset, because a name joined to it would otherwise land in the root
// folder.
std::string TemporaryFolder() {
    const char *configured = std::getenv("TMPDIR");
    return configured && *configured ? configured : "/tmp";
}

// Writes at the descriptor's current position, so successive calls append to each other. A short
// write continues with the rest, and an interrupted one is repeated.
void WriteAll(int fd, const char *data, std::size_t size) {
    while (size) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // A write that reports zero bytes sets no errno, so it becomes EIO; carrying on instead
        // could loop forever.
        if (n <= 0) throw SystemError("cannot write", n < 0 ? errno : EIO);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

namespace {
int resultsFd = STDOUT_FILENO;  // the real standard output, once set aside
}  // namespace

// For standard output this asks about resultsFd, since after SetStandardOutputAside descriptor 1
// may lead to /dev/null and would never look like a terminal.
bool IsTerminal(Stream stream) {
    const int fd = stream == Stream::kStdin ? STDIN_FILENO : stream == Stream::kStdout ? resultsFd : STDERR_FILENO;
    return ::isatty(fd) == 1;
}

std::FILE *SetStandardOutputAside() {
    // Flushed first, so that text already buffered goes to the real output and not to /dev/null
    // after the switch.
    std::fflush(stdout);
    // The lowest number allowed is 3, which keeps the copy off the three standard descriptors even
    // if one of them is closed. Close-on-exec keeps it from programs started later.
    const int results = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    std::FILE *stream = results >= 0 ? ::fdopen(results, "w") : nullptr;
    if (!stream) return stdout;
    resultsFd = results;
    // From here on, whatever is printed through descriptor 1 is dropped, and only the returned
    // stream reaches the real output. If /dev/null cannot be opened, descriptor 1 stays as it was.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    return stream;
}

// Gives an empty string when the link cannot be read, so callers must check for that.
std::string ExecutablePath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}

namespace {

// What an interrupt undoes before the process stops as it would have: the
// files registered, and the terminal's modes while a prompt has echo off.
// Slots are filled before the handler may see them and only flagged after.
constexpr int kInterruptSlots = 8;
char interruptPaths[kInterruptSlots][4096];
// A path in interruptPaths counts only while its flag here is set. The handler cannot take
// interruptMutex, so it relies on these flags alone; sig_atomic_t lets it read each one whole.
volatile std::sig_atomic_t interruptArmed[kInterruptSlots];
volatile std::sig_atomic_t interruptFolder[kInterruptSlots];
// A static buffer, because a signal handler may not allocate. The alignment suits the 64-bit
// fields at the start of each directory record.
alignas(8) char interruptEntries[4096];
termios interruptTerminal;
volatile std::sig_atomic_t interruptTerminalSaved = 0;
std::mutex interruptMutex;

// A folder's own files, then the folder, with calls a signal handler may make.
void RemoveFolderNow(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        long n;
        while ((n = ::syscall(SYS_getdents64, fd, interruptEntries, sizeof interruptEntries)) > 0)
            for (long at = 0; at < n;) {
                // struct linux_dirent64: inode, offset, record length, type, name
                unsigned short length;
                // The 8-byte inode and 8-byte offset put the record length at byte 16; its two
                // bytes and the one-byte type put the name at 19.
                std::memcpy(&length, interruptEntries + at + 16, sizeof length);
                const char *name = interruptEntries + at + 19;
                // With flag 0, unlinkat removes no directories. A subfolder would therefore stay,
                // and the final rmdir would fail without a word.
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) ::unlinkat(fd, name, 0);
                at += length;
            }
        ::close(fd);
    }
    ::rmdir(path);
}

// The signal stays blocked while its own handler runs, so the raised one is delivered on return,
// by then with the default action. The parent process thus sees a death by that signal and not an
// ordinary exit.
extern "C" void UndoAndStop(int signal) {
    // The latest first: a folder's files before the folder.
    for (int i = kInterruptSlots - 1; i >= 0; --i)
        if (interruptArmed[i]) {
            if (interruptFolder[i]) RemoveFolderNow(interruptPaths[i]);
            else ::unlink(interruptPaths[i]);
        }
    if (interruptTerminalSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &interruptTerminal);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Once, under interruptMutex; a signal the process was started to ignore
// (nohup) stays ignored.
void CatchInterrupts() {
    static bool caught = false;
    if (caught) return;
    caught = true;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        // A null action only queries the present one, so an ignored signal is recognised before
        // anything is replaced.
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = UndoAndStop;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace

// Claims the first free slot. A path of 4096 bytes or more, or a ninth one while eight are armed,
// is not registered and raises no error; the file is then simply not removed on an interrupt.
RemovedOnInterrupt::RemovedOnInterrupt(const std::string &path, Kind kind) {
    const std::lock_guard<std::mutex> lock(interruptMutex);
    if (path.size() >= sizeof interruptPaths[0]) return;
    for (int i = 0; i < kInterruptSlots; ++i)
        if (!interruptArmed[i]) {
            std::memcpy(interruptPaths[i], path.c_str(), path.size() + 1);
            interruptFolder[i] = kind == Kind::kFolder;
            CatchInterrupts();
            // Set last, after path, kind and handler are in place; armed earlier, the slot could
            // send the handler to a half-written path.
            interruptArmed[i] = 1;
            slot_ = i;
            return;
        }
}

// Only disarms the slot. Removing the file or folder in the normal course is left to its owner.
RemovedOnInterrupt::~RemovedOnInterrupt() {
    const std::lock_guard<std::mutex> lock(interruptMutex);
    if (slot_ >= 0) interruptArmed[slot_] = 0;
}

void KeepSecretsFromDumps() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

// madvise needs a page-aligned start, so the address is rounded down. With 4096-byte pages, 100
// bytes at 0x5010 become start 0x5000 and length 0x74, which the kernel rounds up to one page.
// Whatever else lies on those pages is left out of dumps too.
void ExcludeFromDumps(const void *room, std::size_t size) {
    if (!room || size == 0) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(room) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(room) + size;
    ::madvise(reinterpret_cast<void *>(start), end - start, MADV_DONTDUMP);
}

std::optional<std::string> TakeSecretFromEnvironment(const char *name) {
    char *value = std::getenv(name);
    if (!value) return std::nullopt;
    std::string secret;
    // Reserved before the copy, so that the text goes straight into the room excluded from dumps
    // and no reallocation moves it.
    secret.reserve(kSecretCapacity);
    ExcludeFromDumps(secret.data(), secret.capacity());
    // The full length is kept for the wipe: a value too long for the capacity is cut to
    // kSecretCapacity - 1 bytes in the copy, yet zeroed whole in the environment. The wipe comes
    // before unsetenv, which removes the entry but does not clear its text.
    const std::size_t length = std::strlen(value);
    secret.assign(value, std::min(length, kSecretCapacity - 1));
    ::explicit_bzero(value, length);
    ::unsetenv(name);
    return secret;
}

std::optional<std::string> PromptWithoutEcho(const std::string &prompt) {
    // No value means that there is no terminal to ask at; an empty line or end of input gives an
    // empty string instead.
    if (!::isatty(STDIN_FILENO)) return std::nullopt;
    // Echo goes off before the prompt shows, so that nothing typed after it
    // is echoed; an interrupt at the prompt gives the terminal its echo back.
    termios old{};
    ::tcgetattr(STDIN_FILENO, &old);
    {
        const std::lock_guard<std::mutex> lock(interruptMutex);
        interruptTerminal = old;
        CatchInterrupts();
        // Set after the modes are stored and before echo goes off, so the handler never restores
        // unfilled modes and no interrupt finds echo off without a way back.
        interruptTerminalSaved = 1;
    }
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    std::fprintf(stderr, "%s", prompt.c_str());
    std::fflush(stderr);
    // Read straight from the descriptor into room reserved up front, so that
    // no stream buffer and no reallocation keeps a copy of what was typed;
    // a heap-held string moves on without leaving the text behind.
    std::string line;
    line.reserve(kSecretCapacity);
    ExcludeFromDumps(line.data(), line.capacity());
    // Reading ends at a line feed, at end of input, on an error, or at kSecretCapacity - 1
    // characters. The last limit keeps push_back within the reserved room.
    char c = 0;
    while (line.size() + 1 < kSecretCapacity && ::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') line.push_back(c);
    c = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    // Cleared only once the terminal has its old modes back; an interrupt just before this line
    // merely restores them twice.
    interruptTerminalSaved = 0;
    // The user's Enter was not echoed, so the line break is printed here.
    std::fprintf(stderr, "\n");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Decodes the first PEM block in the text, whatever its label, and ignores later ones. The BIO
// reads the caller's text in place, so the text must stay alive until the block is read.
std::optional<std::vector<unsigned char>> PemContent(const std::string &text) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                 &BIO_free);
    char *name = nullptr, *header = nullptr;
    unsigned char *data = nullptr;
    long length = 0;
    if (!in || PEM_read_bio(in.get(), &name, &header, &data, &length) != 1) return std::nullopt;
    std::vector<unsigned char> bytes(data, data + length);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    return bytes;
}

// The kernel lists pairs such as "rchar: 5000". That counter covers bytes passed through read
// calls, including those served from the page cache, but not pages touched through a mapping such
// as MappedFile's.
std::optional<std::uint64_t> BytesReadSoFar() {
    std::ifstream in("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value)
        if (key == "rchar:") return value;
    return std::nullopt;
}

// The checks run from cheap to telling: stat, kind, open, then lock. The answer holds for the
// moment of the probe only, so a later open or lock can still fail.
FileProbe ProbeFile(const std::string &path) {
    FileProbe probe;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        probe.state = errno == ENOENT || errno == ENOTDIR ? FileState::kNotFound
                      : errno == EACCES                   ? FileState::kDenied
                                                          : FileState::kOther;
        probe.reason = std::strerror(errno);
        return probe;
    }
    probe.size = static_cast<std::uint64_t>(st.st_size);
    // Block devices pass as well as regular files, though stat gives them a size of 0.
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        probe.state = FileState::kNotRegular;
        return probe;
    }
    // O_NONBLOCK keeps the open from waiting should the path have become a FIFO since the stat.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        probe.state = errno == EACCES || errno == EPERM ? FileState::kDenied : FileState::kOther;
        probe.reason = std::strerror(errno);
        return probe;
    }
    // The library holds files with an exclusive flock: a shared one that
    // cannot be had means another call holds the file.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        probe.state = errno == EWOULDBLOCK ? FileState::kInUse : FileState::kOther;
        probe.reason = std::strerror(errno);
        return probe;
    }
    probe.state = FileState::kReadable;
    return probe;
}

// Asks about permission only, for the real user; a file locked by another call still counts as
// writable, and a missing one does not.
bool MayWrite(const std::string &path) { return ::access(path.c_str(), W_OK) == 0; }

PrivateFolder::PrivateFolder() {
    std::string name = TemporaryFolder() + "/korvane-XXXXXX";
    // mkdtemp replaces the six X in place, so name holds the real path afterwards. The folder is
    // open to its owner only.
    if (!::mkdtemp(name.data())) throw SystemError("cannot make a temporary folder in " + TemporaryFolder(), errno);
    path_ = name;
    interrupted_ = std::make_unique<RemovedOnInterrupt>(path_, RemovedOnInterrupt::Kind::kFolder);
}

PrivateFolder::~PrivateFolder() {
    std::error_code ignored;
    // The registration is a member and outlives this body, so an interrupt during the removal
    // still clears the rest. The error_code form keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ignored);
}

MappedFile::MappedFile(const std::string &path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) throw SystemError("cannot open " + path, errno);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) throw SystemError("cannot read " + path, errno);
    size_ = static_cast<std::uint64_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file gets no mapping and the destructor has
    // nothing to unmap.
    if (size_ == 0) return;
    void *at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (at == MAP_FAILED) throw SystemError("cannot map " + path, errno);
    ::madvise(at, size_, MADV_SEQUENTIAL);
    // The mapping stays valid without the descriptor, which is not kept.
    data_ = static_cast<const unsigned char *>(at);
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<unsigned char *>(data_), size_);
}

// Follows a symbolic link first, so that locking, later checks and messages concern the target and
// not the link. The lock is tried without waiting; a file held elsewhere gives "in use".
LockedFile::LockedFile(const std::string &path) {
    struct stat link{};
    symlink_ = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    std::error_code error;
    resolved_ = symlink_ ? std::filesystem::canonical(path, error).string() : path;
    if (error) throw SystemError("cannot follow the link " + path, error.value());
    Descriptor fd(::open(resolved_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) throw SystemError("cannot open " + resolved_ + " for writing", errno);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) throw SystemError("cannot read " + resolved_, errno);
    if (!S_ISREG(st.st_mode)) throw std::runtime_error(resolved_ + ": not a regular file");
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) throw std::runtime_error("in use");
        throw SystemError("cannot lock " + resolved_, errno);
    }
    // These values were read before the lock was taken, so a write that slipped in between shows
    // up as a difference in Unchanged.
    size_ = static_cast<std::uint64_t>(st.st_size);
    device_ = st.st_dev;
    inode_ = st.st_ino;
    changeSeconds_ = st.st_ctim.tv_sec;
    changeNanos_ = st.st_ctim.tv_nsec;
    fd_ = fd.release();
}

LockedFile::~LockedFile() {
    // Closing the descriptor also releases the flock.
    if (fd_ >= 0) ::close(fd_);
}

// Returns fewer bytes than asked when the file ends first: 32 bytes at offset 90 of a 100-byte
// file give 10, then pread returns 0 and the loop stops. pread leaves the file position alone.
std::string LockedFile::ReadAt(std::uint64_t offset, std::size_t count) const {
    std::string out(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, out.data() + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SystemError("cannot read " + resolved_, errno);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
}

// Checks both the held descriptor and the name, since a rename over the path leaves the held file
// intact but leads the name to another inode. The change time also moves on a chmod or when the
// modification time is set back. WriteAtAndSync does not refresh the recorded values, so ask
// before writing.
bool LockedFile::Unchanged() const {
    struct stat now{};
    struct stat named{};
    return ::fstat(fd_, &now) == 0 && ::stat(resolved_.c_str(), &named) == 0 && named.st_ino == inode_ &&
           named.st_dev == device_ && now.st_ino == inode_ && static_cast<std::uint64_t>(now.st_size) == size_ &&
           now.st_ctim.tv_sec == changeSeconds_ && now.st_ctim.tv_nsec == changeNanos_;
}

// Writes in place, so a throw can leave part of the bytes in the file. Only a normal return means
// that the data was synced.
void LockedFile::WriteAtAndSync(std::uint64_t offset, const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw SystemError("cannot write " + resolved_, n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::fdatasync(fd_) != 0) throw SystemError("cannot sync " + resolved_, errno);
}

namespace {

// An unnamed file in the folder; a named one unlinked at once where the file
// system has no unnamed files.
int UnnamedFileIn(const std::string &folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = folder + "/.korvane-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    // The open descriptor keeps the file usable without a name, and the kernel frees it at the
    // last close, even if the process is killed.
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

// The source position is explicit, while the target's own position advances with both ways of
// copying. A second call therefore continues where the first ended.
void CopyRange(int from, int to, std::uint64_t start, std::uint64_t length) {
    off_t in = static_cast<off_t>(start);
    while (length) {
        // At most 1 GiB is asked for at a time, so 2.5 GiB takes at least three turns.
        const std::size_t step = length > (1u << 30) ? (1u << 30) : static_cast<std::size_t>(length);
        ssize_t n = ::copy_file_range(from, &in, to, nullptr, step, 0);
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            // No kernel copy between these files: read and write.
            std::string buffer(step < (1u << 20) ? step : (1u << 20), '\0');
            n = ::pread(from, buffer.data(), buffer.size(), in);
            if (n > 0) {
                WriteAll(to, buffer.data(), static_cast<std::size_t>(n));
                in += n;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SystemError("cannot copy the signed ranges", errno);
        // The source ended before length bytes were copied; without this check the loop would
        // never finish.
        if (n == 0) throw std::runtime_error("the file is shorter than its ranges");
        length -= static_cast<std::uint64_t>(n);
    }
}

}  // namespace

// Joins the two ranges without a gap: 100 bytes from 0 and 50 from 300 make a 150-byte file, where
// the source's byte 300 sits at 100.
RangeCopy::RangeCopy(const LockedFile &source, std::uint64_t start1, std::uint64_t length1, std::uint64_t start2,
                     std::uint64_t length2) {
    const std::string folder = std::filesystem::path(source.resolvedPath()).parent_path().string();
    // A bare file name has an empty parent path, which stands for the current folder. The source's
    // folder comes first, since a copy within one file system can stay in the kernel.
    int unnamed = UnnamedFileIn(folder.empty() ? "." : folder);
    if (unnamed < 0) unnamed = UnnamedFileIn(TemporaryFolder());
    Descriptor fd(unnamed);
    if (fd.get() < 0) throw SystemError("cannot make a temporary file beside " + source.resolvedPath(), errno);
    CopyRange(source.fd_, fd.get(), start1, length1);
    CopyRange(source.fd_, fd.get(), start2, length2);
    fd_ = fd.release();
    // Gives the unnamed file a path that can be opened. It works only while fd_ is open, and
    // "self" means another process cannot use the same string.
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

RangeCopy::~RangeCopy() {
    if (fd_ >= 0) ::close(fd_);
}

// Compares device and inode after following links, so hard and symbolic links to one file match.
// If either path cannot be examined, the answer is false.
bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The file goes before what would remove it on an interrupt.
struct NewFile::Held {
    std::optional<RemovedOnInterrupt> interrupted;  // a file with a temporary name
    std::unique_ptr<posix::PendingFile> file;
};

NewFile::NewFile(const std::string &path) : path_(path), held_(std::make_unique<Held>()) {
    try {
        held_->file = std::make_unique<posix::PendingFile>(path, false);
    } catch (const std::system_error &e) {
        throw SystemError("cannot write beside " + path, e.code().value());
    }
    // Without a temporary name there is nothing on disk to remove, so no slot is used.
    if (!held_->file->temporaryName().empty()) held_->interrupted.emplace(held_->file->temporaryName());
}

NewFile::~NewFile() = default;

// The umask can be read only by setting it, so it is set to 0 and put back at once. A mask of 022
// leaves 0644, and 077 leaves 0600. The mode is set before the pending file is committed.
void NewFile::Commit(const std::string &data) {
    const int fd = held_->file->descriptor();
    WriteAll(fd, data.data(), data.size());
    ::fchmod(fd, 0644 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
    try {
        held_->file->Commit();
    } catch (const std::system_error &e) {
        throw SystemError("cannot write " + path_, e.code().value());
    }
    // Disarmed only after the commit succeeded; when it throws, the temporary name stays
    // registered until Held is destroyed.
    held_->interrupted.reset();
}

// The NewFile lives until the end of this statement, so a failed Commit also destroys the pending
// file.
void WriteFileAtomically(const std::string &path, const std::string &data) { NewFile(path).Commit(data); }

bool PlatformComparesSignedDigest() { return true; }

}  // namespace korvane::cli::os
