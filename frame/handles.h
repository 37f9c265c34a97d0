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
    MessageHandle(MessageHandle &&other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    MessageHandle &operator=(MessageHandle &&other) noexcept {
        if (this != &other) {
            Release();
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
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
    CryptMemArray() = default;  // no block
    explicit CryptMemArray(DWORD count)
        : data_(static_cast<T *>(CryptMemAlloc(static_cast<ULONG>(count * sizeof(T))))) {}
    ~CryptMemArray() { Release(); }
    CryptMemArray(const CryptMemArray &) = delete;
    CryptMemArray &operator=(const CryptMemArray &) = delete;
    CryptMemArray(CryptMemArray &&other) noexcept : data_(other.data_) { other.data_ = nullptr; }
    T *get() const { return data_; }
    void Release() noexcept {
        if (data_) CryptMemFree(data_);
        data_ = nullptr;
    }

private:
    T *data_ = nullptr;
};

class StoreHandle {
public:
    explicit StoreHandle(HCERTSTORE handle) : handle_(handle) {}
    ~StoreHandle() { Release(); }
    StoreHandle(const StoreHandle &) = delete;
    StoreHandle &operator=(const StoreHandle &) = delete;
    HCERTSTORE get() const { return handle_; }
    void Release() noexcept {
        if (handle_) CertCloseStore(handle_, 0);
        handle_ = nullptr;
    }

private:
    HCERTSTORE handle_;
};

// A certificate context reference, freed unless it is handed on.
class CertificateHandle {
public:
    explicit CertificateHandle(PCCERT_CONTEXT context) : context_(context) {}
    ~CertificateHandle() { Release(); }
    CertificateHandle(const CertificateHandle &) = delete;
    CertificateHandle &operator=(const CertificateHandle &) = delete;
    CertificateHandle(CertificateHandle &&other) noexcept : context_(other.context_) { other.context_ = nullptr; }
    PCCERT_CONTEXT get() const { return context_; }
    // The reference becomes the receiver's.
    PCCERT_CONTEXT HandOut() noexcept {
        PCCERT_CONTEXT out = context_;
        context_ = nullptr;
        return out;
    }
    void Release() noexcept {
        if (context_) CertFreeCertificateContext(context_);
        context_ = nullptr;
    }

private:
    PCCERT_CONTEXT context_;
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
