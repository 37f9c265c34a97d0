// The records behind the layer's opaque handles. A handle is the address of
// its record; each record starts with a tag so that a handle of the wrong
// kind, or one already released, is refused instead of trusted.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "korvane_platform.h"

namespace korvane::crypt {

enum class Tag : std::uint32_t {
    Dead = 0,
    Provider = 0x50525631,  // "PRV1"
    Hash = 0x48534831,      // "HSH1"
    Message = 0x4D534731,   // "MSG1"
    Store = 0x53544F31,     // "STO1"
    Cert = 0x43525431,      // "CRT1"
    Key = 0x4B455931,       // "KEY1"
    ChainEngine = 0x454E4731,  // "ENG1"
    Chain = 0x43484E31,     // "CHN1"
};

template <class Record>
Record *FromHandle(void *handle, Tag tag) {
    auto *record = static_cast<Record *>(handle);
    return (record && record->tag == tag) ? record : nullptr;
}

template <class Record>
Record *FromHandle(ULONG_PTR handle, Tag tag) {
    auto *record = reinterpret_cast<Record *>(handle);
    return (record && record->tag == tag) ? record : nullptr;
}

// Records are made and destroyed through unique_ptr; a handle holds the
// released pointer between the two.
template <class Record, class... Args>
Record *MakeRecord(Args &&...args) noexcept {
    try {
        return std::make_unique<Record>(std::forward<Args>(args)...).release();
    } catch (...) {
        return nullptr;
    }
}

template <class Record>
void DestroyRecord(Record *record) noexcept {
    record->tag = Tag::Dead;
    std::unique_ptr<Record> owned(record);
}

}  // namespace korvane::crypt
