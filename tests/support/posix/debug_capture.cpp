// The Linux layer's debugger output goes to the file that
// KORVANE_DEBUG_OUTPUT names, one string a line.
#include <cstdlib>
#include <fstream>

#include "support/test_files.h"

namespace korvane::test {

// dir comes first because the initializer of file uses it, and members are built in order of
// declaration.
struct DebugCapture::Channel {
    TempDir dir;
    std::string file = dir.File("debug-output.txt");
    std::string previous;
    bool hadPrevious = false;
};

DebugCapture::DebugCapture() : channel_(std::make_unique<Channel>()) {
    // An unset variable and an empty one are kept apart, so the destructor can restore exactly the
    // state found here.
    if (const char *old = std::getenv("KORVANE_DEBUG_OUTPUT")) {
        channel_->previous = old;
        channel_->hadPrevious = true;
    }
    setenv("KORVANE_DEBUG_OUTPUT", channel_->file.c_str(), 1);
}

DebugCapture::~DebugCapture() {
    if (channel_->hadPrevious) setenv("KORVANE_DEBUG_OUTPUT", channel_->previous.c_str(), 1);
    else unsetenv("KORVANE_DEBUG_OUTPUT");
}

std::vector<std::string> DebugCapture::Lines() const {
    std::vector<std::string> lines;
    // A file that was never written cannot be opened and gives no lines.
    std::ifstream in(channel_->file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool RunningUnderWine() { return false; }

}  // namespace korvane::test
