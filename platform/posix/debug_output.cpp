// Debugger output. Linux has no debugger channel for strings, so the text is
// appended, as one line in one write, to the file that KORVANE_DEBUG_OUTPUT
// names; O_APPEND keeps the lines of concurrent writers whole. Unset, nothing
// is emitted, as on Windows when no debugger listens.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "korvane_platform.h"
#include "seam.h"

extern "C" void OutputDebugStringA(LPCSTR lpOutputString) {
    try {
        korvane::seam::Check("OutputDebugStringA");
        const char *target = std::getenv("KORVANE_DEBUG_OUTPUT");
        if (!target || !*target) return;
        std::string line = lpOutputString ? lpOutputString : "";
        line += '\n';
        int fd = ::open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        ssize_t written = ::write(fd, line.data(), line.size());
        (void)written;
        ::close(fd);
    } catch (const std::bad_alloc &) {
        // The debugger output never raises: without room for the line, it is lost.
    }
}
