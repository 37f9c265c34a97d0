// The tool's operating-system calls on Windows. Paths are narrow strings in
// the process's code page, as the library takes them; the wide calls get them
// converted. Held files are CRT descriptors over Win32 handles, so the seam's
// records are the same on both systems.
#include <windows.h>
#include <wincrypt.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "os.h"

namespace korvane::cli::os {
namespace {

std::string SystemText(DWORD error) {
    char text[512] = "";
    // Inserts are ignored because there are no arguments to fill a message's %1 with.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text, nullptr);
    // System messages end in a full stop and a line break, which would sit badly inside a longer
    // sentence: "Access is denied." becomes "Access is denied".
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.'))
        text[--n] = '\0';
    // A code without a message still shows its number, as in "error 1234".
    return n ? std::string(text) : "error " + std::to_string(error);
}

std::runtime_error SystemError(const std::string &what, DWORD error) {
    return std::runtime_error(what + ": " + SystemText(error));
}

// Closes its handle when it leaves scope, which the constructors below rely on when they throw
// halfway.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) CloseHandle(h_);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    // Two values mean no handle: CreateFile fails with INVALID_HANDLE_VALUE, CreateFileMapping
    // with null.
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }
    // The caller must close what it gets; the destructor then finds INVALID_HANDLE_VALUE and does
    // nothing.
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }

private:
    HANDLE h_;
};

std::wstring Wide(const std::string &text) {
    // A length of -1 means up to the terminator and counts it: "abc" gives 4, and the last resize
    // brings that down to 3.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    // When the conversion fails, one character is made and then cut off again, so the result is an
    // empty string.
    std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 1u, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), n);
    out.resize(out.size() - 1);
    return out;
}

// Only lends the handle: the descriptor still owns it, so it must not go to CloseHandle or into a
// Handle.
HANDLE OsHandle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A CRT descriptor that owns the handle from now on; the handle is closed
// when none can be had.
int DescriptorOf(Handle &handle, int flags) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags);
    // Released only on success, so the handle has exactly one owner at any time. From here on
    // _close closes both.
    if (fd >= 0) handle.release();
    return fd;
}

// Reads until count bytes are there or the file ends, so got may come out smaller than count;
// callers must look at it.
void ReadExactlyAt(HANDLE from, std::uint64_t offset, char *into, DWORD count, DWORD &got) {
    got = 0;
    while (got < count) {
        // The position travels with each call and not in the handle. It is split into two 32-bit
        // halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>((offset + got) & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
        DWORD n = 0;
        if (!ReadFile(from, into + got, count - got, &n, &where)) {
            const DWORD error = GetLastError();
            // A read with an explicit position that starts at the end of the file fails with this
            // code. That is the ordinary end here and no error.
            if (error == ERROR_HANDLE_EOF) return;
            throw SystemError("cannot read", error);
        }
        if (n == 0) return;
        got += n;
    }
}

// Writes at explicit positions, as ReadExactlyAt reads, so the order of earlier calls on the
// handle does not matter.
void WriteAllAt(HANDLE to, std::uint64_t offset, const char *data, std::size_t size) {
    while (size) {
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(offset >> 32);
        // WriteFile takes a 32-bit count; steps of 1 GiB keep a larger size from being cut off by
        // the cast.
        const DWORD step = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD n = 0;
        if (!WriteFile(to, data, step, &n, &where) || n == 0) throw SystemError("cannot write", GetLastError());
        data += n;
        size -= n;
        offset += n;
    }
}

// Makes clashes between names unlikely but does not rule them out; CREATE_NEW and CreateDirectoryA
// refuse a name already taken. Each thread has its own generator, so no lock is needed.
std::string RandomSuffix() {
    static thread_local std::mt19937_64 random{std::random_device{}() ^ GetTickCount64() ^ GetCurrentProcessId()};
    // 64 bits make 16 hexadecimal digits, plus the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
    return text;
}

