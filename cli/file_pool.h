// Several files on a pool of threads: each file is one call of the command,
// on its own outcome; the outcomes keep the order the files were given in.
#pragma once

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "output.h"

namespace korvane::cli {

// A path given twice is read once: its later places take the first one's outcome.
template <class PerFile>
std::vector<Outcome> ForEachFile(const std::vector<std::string> &files, unsigned jobs, PerFile perFile) {
    std::vector<Outcome> outcomes(files.size());
    std::vector<std::size_t> distinct, firstOf(files.size());
    std::map<std::string, std::size_t> first;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto [at, added] = first.try_emplace(files[i], i);
        firstOf[i] = at->second;
        if (added) distinct.push_back(i);
    }
    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, distinct.size()));
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t k = next++; k < distinct.size(); k = next++) {
            const std::size_t i = distinct[k];
            RunStep(outcomes[i], [&](Fields &out) { perFile(files[i], out); });
        }
    };
    {
        std::vector<std::jthread> workers;
        for (unsigned k = 1; k < jobs; ++k) workers.emplace_back(work);
        work();
    }
    for (std::size_t i = 0; i < files.size(); ++i)
        if (firstOf[i] != i) outcomes[i] = outcomes[firstOf[i]];
    return outcomes;
}

}  // namespace korvane::cli
