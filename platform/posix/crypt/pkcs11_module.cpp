// PKCS#11 modules and sessions, shared by leases: see pkcs11_module.h.
#include "pkcs11_module.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include "seam.h"

#ifndef KORVANE_P11_KIT_PROXY
#define KORVANE_P11_KIT_PROXY "p11-kit-proxy.so"
#endif

namespace korvane::crypt {

// One entry per module path, shared by the leases on it. `leases` changes only under the registry
// lock. `operations` is a separate mutex handed out through ModuleLease::Operations, so holding it
// does not block taking or dropping leases.
struct LoadedModule {
    std::string path;
    void *library = nullptr;
    CK_FUNCTION_LIST *api = nullptr;
    bool finalizeOnUnload = false;  // false when another part of the process initialised it
    long leases = 0;
    std::mutex operations;
};

namespace {

// Loading, initialising, finalising and unloading happen under one lock, so a
// module being finalised is never handed to a new lease half torn down.
struct Registry {
    std::mutex lock;
    // Held by pointer because leases keep the raw LoadedModule address, which must survive the
    // vector growing or erasing a neighbour.
    std::vector<std::unique_ptr<LoadedModule>> modules;
};

Registry &TheRegistry() {
    static Registry registry;
    return registry;
}

void ReportUnloadable(const std::string &path, const char *reason) {
    // dlerror may return null, and appending a null char pointer to a string is undefined.
    const std::string text = "PKCS#11 module " + path + " not loaded: " + (reason ? reason : "no reason given");
    OutputDebugStringA(text.c_str());
}

std::unique_ptr<LoadedModule> Load(const std::string &path) {
    auto module = std::make_unique<LoadedModule>();
    module->path = path;
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call. RTLD_LOCAL keeps the
    // C_ names, which PKCS#11 modules have in common, from resolving against each other.
    module->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->library) {
        ReportUnloadable(path, dlerror());
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module->library, "C_GetFunctionList"));
    CK_RV rv = getFunctionList ? getFunctionList(&module->api) : CKR_FUNCTION_NOT_SUPPORTED;
    if (rv == CKR_OK && module->api) {
        CK_C_INITIALIZE_ARGS args{};
        // With the mutex callbacks left null, this flag tells the module that several threads may
        // call it and that it should lock with the system's own primitives.
        args.flags = CKF_OS_LOCKING_OK;
        rv = module->api->C_Initialize(&args);
        // Must be taken before the next line turns "already initialised" into success: only the
        // caller whose C_Initialize returned CKR_OK may finalise.
        module->finalizeOnUnload = rv == CKR_OK;
        if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) rv = CKR_OK;
    }
    if (rv != CKR_OK || !module->api) {
        ReportUnloadable(path, "not a PKCS#11 module, or it failed to initialise");
        dlclose(module->library);
        SetLastError(NTE_PROVIDER_DLL_FAIL);
        return nullptr;
    }
    seam::Acquired(seam::Kind::Module);
    return module;
}

// The caller holds the registry lock. C_Finalize comes first because its code lives in the library
// that dlclose may unmap.
void Unload(LoadedModule &module) {
    if (module.finalizeOnUnload) module.api->C_Finalize(nullptr);
    dlclose(module.library);
    seam::Released(seam::Kind::Module);
}

}  // namespace

// Loads a path on its first lease and afterwards only counts: three leases on one path mean one
// Load and a count of 3. On failure the lease is empty and the last error is set.
ModuleLease ModuleLease::Acquire(const std::string &path) {
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto found = std::find_if(registry.modules.begin(), registry.modules.end(),
                              [&](const auto &m) { return m->path == path; });
    LoadedModule *module = found != registry.modules.end() ? found->get() : nullptr;
    if (!module) {
        try {
            std::unique_ptr<LoadedModule> loaded = Load(path);
            if (!loaded) return {};
            registry.modules.push_back(std::move(loaded));
        } catch (const std::bad_alloc &) {
            SetLastError(NTE_NO_MEMORY);
            return {};
        }
        module = registry.modules.back().get();
    }
    ++module->leases;
    return ModuleLease(module);
}

// The source lease keeps the count at 1 or more, so the module cannot be unloaded before the lock
// is taken.
ModuleLease::ModuleLease(const ModuleLease &other) : module_(other.module_) {
    if (!module_) return;
    std::lock_guard<std::mutex> guard(TheRegistry().lock);
    ++module_->leases;
}

ModuleLease::ModuleLease(ModuleLease &&other) noexcept : module_(std::exchange(other.module_, nullptr)) {}

// Taking the argument by value serves both copy and move. After the swap it holds the old module,
// whose lease ends with it.
ModuleLease &ModuleLease::operator=(ModuleLease other) noexcept {
    std::swap(module_, other.module_);
    return *this;
}

