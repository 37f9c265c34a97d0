// Several files on a pool of threads: each file is one call of the command,
// on its own outcome; the outcomes keep the order the files were given in.
#pragma once

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "output.h"

namespace korvane::cli {

template <class PerFile>
std::vector<Outcome> ForEachFile(const std::vector<std::string> &files, unsigned jobs, PerFile perFile) {
    std::vector<Outcome> outcomes(files.size());
    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, files.size()));
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++)
            RunStep(outcomes[i], [&](Fields &out) { perFile(files[i], out); });
    };
    std::vector<std::jthread> workers;
    for (unsigned k = 1; k < jobs; ++k) workers.emplace_back(work);
    work();
    return outcomes;
}

}  // namespace korvane::cli