std::string TemporaryFolder() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    // Falls back to the current folder when the system names no temporary one.
    return error ? std::string(".") : folder.string();
}

// A new file that no one else may open while it is being written.
HANDLE CreateNewFile(const std::string &path, DWORD attributes) {
    // CREATE_NEW fails when the name exists, so an existing file is never overwritten. Share mode
    // 0 also refuses deletion by name until the handle is closed.
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
}

// The volume and the index say which file it is; the size and the write time say whether it has
// changed.
struct Identity {
    DWORD volume = 0, indexHigh = 0, indexLow = 0;
    std::uint64_t size = 0;
    FILETIME written{};
};

bool IdentityOf(HANDLE h, Identity &id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return false;
    id.volume = info.dwVolumeSerialNumber;
    id.indexHigh = info.nFileIndexHigh;
    id.indexLow = info.nFileIndexLow;
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined: high 1 and low 5
    // make 4294967301.
    id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    id.written = info.ftLastWriteTime;
    return true;
}

}  // namespace

namespace {

int resultsFd = 1;  // the real standard output, once set aside

// From the start, before anything is printed: results and messages go out
// byte for byte, as on other systems (line feeds without carriage returns,
// binary results such as --der intact).
const bool binaryStandardStreams = [] {
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
    return true;
}();

}  // namespace

bool IsTerminal(Stream stream) {
    const int fd = stream == Stream::kStdin ? 0 : stream == Stream::kStdout ? resultsFd : 2;
    DWORD mode = 0;
    // The call succeeds only for console handles, so files, pipes and NUL all answer no; _isatty
    // would take NUL for a terminal.
    return GetConsoleMode(OsHandle(fd), &mode) != FALSE;
}

// Duplicates descriptor 1 for the results and then points 1 at NUL, so that stray output does not
// mix with them. When no stream can be made, stdout is returned and stays as it was.
std::FILE *SetStandardOutputAside() {
    // Anything still buffered must reach the old output before descriptor 1 changes.
    std::fflush(stdout);
    const int results = _dup(1);
    // Binary, so that line feeds and DER bytes pass through this stream unaltered.
    std::FILE *stream = results >= 0 ? _fdopen(results, "wb") : nullptr;
    if (!stream) return stdout;
    resultsFd = results;
    const int null = _open("NUL", _O_WRONLY);
    if (null >= 0) {
        _dup2(null, 1);
        _close(null);
    }
    return stream;
}

std::string ExecutablePath() {
    char path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path that does not fit is cut off and n equals the buffer's size; that gives an empty
    // string and not half a path.
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

// Windows takes no core dumps of its own accord; what Windows Error
// Reporting collects is not steered from here.
void KeepSecretsFromDumps() {}
void ExcludeFromDumps(const void *, std::size_t) {}

std::optional<std::string> TakeSecretFromEnvironment(const char *name) {
    char *value = std::getenv(name);
    if (!value) return std::nullopt;
    std::string secret;
    secret.reserve(kSecretCapacity);
    const std::size_t length = std::strlen(value);
    secret.assign(value, std::min(length, kSecretCapacity - 1));
    SecureZeroMemory(value, length);
    // The C runtime's copy of the environment and the process's own.
    _putenv_s(name, "");
    SetEnvironmentVariableA(name, nullptr);
    return secret;
}

// Reads the console in UTF-16 and returns UTF-8. Without a console there is no value, which
// differs from the empty string of a user who just presses Enter.
std::optional<std::string> PromptWithoutEcho(const std::string &prompt) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    // Keeps the console's modes for restoring after the read. The changed ones turn the echo off
    // and line input on, so that a read returns when Enter is pressed.
    DWORD mode = 0;
    if (!GetConsoleMode(in, &mode)) return std::nullopt;
    // Echo goes off before the prompt shows, so that nothing typed after it
    // is echoed.
    SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
    std::fprintf(stderr, "%s", prompt.c_str());
    std::fflush(stderr);
    std::wstring line;
    wchar_t buffer[256];
    for (;;) {
        DWORD got = 0;
        // A long line arrives in pieces of up to 256 units, gathered until a line break shows up.
        // A failed or empty read ends the input with what is there.
        if (!ReadConsoleW(in, buffer, 256, &got, nullptr) || got == 0) break;
        line.append(buffer, got);
        if (line.find(L'\n') != std::wstring::npos || line.find(L'\r') != std::wstring::npos) break;
    }
    // SecureZeroMemory is not optimized away, as a plain memset before the end of a buffer's use
    // may be.
    SecureZeroMemory(buffer, sizeof buffer);
    SetConsoleMode(in, mode);
    std::fprintf(stderr, "\n");
    // Cuts the line break off; when the input ended without one, the line stays whole.
    const std::size_t end = line.find_first_of(L"\r\n");
    if (end != std::wstring::npos) line.resize(end);
    // The first call only counts, as one unit may need several bytes: "é" is one unit and two
    // bytes. An empty line gives 0 and so an empty result.
    const int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string text;
    // Room and size are settled before the conversion writes into the string, so it does not move
    // once it holds the typed text.
    text.reserve(kSecretCapacity);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0u);
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), text.data(), n, nullptr, nullptr);
    // Wiped while line still owns its memory and after the conversion has read it.
    SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
    return text;
}

