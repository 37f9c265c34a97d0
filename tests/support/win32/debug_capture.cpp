// On Windows a string for the debugger travels as an exception that
// OutputDebugStringA raises and handles itself; a vectered handler sees it
// first, copies the string and lets it go on.
#include <mutex>

#include "platform_api.h"
#include "support/test_files.h"

namespace korvane::test {
namespace {

// DBG_PRINTEXCEPTION_C: arguments are the length with the NUL and the text.
constexpr DWORD kDebugPrint = 0x40010006;

std::mutex g_mutex;
std::vector<std::string> *g_lines = nullptr;

LONG CALLBACK CopyDebugString(EXCEPTION_POINTERS *info) {
    const EXCEPTION_RECORD *record = info->ExceptionRecord;
    if (record->ExceptionCode == kDebugPrint && record->NumberParameters >= 2) {
        const auto *text = reinterpret_cast<const char *>(record->ExceptionInformation[1]);
        const auto length = static_cast<std::size_t>(record->ExceptionInformation[0]);
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_lines && text) g_lines->emplace_back(text, length ? length - 1 : 0);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

struct DebugCapture::Channel {
    std::vector<std::string> lines;
    void *handler = nullptr;
};

DebugCapture::DebugCapture() : channel_(std::make_unique<Channel>()) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines = &channel_->lines;
    channel_->handler = AddVectoredExceptionHandler(1, CopyDebugString);
}

DebugCapture::~DebugCapture() {
    if (channel_->handler) RemoveVectoredExceptionHandler(channel_->handler);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines = nullptr;
}

std::vector<std::string> DebugCapture::Lines() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return channel_->lines;
}

bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace korvane::test
