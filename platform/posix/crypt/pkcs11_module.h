// PKCS#11 modules and sessions. A module is loaded and initialised once per
// path and shared by leases: the store that lists its certificates, the
// contexts' key bindings and their key handles. The last lease to go
// finalises and unloads it, so a process that has let go of its tokens holds
// nothing of the module.
#pragma once

#include <p11-kit/pkcs11.h>

#include <mutex>
#include <string>
#include <vector>

#include "korvane_platform.h"

namespace korvane::crypt {

struct LoadedModule;

class ModuleLease {
public:
    // The module at `path`, loaded on first use; an empty lease, with the last
    // error set, when it cannot be loaded or initialised.
    static ModuleLease Acquire(const std::string &path);

    ModuleLease() = default;
    ModuleLease(const ModuleLease &other);
    ModuleLease(ModuleLease &&other) noexcept;
    ModuleLease &operator=(ModuleLease other) noexcept;
    ~ModuleLease();

    explicit operator bool() const { return module_ != nullptr; }
    CK_FUNCTION_LIST &Api() const;
    // Tokens keep one login state for all sessions of the process, so every
    // token operation of the module runs under this lock.
    std::mutex &Operations() const;

private:
    explicit ModuleLease(LoadedModule *module) : module_(module) {}
    LoadedModule *module_ = nullptr;
};

// The module KORVANE_PKCS11_MODULE names, else p11-kit's proxy, which
// aggregates the modules p11-kit has registered.
std::string ConfiguredModulePath();

// The platform's last-error value for a failed token call.
DWORD TokenError(CK_RV rv);

// A session on a slot, closed by Close() or when it goes; callers hold the
// module's operation lock around both.
class Session {
public:
    Session(ModuleLease module, CK_SLOT_ID slot);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    CK_RV OpenResult() const { return openResult_; }
    bool IsOpen() const { return open_; }
    const ModuleLease &Module() const { return module_; }
    CK_SESSION_HANDLE get() const { return handle_; }
    void Close() noexcept;

    bool LoggedIn() const;
    // Objects that match every attribute of the template.
    std::vector<CK_OBJECT_HANDLE> Find(std::vector<CK_ATTRIBUTE> attributes) const;
    // An attribute's value; empty when the object has none or hides it.
    std::vector<CK_BYTE> Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const;

private:
    ModuleLease module_;
    CK_SESSION_HANDLE handle_ = 0;
    CK_RV openResult_ = CKR_OK;
    bool open_ = false;
};

// A template entry for a value held by the caller.
template <class Value>
CK_ATTRIBUTE AttributeOf(CK_ATTRIBUTE_TYPE type, Value &value) {
    return CK_ATTRIBUTE{type, &value, sizeof value};
}
CK_ATTRIBUTE AttributeOf(CK_ATTRIBUTE_TYPE type, std::vector<CK_BYTE> &value);

}  // namespace korvane::crypt