// The counter covers the reads of the whole process since it started, so the cost of one step is
// the difference between two values.
std::optional<std::uint64_t> BytesReadSoFar() {
    IO_COUNTERS counters{};
    if (!GetProcessIoCounters(GetCurrentProcess(), &counters)) return std::nullopt;
    return counters.ReadTransferCount;
}

// Reads the attributes first, which also works on a file that another call holds, and then tries
// an open. The handle closes on return, so the answer describes that moment only.
FileProbe ProbeFile(const std::string &path) {
    FileProbe probe;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        // Fetched at once, because later calls may overwrite the thread's last error.
        const DWORD error = GetLastError();
        probe.state = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileState::kNotFound
                      : error == ERROR_ACCESS_DENIED                                  ? FileState::kDenied
                                                                                      : FileState::kOther;
        probe.reason = SystemText(error);
        return probe;
    }
    probe.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // Sorted out before the open: without FILE_FLAG_BACKUP_SEMANTICS, opening a folder fails with
    // access denied and would be reported as kDenied.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        probe.state = FileState::kNotRegular;
        return probe;
    }
    // The library opens files with share mode 0: an open that shares
    // everything and still fails on sharing means another call holds it.
    Handle h(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        const DWORD error = GetLastError();
        probe.state = error == ERROR_SHARING_VIOLATION ? FileState::kInUse
                      : error == ERROR_ACCESS_DENIED   ? FileState::kDenied
                                                       : FileState::kOther;
        probe.reason = SystemText(error);
        return probe;
    }
    // Names such as NUL open without trouble but are no files on a disk.
    if (GetFileType(h.get()) != FILE_TYPE_DISK) {
        probe.state = FileState::kNotRegular;
        return probe;
    }
    probe.state = FileState::kReadable;
    return probe;
}

// The read-only attribute is quick to check, but permissions show only in a real open.
// OPEN_EXISTING with nothing written leaves the file as it was.
bool MayWrite(const std::string &path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY)) return false;
    Handle h(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A sharing violation means that someone holds the file at the moment, not that the user lacks
    // the right to write it, so it counts as yes.
    return h.valid() || GetLastError() == ERROR_SHARING_VIOLATION;
}

PrivateFolder::PrivateFolder() {
    const std::string base = TemporaryFolder();
    for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
        // The temporary folder's path ends in a separator; the name is joined without a second one.
        const std::string name = (std::filesystem::path(base) / ("korvane-" + RandomSuffix())).string();
        if (CreateDirectoryA(name.c_str(), nullptr)) path_ = name;
        else if (GetLastError() != ERROR_ALREADY_EXISTS)
            throw SystemError("cannot make a temporary folder in " + base, GetLastError());
    }
    if (path_.empty()) throw std::runtime_error("cannot make a temporary folder in " + base);
}

