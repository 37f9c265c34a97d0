// One imported function replaced while the object lives: see import_hook.h.
#include "support/win32/import_hook.h"

#include <cstring>

namespace korvane::test {
namespace {

// The import table entry of `function` from `dll` in the program's image.
void **FindSlot(const char *dll, const char *function) {
    // A null name means the program's own executable. Other modules have import tables of their
    // own, so their calls are not redirected.
    auto *base = reinterpret_cast<BYTE *>(GetModuleHandleA(nullptr));
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!directory.VirtualAddress) return nullptr;
    // The descriptors have no count; one with a zero Name ends them.
    for (auto *entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + directory.VirtualAddress);
         entry->Name; ++entry) {
        if (_stricmp(reinterpret_cast<const char *>(base + entry->Name), dll) != 0) continue;
        // Two parallel arrays: the first still leads to the names, while the loader has filled the
        // second with addresses. They must advance together for a name to match its slot.
        auto *names = reinterpret_cast<const IMAGE_THUNK_DATA *>(base + entry->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal has no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto *byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), function) == 0)
                return reinterpret_cast<void **>(&slots->u1.Function);
        }
    }
    return nullptr;
}

}  // namespace

ImportHook::ImportHook(const char *dll, const char *function, void *replacement) {
    slot_ = FindSlot(dll, function);
    // When the entry is not found, installed() stays false and the destructor writes nothing.
    if (!slot_) return;
    // Must be read before Write replaces it, as the destructor puts this value back.
    original_ = *slot_;
    Write(replacement);
}

ImportHook::~ImportHook() {
    // Two hooks on the same entry must go in reverse order of creation, or the older replacement
    // would be written back last.
    if (slot_) Write(original_);
}

void ImportHook::Write(void *value) {
    DWORD was = 0;
    // The page of the table may be read-only once the program is loaded, so it is made writable
    // just for the store.
    VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &was);
    *slot_ = value;
    // VirtualProtect fails without a place for the old protection, so `was` serves again.
    VirtualProtect(slot_, sizeof *slot_, was, &was);
}

}  // namespace korvane::test
