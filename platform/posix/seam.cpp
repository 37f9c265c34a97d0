// The test seam of the Linux platform layer: see seam.h.
#include "seam.h"

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <vector>

namespace korvane::seam {
namespace {

struct Planned {
    unsigned at;  // absolute call number
    Outcome outcome;
};

// The lock guards all the other members; the atomics below mirror part of this state so that a
// call with nothing planned or recorded need not take it.
struct Plan {
    std::mutex lock;
    std::map<std::string, unsigned> calls;
    std::map<std::string, std::vector<Planned>> planned;
    Recorder recorder;
};

// Built on first use, so a call made during another file's static initialization still finds a
// constructed plan.
Plan &ThePlan() {
    static Plan plan;
    return plan;
}

std::atomic<bool> g_planActive{false};
std::atomic<bool> g_recording{false};
std::atomic<long> g_live[static_cast<int>(Kind::Count)];

// Callers hold the plan's lock.
void UpdateArmed() {
    detail::g_armed.store(g_planActive.load() || g_recording.load(), std::memory_order_release);
}

const char *KindName(Kind kind) {
    // Indexed by the enumerator's value, so the order here must follow Kind.
    static const char *const names[] = {"FileObject", "OpenFile", "ArrayBlock", "Provider",
                                        "Hash",       "Message",  "Store",      "CertContext",
                                        "MemBlock",   "Key",      "Session",    "Module",
                                        "ChainEngine", "Chain"};
    return names[static_cast<int>(kind)];
}

}  // namespace

std::atomic<bool> detail::g_armed{false};

void FailCall(const std::string &op, unsigned occurrence, Outcome outcome) {
    Plan &plan = ThePlan();
    std::lock_guard<std::mutex> guard(plan.lock);
    // Counts from the calls already made: with 3 counted, occurrence 1 stores 4, which the next
    // call reaches. Occurrence 0 names a call already past and does not fire.
    plan.planned[op].push_back({plan.calls[op] + occurrence, outcome});
    g_planActive.store(true, std::memory_order_release);
    UpdateArmed();
}

// Call numbers restart from 1 as well; the recorder stays in place.
void ClearPlan() {
    Plan &plan = ThePlan();
    std::lock_guard<std::mutex> guard(plan.lock);
    plan.calls.clear();
    plan.planned.clear();
    g_planActive.store(false, std::memory_order_release);
    UpdateArmed();
}

// Calls are counted only while a plan is active, so this gives 0 if none has been set since the
// last clear.
unsigned CallCount(const std::string &op) {
    Plan &plan = ThePlan();
    std::lock_guard<std::mutex> guard(plan.lock);
    auto found = plan.calls.find(op);
    return found == plan.calls.end() ? 0 : found->second;
}

Outcome detail::CheckArmed(const char *op, std::uint64_t a, std::uint64_t b) {
    // Must come before the guard below: Note takes the same lock, which is not recursive.
    if (g_recording.load(std::memory_order_relaxed)) Note(op, a, b);
    if (!g_planActive.load(std::memory_order_acquire)) return Outcome::Proceed;
    Plan &plan = ThePlan();
    std::lock_guard<std::mutex> guard(plan.lock);
    unsigned n = ++plan.calls[op];
    auto found = plan.planned.find(op);
    if (found == plan.planned.end()) return Outcome::Proceed;
    // Entries stay after firing, but the count moves past them. If two name the same call, the one
    // added first wins.
    for (const Planned &p : found->second) {
        if (p.at != n) continue;
        if (p.outcome == Outcome::OutOfMemory) throw std::bad_alloc();
        return p.outcome;
    }
    return Outcome::Proceed;
}

void Acquired(Kind kind) { g_live[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed); }
void Released(Kind kind) { g_live[static_cast<int>(kind)].fetch_sub(1, std::memory_order_relaxed); }
long Live(Kind kind) { return g_live[static_cast<int>(kind)].load(std::memory_order_relaxed); }

long LiveTotal() {
    long total = 0;
    for (int k = 0; k < static_cast<int>(Kind::Count); ++k) total += g_live[k].load();
    return total;
}

std::string LiveSummary() {
    std::ostringstream out;
    // Kinds at zero are left out, so two live stores alone give "Store=2 " and a balanced run
    // gives an empty string.
    for (int k = 0; k < static_cast<int>(Kind::Count); ++k)
        if (long n = g_live[k].load()) out << KindName(static_cast<Kind>(k)) << '=' << n << ' ';
    return out.str();
}

void SetRecorder(Recorder recorder) {
    Plan &plan = ThePlan();
    std::lock_guard<std::mutex> guard(plan.lock);
    plan.recorder = std::move(recorder);
    // An empty recorder turns recording off.
    g_recording.store(static_cast<bool>(plan.recorder), std::memory_order_release);
    UpdateArmed();
}

void Note(const char *op, std::uint64_t a, std::uint64_t b) {
    if (!g_recording.load(std::memory_order_acquire)) return;
    // Copied under the lock but called outside it, so a recorder may itself call into the seam. A
    // copy already taken can still run after SetRecorder has replaced it.
    Recorder recorder;
    {
        std::lock_guard<std::mutex> guard(ThePlan().lock);
        recorder = ThePlan().recorder;
    }
    if (recorder) recorder(Event{op, a, b});
}

}  // namespace korvane::seam
