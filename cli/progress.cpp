// Progress on a terminal while an export runs: see progress.h.
#include "progress.h"

#include <chrono>
#include <cstdio>

#include "os.h"

namespace korvane::cli {
namespace {

// From 1 GiB up it shows one decimal, below that whole MiB: 1536 MiB gives "1.5 GiB".
std::string Size(std::uint64_t bytes) {
    char text[32];
    if (bytes >= (1ull << 30)) std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1ull << 30));
    else std::snprintf(text, sizeof text, "%.0f MiB", static_cast<double>(bytes) / (1ull << 20));
    return text;
}

}  // namespace

Progress::Progress(const OutputOptions &options, std::string label, std::uint64_t total)
    : label_(std::move(label)), total_(total) {
    // Refusing a zero total also protects the division in Poll.
    if (options.json || options.quiet || !options.progress || total == 0 || !os::IsTerminal(os::Stream::kStderr)) return;
    // The counter covers the whole process, so earlier reads are subtracted as a baseline.
    const auto start = os::BytesReadSoFar();
    if (!start) return;
    poller_ = std::thread([this, begin = *start] { Poll(begin); });
}

Progress::~Progress() {
    {
        // Setting done_ under the mutex keeps Poll from missing the wake-up between its check and
        // its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    // After the join no other thread touches shown_, so it is read without the lock.
    if (poller_.joinable()) poller_.join();
    if (shown_) std::fprintf(stderr, "\r\033[K");
}

void Progress::Poll(std::uint64_t start) {
    using namespace std::chrono_literals;
    std::unique_lock<std::mutex> lock(mutex_);
    // Work that ends within a second prints nothing.
    if (wake_.wait_for(lock, 1s, [this] { return done_; })) return;
    do {
        const std::uint64_t read = os::BytesReadSoFar().value_or(start) - start;
        // Other reads can push the count past the total; clamping holds it at 100%.
        const std::uint64_t shown = read < total_ ? read : total_;
        std::fprintf(stderr, "\r\033[Kkorvane: %s: %s of %s (%d%%)", label_.c_str(), Size(shown).c_str(),
                     Size(total_).c_str(), static_cast<int>(100 * shown / total_));
        std::fflush(stderr);
        shown_ = true;
    } while (!wake_.wait_for(lock, 250ms, [this] { return done_; }));
}

}  // namespace korvane::cli
