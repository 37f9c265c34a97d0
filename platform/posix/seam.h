// The test seam of the Linux platform layer.
//
// Every platform operation asks the seam, by its own name, whether this call
// is to fail (or raise, for operations that raise) before it does any work,
// and reports the handles and blocks it gives out and takes back. With no plan
// and no recorder installed the checks cost one atomic load. The
// library above the platform does not know the seam exists.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace korvane::seam {

enum class Outcome { Proceed, Fail, Raise };

// Live objects by kind, for the "everything released" checks.
enum class Kind : int {
    FileObject,   // constructed CFile objects
    OpenFile,     // files a CFile holds open
    ArrayBlock,   // blocks of the array allocator
    Provider,     // CryptAcquireContextA contexts
    Hash,         // CryptCreateHash objects
    Message,      // CryptMsgOpenTo* messages
    Store,        // certificate stores
    CertContext,  // certificate context references
    MemBlock,     // CryptMemAlloc blocks
    Key,          // private-key handles
    Session,      // token sessions
    Module,       // loaded PKCS#11 modules
    ChainEngine,  // CertCreateCertificateChainEngine engines
    Chain,        // CertGetCertificateChain contexts
    Count
};

// The next `occurrence`-th call (1 = the next one) of `op` gets `outcome`.
void FailCall(const std::string &op, unsigned occurrence, Outcome outcome = Outcome::Fail);
// Drops every planned failure and the call counts.
void ClearPlan();
// Calls of `op` since the last ClearPlan.
unsigned CallCount(const std::string &op);

namespace detail {
// Set while a plan or a recorder is installed.
extern std::atomic<bool> g_armed;
Outcome CheckArmed(const char *op, std::uint64_t a, std::uint64_t b);
}  // namespace detail

// Called by each platform operation on entry, with up to two numbers it
// wants a recorder to see (sizes, flags). Inline, so that an unarmed seam
// costs a load and a branch: the steps past the end of a file are all this.
inline Outcome Check(const char *op, std::uint64_t a = 0, std::uint64_t b = 0) {
    if (!detail::g_armed.load(std::memory_order_acquire)) [[likely]]
        return Outcome::Proceed;
    return detail::CheckArmed(op, a, b);
}

void Acquired(Kind kind);
void Released(Kind kind);
long Live(Kind kind);
long LiveTotal();
std::string LiveSummary();

// An event: an operation and up to two numbers it reports (sizes, flags).
struct Event {
    std::string op;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
};
using Recorder = std::function<void(const Event &)>;
void SetRecorder(Recorder recorder);  // empty function: stop recording
void Note(const char *op, std::uint64_t a = 0, std::uint64_t b = 0);

}  // namespace korvane::seam
