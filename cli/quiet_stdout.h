// Runs a call with the process's standard output sent to /dev/null, so that
// what the library writes there does not mix with the tool's results.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace korvane::cli {

template <class Call>
auto WithQuietStdout(Call call) {
    std::fflush(stdout);
    int saved = ::dup(STDOUT_FILENO);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0) ::dup2(null, STDOUT_FILENO);
    if (null >= 0) ::close(null);
    auto result = call();
    std::fflush(stdout);
    if (saved >= 0) {
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    }
    return result;
}

}  // namespace korvane::cli
