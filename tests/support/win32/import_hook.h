// Replaces one imported function of this program, by its entry in the
// program's import table, while the object lives: the suite counts the
// system calls that the library's code makes without the library knowing.
#pragma once

#include <string>

#include "platform_api.h"

namespace korvane::test {

class ImportHook {
public:
    // `dll` as the import table names it (case-insensitive), e.g. "kernel32.dll".
    ImportHook(const char *dll, const char *function, void *replacement);
    ~ImportHook();
    ImportHook(const ImportHook &) = delete;
    ImportHook &operator=(const ImportHook &) = delete;
    bool installed() const { return slot_ != nullptr; }
    // The function that the entry held before.
    template <class F>
    F original() const {
        return reinterpret_cast<F>(original_);
    }

private:
    void Write(void *value);
    void **slot_ = nullptr;
    void *original_ = nullptr;
};

}  // namespace korvane::test
