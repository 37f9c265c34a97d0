// Progress on a terminal while a synchronous export runs: a thread polls the
// bytes the process has read so far and, once the work has taken about a
// second, shows them against the total on standard error. Nothing is shown
// when standard error is not a terminal, or with --json or --quiet.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "output.h"

namespace korvane::cli {

class Progress {
public:
    Progress(const OutputOptions &options, std::string label, std::uint64_t total);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

private:
    void Poll(std::uint64_t start);
    std::string label_;
    std::uint64_t total_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool shown_ = false;
    std::thread poller_;
};

}  // namespace korvane::cli