ModuleLease::~ModuleLease() {
    if (!module_) return;
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (--module_->leases > 0) return;
    // Unload before erasing, since erasing destroys the LoadedModule that Unload reads.
    Unload(*module_);
    std::erase_if(registry.modules, [this](const auto &m) { return m.get() == module_; });
}

// Needs a non-empty lease: module_ is dereferenced unchecked, as it is in Operations.
CK_FUNCTION_LIST &ModuleLease::Api() const { return *module_->api; }
std::mutex &ModuleLease::Operations() const { return module_->operations; }

std::string ConfiguredModulePath() {
    const char *named = std::getenv("KORVANE_PKCS11_MODULE");
    // A variable that is set but empty counts as unset.
    return named && *named ? named : KORVANE_P11_KIT_PROXY;
}

// For failures only: CKR_OK has no case and would come back as NTE_FAIL.
DWORD TokenError(CK_RV rv) {
    switch (rv) {
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
        return SCARD_W_WRONG_CHV;
    case CKR_PIN_LOCKED:
        return SCARD_W_CHV_BLOCKED;
    case CKR_USER_NOT_LOGGED_IN:
        return SCARD_W_CARD_NOT_AUTHENTICATED;
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_DEVICE_REMOVED:
    case CKR_SLOT_ID_INVALID:
    // A lost session is reported like a removed card.
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
        return SCARD_E_NO_SMARTCARD;
    case CKR_HOST_MEMORY:
    case CKR_DEVICE_MEMORY:
        return NTE_NO_MEMORY;
    default:
        return NTE_FAIL;
    }
}

// Failure does not throw; it is kept in openResult_, with open_ left false. Without CKF_RW_SESSION
// the session is read-only.
Session::Session(ModuleLease module, CK_SLOT_ID slot) : module_(std::move(module)) {
    if (seam::Check("C_OpenSession", slot) != seam::Outcome::Proceed) {
        openResult_ = CKR_DEVICE_REMOVED;
        return;
    }
    openResult_ = module_.Api().C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle_);
    open_ = openResult_ == CKR_OK;
    if (open_) seam::Acquired(seam::Kind::Session);
}

Session::~Session() { Close(); }

// Clearing open_ makes a second call harmless, so the destructor can follow an explicit Close. The
// module_ lease outlives the destructor's body, keeping the library loaded for this call.
void Session::Close() noexcept {
    if (!open_) return;
    module_.Api().C_CloseSession(handle_);
    open_ = false;
    seam::Released(seam::Kind::Session);
}

// Asks the module instead of remembering a login, because PKCS#11 shares login state among an
// application's sessions with a token. A security officer login does not count.
bool Session::LoggedIn() const {
    CK_SESSION_INFO info{};
    if (module_.Api().C_GetSessionInfo(handle_, &info) != CKR_OK) return false;
    return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS;
}

std::vector<CK_OBJECT_HANDLE> Session::Find(std::vector<CK_ATTRIBUTE> attributes) const {
    std::vector<CK_OBJECT_HANDLE> found;
    CK_FUNCTION_LIST &api = module_.Api();
    if (api.C_FindObjectsInit(handle_, attributes.data(), attributes.size()) != CKR_OK) return found;
    CK_OBJECT_HANDLE batch[16];
    CK_ULONG count = 0;
    // Twenty matches may arrive as 16, then 4, then a count of 0 that ends the loop.
    while (api.C_FindObjects(handle_, batch, std::size(batch), &count) == CKR_OK && count > 0)
        found.insert(found.end(), batch, batch + count);
    // Ends the search; while one is active, the session refuses another C_FindObjectsInit.
    api.C_FindObjectsFinal(handle_);
    return found;
}

// Asks for the length with a null buffer, then fetches the value. An empty result means a failed
// call, an unavailable attribute or a value of no length.
std::vector<CK_BYTE> Session::Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
    CK_FUNCTION_LIST &api = module_.Api();
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    if (api.C_GetAttributeValue(handle_, object, &attribute, 1) != CKR_OK ||
        attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return {};
    std::vector<CK_BYTE> value(attribute.ulValueLen);
    attribute.pValue = value.data();
    if (api.C_GetAttributeValue(handle_, object, &attribute, 1) != CKR_OK) return {};
    // The second call may report fewer bytes than the first: 72 announced and 70 written leaves
    // 70.
    value.resize(attribute.ulValueLen);
    return value;
}

// The attribute borrows the vector's memory, so `value` must outlive it and not be resized
// meanwhile.
CK_ATTRIBUTE AttributeOf(CK_ATTRIBUTE_TYPE type, std::vector<CK_BYTE> &value) {
    return CK_ATTRIBUTE{type, value.data(), value.size()};
}

}  // namespace korvane::crypt
