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

// A certificate's private key. The acquisition says whether the handle is the
// caller's to release; one the platform keeps with the context is left alone.
class PrivateKeyHandle {
public:
    PrivateKeyHandle() = default;
    ~PrivateKeyHandle() { Release(); }
    PrivateKeyHandle(const PrivateKeyHandle &) = delete;
    PrivateKeyHandle &operator=(const PrivateKeyHandle &) = delete;
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE *Cell() { return &handle_; }
    DWORD *KeySpecCell() { return &keySpec_; }
    BOOL *CallerFreeCell() { return &callerFree_; }
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE get() const { return handle_; }
    DWORD keySpec() const { return keySpec_; }
    void Release() noexcept {
        if (handle_ && callerFree_) CryptReleaseContext(handle_, 0);
        handle_ = 0;
    }

private:
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle_ = 0;
    DWORD keySpec_ = 0;
    BOOL callerFree_ = FALSE;
};

class MessageHandle {
public:
    explicit MessageHandle(HCRYPTMSG handle) : handle_(handle) {}
    ~MessageHandle() { Release(); }
    MessageHandle(const MessageHandle &) = delete;
    MessageHandle &operator=(const MessageHandle &) = delete;
    HCRYPTMSG get() const { return handle_; }
    void Release() noexcept {
        if (handle_) CryptMsgClose(handle_);
        handle_ = nullptr;
    }

private:
    HCRYPTMSG handle_;
};

// A block from CryptMemAlloc, typed as the array it holds.
template <class T>
class CryptMemArray {
public:
    explicit CryptMemArray(DWORD count)
        : data_(static_cast<T *>(CryptMemAlloc(static_cast<ULONG>(count * sizeof(T))))) {}
    ~CryptMemArray() { Release(); }
    CryptMemArray(const CryptMemArray &) = delete;
    CryptMemArray &operator=(const CryptMemArray &) = delete;
    T *get() const { return data_; }
    void Release() noexcept {
        if (data_) CryptMemFree(data_);
        data_ = nullptr;
    }

private:
    T *data_;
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