// Errors are dropped, because a destructor must not throw; a file still open inside can keep the
// folder in place.
PrivateFolder::~PrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

MappedFile::MappedFile(const std::string &path) {
    // Shared with writers too: the tool maps a file that it holds for an edit.
    Handle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) throw SystemError("cannot open " + path, GetLastError());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) throw SystemError("cannot read " + path, GetLastError());
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    // Windows refuses to map an empty file, so it is left unmapped and is no error.
    if (size_ == 0) return;
    // The view keeps the mapping and the file alive; both handles can go.
    Handle mapping(CreateFileMappingA(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping.valid()) throw SystemError("cannot map " + path, GetLastError());
    // The zeros for offset and length ask for the whole file in one view.
    void *at = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
    if (!at) throw SystemError("cannot map " + path, GetLastError());
    data_ = static_cast<const unsigned char *>(at);
}

MappedFile::~MappedFile() {
    if (data_) UnmapViewOfFile(data_);
}

// Holds the file by its share mode, so there is no separate lock call: the refusal of others
// begins with the open and ends with the close.
LockedFile::LockedFile(const std::string &path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // The attribute marks reparse points of all kinds, so junctions take this path as well as
    // symbolic links.
    symlink_ = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    std::error_code error;
    resolved_ = symlink_ ? std::filesystem::canonical(path, error).string() : path;
    if (error) throw std::runtime_error("cannot follow the link " + path + ": " + error.message());
    // Shared for reading only, for the whole edit: no one else writes it
    // meanwhile, and the library's own opens (share mode 0) are refused.
    Handle h(CreateFileA(resolved_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        const DWORD failure = GetLastError();
        // The same text as on Linux, so that callers see one message for a held file on both
        // systems.
        if (failure == ERROR_SHARING_VIOLATION) throw std::runtime_error("in use");
        throw SystemError("cannot open " + resolved_ + " for writing", failure);
    }
    if (GetFileType(h.get()) != FILE_TYPE_DISK) throw std::runtime_error(resolved_ + ": not a regular file");
    Identity id;
    if (!IdentityOf(h.get(), id)) throw SystemError("cannot read " + resolved_, GetLastError());
    size_ = id.size;
    device_ = id.volume;
    inode_ = (static_cast<std::uint64_t>(id.indexHigh) << 32) | id.indexLow;
    // The two halves of the write time go into the fields for seconds and nanoseconds as they are.
    // They are no such units: Unchanged compares them for equality, and nothing should calculate
    // with them.
    changeSeconds_ = static_cast<std::int64_t>(id.written.dwHighDateTime);
    changeNanos_ = static_cast<std::int64_t>(id.written.dwLowDateTime);
    // Ownership passes from h to fd_ in the last step that can fail; if it does fail, h still
    // closes the handle when the constructor throws.
    fd_ = DescriptorOf(h, _O_RDWR | _O_BINARY);
    if (fd_ < 0) throw std::runtime_error("cannot hold " + resolved_);
}

LockedFile::~LockedFile() {
    // Closes the Win32 handle too, which ends the hold on the file.
    if (fd_ >= 0) _close(fd_);
}

std::string LockedFile::ReadAt(std::uint64_t offset, std::size_t count) const {
    std::string out(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        // Steps of 1 GiB fit the 32-bit count of ReadFile; the cast alone would cut a larger count
        // off.
        const DWORD step = count - done > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count - done);
        DWORD got = 0;
        ReadExactlyAt(OsHandle(fd_), offset + done, out.data() + done, step, got);
        done += got;
        // Less than was asked for means the end of the file, so the result is shortened to what
        // was read.
        if (got < step) break;
    }
    out.resize(done);
    return out;
}

