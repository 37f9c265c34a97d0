// One small owner per platform handle type. Each releases its handle when it
// goes out of scope, or earlier through Release() where a release order asks
// for it.
#pragma once

#include "platform_api.h"

namespace korvane {

class ProviderHandle {
public:
    ProviderHandle() = default;
    ~ProviderHandle() { Release(); }
    ProviderHandle(const ProviderHandle &) = delete;
    ProviderHandle &operator=(const ProviderHandle &) = delete;
    HCRYPTPROV *Cell() { return &handle_; }
    HCRYPTPROV get() const { return handle_; }
    void Release() noexcept {
        if (handle_) CryptReleaseContext(handle_, 0);
        handle_ = 0;
    }

private:
    HCRYPTPROV handle_ = 0;
};

class HashHandle {
public:
    HashHandle() = default;
    ~HashHandle() { Release(); }
    HashHandle(const HashHandle &) = delete;
    HashHandle &operator=(const HashHandle &) = delete;
    HCRYPTHASH *Cell() { return &handle_; }
    HCRYPTHASH get() const { return handle_; }
    void Release() noexcept {
        if (handle_) CryptDestroyHash(handle_);
        handle_ = 0;
    }

private:
    HCRYPTHASH handle_ = 0;
};

// Closes a file that the call opened, without raising, if the call has not
// closed it itself; declared right after the open so that it closes the file
// before what was acquired earlier is released.
class OpenFileGuard {
public:
    explicit OpenFileGuard(CFile &file) : file_(file) {}
    ~OpenFileGuard() { file_.Abort(); }
    OpenFileGuard(const OpenFileGuard &) = delete;
    OpenFileGuard &operator=(const OpenFileGuard &) = delete;

private:
    CFile &file_;
};

}  // namespace korvane
