// Shared pieces of the benchmark programs: a large page-cached input file,
// wall-clock timing and the peak memory of this process and of peers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace korvane::bench {

// A file of `size` bytes of varied content under the folder, created once and
// read through so that it sits in the page cache.
std::string LargeFile(const std::string &folder, std::uint64_t size);

// Best of `rounds` wall-clock times of `work`, in seconds.
double BestSeconds(int rounds, const std::function<void()> &work);

// Runs a shell command `rounds` times; best wall-clock seconds, and the peak
// resident size of the command in KiB.
double BestCommandSeconds(int rounds, const std::string &command, long *peakKiB = nullptr);

long SelfPeakKiB();  // this process's peak resident size so far

std::string Folder(int argc, char **argv);

// The report goes to the original standard output; the process's own standard
// output, where CalcHash_SHA1_D writes its line feeds, goes to /dev/null.
std::FILE *TakeReportStream();  // argv[1] or the build folder's bench-data

}  // namespace korvane::bench