// Compares the file now behind the name with the file held, then the file held with the record
// made by the constructor. The object's own writes can alter size and write time, so ask before
// the first WriteAtAndSync.
bool LockedFile::Unchanged() const {
    Identity now;
    if (!IdentityOf(OsHandle(fd_), now)) return false;
    // The name must still lead to the file held: an open for attributes only
    // is not refused by the share mode held.
    Handle named(CreateFileA(resolved_.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    Identity byName;
    // A name that no longer opens counts as changed.
    if (!named.valid() || !IdentityOf(named.get(), byName)) return false;
    const std::uint64_t index = (static_cast<std::uint64_t>(now.indexHigh) << 32) | now.indexLow;
    return byName.volume == now.volume && byName.indexHigh == now.indexHigh && byName.indexLow == now.indexLow &&
           now.volume == device_ && index == inode_ && now.size == size_ &&
           static_cast<std::int64_t>(now.written.dwHighDateTime) == changeSeconds_ &&
           static_cast<std::int64_t>(now.written.dwLowDateTime) == changeNanos_;
}

void LockedFile::WriteAtAndSync(std::uint64_t offset, const std::string &bytes) {
    try {
        WriteAllAt(OsHandle(fd_), offset, bytes.data(), bytes.size());
    } catch (const std::runtime_error &e) {
        // WriteAllAt knows only a handle, so the file's name is added here.
        throw std::runtime_error(std::string(e.what()) + " (" + resolved_ + ")");
    }
    // Forces the written bytes out of the system's cache, so a return without a throw means the
    // flush succeeded.
    if (!FlushFileBuffers(OsHandle(fd_))) throw SystemError("cannot sync " + resolved_, GetLastError());
}

namespace {

// written is the position in the copy and is carried from call to call: after a first range of 100
// bytes, the second one starts at 100.
void CopyRange(HANDLE from, HANDLE to, std::uint64_t start, std::uint64_t length, std::uint64_t &written) {
    std::string buffer(1u << 20, '\0');
    while (length) {
        const DWORD step = length > buffer.size() ? static_cast<DWORD>(buffer.size()) : static_cast<DWORD>(length);
        DWORD got = 0;
        // A short read is fine as long as it brings something, since the loop goes on from the new
        // position; nothing at all means the range lies beyond the file's end.
        ReadExactlyAt(from, start, buffer.data(), step, got);
        if (got == 0) throw std::runtime_error("the file is shorter than its ranges");
        WriteAllAt(to, written, buffer.data(), got);
        start += got;
        written += got;
        length -= got;
    }
}

}  // namespace

// Windows has no unnamed files that another open can reach by name, and the
// library opens the copy by name with share mode 0: the copy is a hidden
// temporary file beside the target, closed before the library opens it and
// deleted when this goes out of scope.
RangeCopy::RangeCopy(const LockedFile &source, std::uint64_t start1, std::uint64_t length1, std::uint64_t start2,
                     std::uint64_t length2) {
    // A bare file name has an empty parent, for which "." is used below.
    const std::string folder = std::filesystem::path(source.resolvedPath()).parent_path().string();
    // The temporary attribute tells the system to keep the data in memory if it can, since the
    // file will not last.
    const DWORD attributes = FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN;
    std::string name = (folder.empty() ? std::string(".") : folder) + "\\.korvane-" + RandomSuffix();
    HANDLE made = CreateNewFile(name, attributes);
    if (made == INVALID_HANDLE_VALUE) {  // a folder we may not write: the temporary folder
        name = TemporaryFolder() + "\\korvane-" + RandomSuffix();
        made = CreateNewFile(name, attributes);
    }
    Handle copy(made);
    if (!copy.valid()) throw SystemError("cannot make a temporary file beside " + source.resolvedPath(), GetLastError());
    // Set before the copying, because the handler below needs the name to delete the file.
    path_ = name;
    // When a constructor throws, its destructor does not run, so the file has to be removed here.
    try {
        std::uint64_t written = 0;
        CopyRange(OsHandle(source.fd_), copy.get(), start1, length1, written);
        CopyRange(OsHandle(source.fd_), copy.get(), start2, length2, written);
    } catch (...) {
        // Closed before the deletion, which share mode 0 would otherwise refuse. release() keeps
        // copy from closing the handle a second time.
        CloseHandle(copy.release());
        DeleteFileA(path_.c_str());
        throw;
    }
}

RangeCopy::~RangeCopy() {
    if (!path_.empty()) DeleteFileA(path_.c_str());
}

// Two paths lead to the same file when volume and index agree, so hard links and symbolic links
// match. If either cannot be opened, the answer is false.
bool SameFile(const std::string &a, const std::string &b) {
    auto identity = [](const std::string &path, BY_HANDLE_FILE_INFORMATION &info) {
        // Asking for attributes alone also works on a file held with share mode 0, and the backup
        // flag lets folders be opened.
        Handle file(CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return file.valid() && GetFileInformationByHandle(file.get(), &info);
    };
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    return identity(a, ia) && identity(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// The console's Ctrl-C ends the process from a thread of its own, while the
// file is still open, and Windows removes no open file: nothing to arm.
RemovedOnInterrupt::RemovedOnInterrupt(const std::string &, Kind) {}
RemovedOnInterrupt::~RemovedOnInterrupt() = default;

struct NewFile::Held {
    std::string temporary;
    int fd = -1;
    bool committed = false;
    ~Held() {
        if (fd >= 0) _close(fd);
        if (!committed && !temporary.empty()) DeleteFileA(temporary.c_str());
    }
};

NewFile::NewFile(const std::string &path) : path_(path), held_(std::make_unique<Held>()) {
    const std::string temporary = path + ".korvane-" + RandomSuffix();
    Handle made(CreateNewFile(temporary, FILE_ATTRIBUTE_NORMAL));
    if (!made.valid()) throw SystemError("cannot write beside " + path, GetLastError());
    held_->temporary = temporary;
    held_->fd = DescriptorOf(made, _O_BINARY);
    if (held_->fd < 0) throw std::runtime_error("cannot write beside " + path);
}

NewFile::~NewFile() = default;

void NewFile::Commit(const std::string &data) {
    const HANDLE file = OsHandle(held_->fd);
    WriteAllAt(file, 0, data.data(), data.size());
    if (!FlushFileBuffers(file)) throw SystemError("cannot write " + path_, GetLastError());
    // Closed before the rename: Windows renames no file that is open.
    _close(held_->fd);
    held_->fd = -1;
    const std::wstring from = Wide(held_->temporary), to = Wide(path_);
    // ReplaceFileW keeps the target's attributes and security; a target that
    // does not exist yet is a plain rename.
    const bool replaced = GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES
                              ? ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                             nullptr, nullptr) != FALSE
                              : false;
    if (!replaced && !MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        throw SystemError("cannot write " + path_, error);
    }
    held_->committed = true;
}

// The temporary object is destroyed at the end of the statement, also when Commit throws, and then
// cleans up after itself.
void WriteFileAtomically(const std::string &path, const std::string &data) { NewFile(path).Commit(data); }

// Calls the decoder twice, first without a buffer to learn the size and then to fill one. The flag
// demands BEGIN and END lines, so bare base64 gives no value, and neither does an empty block.
std::optional<std::vector<unsigned char>> PemContent(const std::string &text) {
    DWORD length = 0;
    const DWORD size = static_cast<DWORD>(text.size());
    if (!CryptStringToBinaryA(text.c_str(), size, CRYPT_STRING_BASE64HEADER, nullptr, &length, nullptr, nullptr) ||
        length == 0)
        return std::nullopt;
    std::vector<unsigned char> der(length);
    if (!CryptStringToBinaryA(text.c_str(), size, CRYPT_STRING_BASE64HEADER, der.data(), &length, nullptr, nullptr))
        return std::nullopt;
    // The second call sets length to the bytes it really wrote, so the vector is fitted to that.
    der.resize(length);
    return der;
}

bool PlatformComparesSignedDigest() { return false; }

}  // namespace korvane::cli::os
