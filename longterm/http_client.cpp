#include "http_client.h"

#include <curl/curl.h>

#include <memory>

namespace korvane::longterm {
namespace {

struct Answer {
    Bytes body;
    std::size_t limit = 0;
    bool tooLarge = false;
};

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

struct CurlDeleter {
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

Bytes Fetch(const std::string &url, const std::string *contentType, const Bytes *body, const HttpLimits &limits) {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    std::unique_ptr<CURL, CurlDeleter> curl(ready ? curl_easy_init() : nullptr);
    if (!curl) throw LongTermError(url + ": the HTTP client could not start");
    Answer answer;
    answer.limit = limits.largestAnswer;
    std::unique_ptr<curl_slist, ListDeleter> headers;
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, limits.timeoutSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, limits.timeoutSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    if (body) {
        headers.reset(curl_slist_append(nullptr, ("Content-Type: " + *contentType).c_str()));
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    const CURLcode rc = curl_easy_perform(curl.get());
    if (answer.tooLarge)
        throw LongTermError(url + ": the answer is larger than " + std::to_string(limits.largestAnswer) + " bytes");
    if (rc == CURLE_OPERATION_TIMEDOUT)
        throw LongTermError(url + ": no answer within " + std::to_string(limits.timeoutSeconds) + " s");
    if (rc != CURLE_OK)
        throw LongTermError(url + ": " + (error[0] ? std::string(error) : std::string(curl_easy_strerror(rc))));
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) throw LongTermError(url + ": the server answered HTTP " + std::to_string(status));
    return answer.body;
}

}  // namespace

Bytes HttpPost(const std::string &url, const std::string &contentType, const Bytes &body, const HttpLimits &limits) {
    return Fetch(url, &contentType, &body, limits);
}

Bytes HttpGet(const std::string &url, const HttpLimits &limits) { return Fetch(url, nullptr, nullptr, limits); }

}  // namespace korvane::longterm
