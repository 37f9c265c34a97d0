// The few things the tool asks of the operating system, in one place:
// os_posix.cpp answers them on Linux; a Win32 half answers the same calls.
// Nothing else in cli/ includes a system header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane::cli::os {

enum class Stream { kStdin, kStdout, kStderr };
bool IsTerminal(Stream stream);

// Moves the process's standard output aside, so that what the library
// prints there does not mix with the tool's results, and returns the stream
// that still reaches the real standard output.
std::FILE *SetStandardOutputAside();

// The running executable's own path (not argv[0]), empty when unknown.
std::string ExecutablePath();

// Room reserved for a secret before it is read: a secret held on the heap
// from the start moves without leaving copies behind. Longer input is cut.
inline constexpr std::size_t kSecretCapacity = 1024;

// Keeps secrets out of core dumps; called before a secret is read. From then
// to the end of the process it is not dumped, and no other process of its
// user may trace it or read its memory: a PIN handed to the token's module
// and a password passed through the libraries leave copies there that the
// tool cannot wipe, so the process stays so after its own copy is wiped.
void KeepSecretsFromDumps();

// Leaves the pages holding the room out of a dump the system takes all the
// same (one that dumps processes marked not to be dumped, or a debugger's).
void ExcludeFromDumps(const void *room, std::size_t size);

// The environment variable's value in room reserved for a secret (and left
// out of dumps), or null when it is not set. The value is then overwritten
// where the environment holds it and the variable removed: removing alone
// would leave the text in the process's memory (and in /proc/PID/environ),
// overwriting alone an empty variable that a later lookup would take.
std::optional<std::string> TakeSecretFromEnvironment(const char *name);

// Reads a line from the terminal without echo, into room left out of dumps;
// null without a terminal.
std::optional<std::string> PromptWithoutEcho(const std::string &prompt);

// The bytes of the first PEM block in the text, whatever its label, read as
// each system's own reader reads a signature file (profiles::PemBlocks reads
// the certificate files, block by block); null when there is none.
std::optional<std::vector<unsigned char>> PemContent(const std::string &text);

// Bytes this process has read so far through system calls, page cache
// included; null where the system does not say.
std::optional<std::uint64_t> BytesReadSoFar();

// What a file is, found without holding it: used to explain a failed open
// the same way in every command.
enum class FileState { kReadable, kNotFound, kInUse, kNotRegular, kDenied, kOther };
struct FileProbe {
    FileState state = FileState::kOther;
    std::uint64_t size = 0;
    std::string reason;  // the system's words, for kOther
};
FileProbe ProbeFile(const std::string &path);

// Whether the user may write the file (checked before work that ends in a write).
bool MayWrite(const std::string &path);

class RemovedOnInterrupt;

// A folder of our own under the temporary folder, removed with everything in
// it when this goes out of scope, or by an interrupt.
class PrivateFolder {
public:
    PrivateFolder();  // throws std::runtime_error when none can be made
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
    std::unique_ptr<RemovedOnInterrupt> interrupted_;
};

// A file's bytes mapped read-only (no copy).
class MappedFile {
public:
    explicit MappedFile(const std::string &path);  // throws std::runtime_error (errno words)
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    const unsigned char *data() const { return data_; }
    std::uint64_t size() const { return size_; }

private:
    const unsigned char *data_ = nullptr;
    std::uint64_t size_ = 0;
};

// A file held open and locked exclusively for a whole in-place edit: the
// signed ranges are copied into an unnamed temporary file beside it, and the
// window is written back into the same file.
class LockedFile {
public:
    // Follows a symlink (resolvedPath() says where to); throws std::runtime_error
    // with errno's words, or with "in use" when another holds the lock.
    explicit LockedFile(const std::string &path);
    ~LockedFile();
    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;

    const std::string &resolvedPath() const { return resolved_; }
    bool wasSymlink() const { return symlink_; }
    std::uint64_t size() const { return size_; }
    // Reads count bytes at offset (fewer only at the end).
    std::string ReadAt(std::uint64_t offset, std::size_t count) const;
    // True when the file is still the one opened, with the same size and change time.
    bool Unchanged() const;
    // Writes the bytes at offset in place and syncs them to the disk.
    void WriteAtAndSync(std::uint64_t offset, const std::string &bytes);

private:
    int fd_ = -1;
    std::string resolved_;
    bool symlink_ = false;
    std::uint64_t size_ = 0;
    std::uint64_t device_ = 0, inode_ = 0;
    std::int64_t changeSeconds_ = 0, changeNanos_ = 0;
    friend class RangeCopy;
};

// The two ranges of a locked file, copied (in the kernel where it can) into an
// unnamed file in the same folder that disappears when this goes out of
// scope; path() names it for the library to open.
class RangeCopy {
public:
    RangeCopy(const LockedFile &source, std::uint64_t start1, std::uint64_t length1, std::uint64_t start2,
              std::uint64_t length2);
    ~RangeCopy();
    RangeCopy(const RangeCopy &) = delete;
    RangeCopy &operator=(const RangeCopy &) = delete;
    const std::string &path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// Whether two paths name one existing file (links included).
bool SameFile(const std::string &a, const std::string &b);

// A file, or a folder with the files in it, that an interrupt (Ctrl-C,
// SIGTERM, SIGHUP) removes while this lives, so that a stopped command leaves
// nothing half-made behind. Where the system cannot remove a file that is
// open, nothing.
class RemovedOnInterrupt {
public:
    enum class Kind { kFile, kFolder };
    explicit RemovedOnInterrupt(const std::string &path, Kind kind = Kind::kFile);
    ~RemovedOnInterrupt();
    RemovedOnInterrupt(const RemovedOnInterrupt &) = delete;
    RemovedOnInterrupt &operator=(const RemovedOnInterrupt &) = delete;

private:
    int slot_ = -1;
};

// A whole new file: made beside `path` at once, so that a place that cannot
// be written is known before any work is done, and put in place of `path` by
// Commit. Left uncommitted, nothing stays behind: where the system has
// unnamed files it has no name until Commit, so that no end of the process
// leaves it behind; else a temporary name that an interrupt removes too.
class NewFile {
public:
    explicit NewFile(const std::string &path);  // std::runtime_error when it cannot be made
    ~NewFile();
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    void Commit(const std::string &data);

private:
    struct Held;  // each system's own: the file, and what removes it
    std::string path_;
    std::unique_ptr<Held> held_;
};

// Writes a whole new file: to a temporary name beside it, then renamed over.
void WriteFileAtomically(const std::string &path, const std::string &data);

// Whether the platform's signature check compares a signer's message-digest
// attribute with the content it is given. Ours on Linux does; Windows as
// Wine runs it does not, so the Windows tool compares it itself.
bool PlatformComparesSignedDigest();

}  // namespace korvane::cli::os
