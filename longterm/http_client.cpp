// HTTP requests to the time and revocation services, through libcurl: see http_client.h.
#include "http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>
#include <type_traits>

namespace korvane::longterm {
namespace {

// libcurl, loaded on the first fetch: a command that never fetches does not
// pay for it and the twenty libraries it brings.
class Curl {
public:
    // decltype takes only the types from curl.h; the functions themselves are reached through
    // these pointers, which Load fills. No call names a libcurl symbol directly, so a new call
    // needs a pointer here and a bind line in Load.
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_global_cleanup) global_cleanup = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;

    // The library, loaded and started once; nullptr when it cannot be.
    static const Curl *Get() {
        // A local static runs Load once even when several threads arrive together. A failed load
        // is remembered as null too, so later fetches fail at once instead of trying again.
        static const std::unique_ptr<Curl> curl = Load();
        return curl.get();
    }

    // started_ is set only after global_init succeeded. A Curl dropped halfway through Load, whose
    // global_cleanup may still be null, therefore calls nothing here.
    ~Curl() {
        if (started_) global_cleanup();
    }

private:
    struct Unload {
        void operator()(void *library) const { dlclose(library); }
    };

    static std::unique_ptr<Curl> Load() {
        // Declared before `curl`, so on an early return the half-filled Curl is destroyed first
        // and the library unloaded after it.
        std::unique_ptr<void, Unload> library(dlopen(KORVANE_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL));
        if (!library) return nullptr;
        auto curl = std::make_unique<Curl>();
        bool found = true;
        auto bind = [&](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library.get(), name));
            found = found && function;
        };
        bind(curl->global_init, "curl_global_init");
        bind(curl->global_cleanup, "curl_global_cleanup");
        bind(curl->easy_init, "curl_easy_init");
        bind(curl->easy_cleanup, "curl_easy_cleanup");
        bind(curl->easy_setopt, "curl_easy_setopt");
        bind(curl->easy_perform, "curl_easy_perform");
        bind(curl->easy_getinfo, "curl_easy_getinfo");
        bind(curl->easy_strerror, "curl_easy_strerror");
        bind(curl->slist_append, "curl_slist_append");
        bind(curl->slist_free_all, "curl_slist_free_all");
        // The order matters: with a symbol missing, `found` is false and global_init, perhaps the
        // null one, is not called.
        if (!found || curl->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
        curl->started_ = true;
        curl->library_ = std::move(library);
        return curl;
    }

    // Unloaded after the destructor's cleanup call.
    std::unique_ptr<void, Unload> library_;
    bool started_ = false;
};

struct Answer {
    Bytes body;
    std::size_t limit = 0;
    bool tooLarge = false;
};

// libcurl calls this for each piece that arrives. With a limit of 4194304 and 4190000 bytes held,
// a piece of 16384 would make 4206384, so it is refused whole; an answer of exactly the limit
// still passes.
std::size_t Collect(char *data, std::size_t size, std::size_t count, void *user) {
    auto *answer = static_cast<Answer *>(user);
    const std::size_t n = size * count;
    if (answer->body.size() + n > answer->limit) {
        answer->tooLarge = true;
        return 0;  // stops the transfer
    }
    answer->body.insert(answer->body.end(), data, data + n);
    return n;
}

Bytes Fetch(const std::string &url, const std::string *contentType, const Bytes *body, const HttpLimits &limits) {
    const Curl *api = Curl::Get();
    auto cleanup = [api](CURL *handle) { api->easy_cleanup(handle); };
    // unique_ptr does not run its deleter on a null handle, so `cleanup` never follows a null
    // `api`. A library that did not load and a handle that was not made end in the same error.
    std::unique_ptr<CURL, decltype(cleanup)> curl(api ? api->easy_init() : nullptr, cleanup);
    if (!curl) throw LongTermError(url + ": the HTTP client could not start");
    Answer answer;
    answer.limit = limits.largestAnswer;
    auto freeList = [api](curl_slist *list) { api->slist_free_all(list); };
    std::unique_ptr<curl_slist, decltype(freeList)> headers(nullptr, freeList);
    char error[CURL_ERROR_SIZE] = "";
    CURL *const c = curl.get();
    api->easy_setopt(c, CURLOPT_URL, url.c_str());
    api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // easy_setopt is variadic, so each number must already have the type libcurl reads: long here,
    // curl_off_t for the body size. Zero would mean no time limit to libcurl, so a caller with no
    // time left must not get this far.
    api->easy_setopt(c, CURLOPT_TIMEOUT, limits.timeoutSeconds);
    api->easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.timeoutSeconds);
    api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    api->easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
    api->easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    if (body) {
        headers.reset(api->slist_append(nullptr, ("Content-Type: " + *contentType).c_str()));
        api->easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        // libcurl keeps this pointer and does not copy the bytes, so `body` has to outlive
        // easy_perform. The size is given on the next line because DER may hold zero bytes, at
        // which a measured length would stop.
        api->easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
        api->easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    const CURLcode rc = api->easy_perform(c);
    // Tested before `rc`, since the short count from Collect comes back as a plain write error
    // that would hide the real cause.
    if (answer.tooLarge)
        throw LongTermError(url + ": the answer is larger than " + std::to_string(limits.largestAnswer) + " bytes");
    if (rc == CURLE_OPERATION_TIMEDOUT)
        throw LongTermError(url + ": no answer within " + std::to_string(limits.timeoutSeconds) + " s");
    if (rc != CURLE_OK)
        throw LongTermError(url + ": " + (error[0] ? std::string(error) : std::string(api->easy_strerror(rc))));
    long status = 0;
    api->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Redirects are not followed unless libcurl is told to, so a 301 ends here as a failure, like
    // a 404 or a 204.
    if (status != 200) throw LongTermError(url + ": the server answered HTTP " + std::to_string(status));
    return answer.body;
}

}  // namespace

Bytes HttpPost(const std::string &url, const std::string &contentType, const Bytes &body, const HttpLimits &limits) {
    return Fetch(url, &contentType, &body, limits);
}

Bytes HttpGet(const std::string &url, const HttpLimits &limits) { return Fetch(url, nullptr, nullptr, limits); }

}  // namespace korvane::longterm
