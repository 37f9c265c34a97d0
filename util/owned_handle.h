// Owns a platform handle and releases it with the given call: a certificate
// context, a message, a hash, a provider context.
#pragma once

namespace korvane {

template <class Handle, auto Release>
struct Owned {
    Handle handle{};
    Owned() = default;
    explicit Owned(Handle held) : handle(held) {}
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() {
        if (handle) Release(handle);
    }
};

}  // namespace korvane
