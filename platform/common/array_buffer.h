// A block from the platform's array allocator, owned for one scope. The
// allocator raises CMemoryException instead of yielding null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvane_platform.h"

namespace korvane {

// The largest block the array allocator serves, as on the 32-bit platform:
// a request of 2 GiB or more cannot be served.
inline constexpr std::size_t kMaxArrayBlock = 0x7FFFFFFF;

// Implemented by each platform. Both raise CMemoryException. A zeroed block
// comes zero from the system: a large one is fresh pages that nothing
// touches until they are written, so an area sized from a file's numbers
// costs only what is read into it.
BYTE *AllocateArray(std::size_t size);
BYTE *AllocateZeroedArray(std::size_t size);
void FreeArray(BYTE *block) noexcept;

// Asks ArrayBuffer for a zeroed block.
struct ZeroFilled {};

class ArrayBuffer {
public:
    explicit ArrayBuffer(std::size_t size) : data_(AllocateArray(size)), size_(size) {}
    ArrayBuffer(std::size_t size, ZeroFilled) : data_(AllocateZeroedArray(size)), size_(size) {}
    ~ArrayBuffer() { Release(); }
    ArrayBuffer(const ArrayBuffer &) = delete;
    ArrayBuffer &operator=(const ArrayBuffer &) = delete;
    ArrayBuffer(ArrayBuffer &&other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    ArrayBuffer &operator=(ArrayBuffer &&other) noexcept {
        if (this != &other) {
            Release();
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }

    BYTE *data() const { return data_; }
    std::size_t size() const { return size_; }
    // Frees the block before the scope ends, where the release order asks it.
    void Release() noexcept {
        if (data_) FreeArray(data_);
        data_ = nullptr;
    }

private:
    BYTE *data_;
    std::size_t size_;
};

}  // namespace korvane
