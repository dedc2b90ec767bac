/*
 * Downloads over libcurl in three stages. fetch checks the URL on the caller's thread, perform
 * walks the redirect chain on the worker queue with one performOnce per URL, and the result
 * returns to the main queue. The caller's handle and both queued tasks share one cancel flag, read
 * before the transfer, during it and again before delivery. Destroying the handle cancels too, so
 * a caller must keep it until the completion has run.
 */
#include "platform/SoftwareUpdate/LiveUpdateFetcher.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/SoftwareUpdate/URLComponents.hpp"

namespace quillcast::platform {
namespace {

using Code = SoftwareUpdateError::Code;

// Shared and atomic because the handle sets it on one thread while the transfer reads it on
// another, and either may outlive the other.
struct CancelFlag {
    std::atomic<bool> cancelled{false};
};

class Handle final : public UpdateFetchHandle {
  public:
    explicit Handle(std::shared_ptr<CancelFlag> flag) : flag_(std::move(flag)) {}
    ~Handle() override { cancel(); }
    void cancel() override { flag_->cancelled = true; }

  private:
    std::shared_ptr<CancelFlag> flag_;
};

struct Sink {
    Bytes body;
    std::uint64_t cap = 0;
    bool overflowed = false;
    const CancelFlag* flag = nullptr;
};

// Returning fewer bytes than offered makes curl fail the transfer. With a cap of 10 and 8 bytes
// stored, a chunk of 4 is refused whole, so the body never exceeds the cap.
size_t writeBody(char* data, size_t size, size_t count, void* context) {
    auto& sink = *static_cast<Sink*>(context);
    const size_t n = size * count;
    if (sink.body.size() + n > sink.cap) {
        sink.overflowed = true;
        return 0;  // aborts the transfer
    }
    sink.body.insert(sink.body.end(), data, data + n);
    return n;
}

// A nonzero return makes curl abort the transfer.
int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Sink*>(context)->flag->cancelled.load() ? 1 : 0;
}

// curl does not copy the connectTo list, so it must live until the transfer ends; this owner
// releases both on every return path.
struct CurlEasy {
    CURL* handle = curl_easy_init();
    curl_slist* connectTo = nullptr;
    ~CurlEasy() {
        curl_slist_free_all(connectTo);
        if (handle) curl_easy_cleanup(handle);
    }
};

SoftwareUpdateError unavailable(const std::string& reason) {
    return SoftwareUpdateError(
        Code::feedUnavailable,
        std::string(SoftwareUpdateError::standardDescription(Code::feedUnavailable)) + " (" + reason + ")");
}

// One request, no redirects followed: the body, or the redirect's target in `location`.
std::optional<SoftwareUpdateError> performOnce(const LiveUpdateFetcher::Options& options,
                                               const std::string& url, Sink& sink,
                                               std::optional<std::string>& location) {
    CurlEasy curl;
    if (!curl.handle) return unavailable("no transfer handle");
    CURL* h = curl.handle;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Redirects come back to perform, which checks the host before any request goes to the new
    // address.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (options.certificateAuthorityFile) {
        curl_easy_setopt(h, CURLOPT_CAINFO, options.certificateAuthorityFile->c_str());
        // Clears the default certificate directory, so that only the given file supplies
        // authorities.
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    for (const std::string& entry : options.connectTo)
        curl.connectTo = curl_slist_append(curl.connectTo, entry.c_str());
    if (curl.connectTo) curl_easy_setopt(h, CURLOPT_CONNECT_TO, curl.connectTo);
    // Keeps curl from using signals for time-outs, which is unsuitable in a multithreaded process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, options.totalTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.stallTimeoutSeconds);
    // A declared Content-Length above the cap is refused before the body is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.cap));
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Quillcast-Updater");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // curl calls the progress function only when this is off; without it, cancelling could not
    // stop a running transfer.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);

    const CURLcode result = curl_easy_perform(h);
    // Tested before the general failure, because an overflow otherwise appears as a plain write
    // error.
    if (sink.overflowed || result == CURLE_FILESIZE_EXCEEDED)
        return SoftwareUpdateError(Code::downloadTooLarge);
    if (result != CURLE_OK) return unavailable(curl_easy_strerror(result));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
        char* target = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target);
        if (!target) return unavailable("redirect without a location");
        // Copied because curl owns the string and frees it with the handle on return.
        location = std::string(target);
        return std::nullopt;
    }
    if (status != 200) return unavailable("HTTP status " + std::to_string(status));
    return std::nullopt;
}

UpdateFetchResult perform(const LiveUpdateFetcher::Options& options, const UpdateFetchRequest& request,
                          const CancelFlag& flag) {
    // The smaller limit applies while bytes arrive; together with the later shortfall check, an
    // expected size must be matched exactly.
    const std::uint64_t cap = std::min(request.maxBytes, request.expectedBytes.value_or(request.maxBytes));
    std::string url = request.url;
    for (int hop = 0;; ++hop) {
        // A fresh sink for each hop keeps a redirect response's own body out of the final result.
        Sink sink{{}, cap, false, &flag};
        std::optional<std::string> location;
        if (auto error = performOnce(options, url, sink, location)) return *error;
        if (!location) {
            if (request.expectedBytes && sink.body.size() < *request.expectedBytes) {
                return SoftwareUpdateError(Code::downloadIncomplete);
            }
            return std::move(sink.body);
        }
        const auto target = URLComponents::parse(*location);
        if (!target || !target->isSecureOn(request.host)) return SoftwareUpdateError(Code::redirectedOffHost);
        // With maxRedirects 5, the redirect answered at hop 4 ends the fetch, so at most five
        // requests are sent.
        if (hop + 1 >= options.maxRedirects) return unavailable("too many redirects");
        url = *location;
    }
}

}  // namespace

LiveUpdateFetcher::LiveUpdateFetcher(Options options)
    : options_(std::move(options)),
      queue_(DispatchQueue::make("com.quillcast.mac.update-fetch", DispatchQoS::utility)) {
    // curl's global setup must precede the first handle and runs once per process, however many
    // fetchers exist.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::unique_ptr<UpdateFetchHandle> LiveUpdateFetcher::fetch(UpdateFetchRequest request,
                                                            Completion completion) {
    auto flag = std::make_shared<CancelFlag>();
    auto handle = std::make_unique<Handle>(flag);
    auto main = DispatchQueue::main();
    const auto url = URLComponents::parse(request.url);
    if (!url || !url->isSecureOn(request.host)) {
        // Even an immediate refusal is queued, so the completion never runs inside fetch and the
        // caller can still cancel it.
        main->async([flag, completion = std::move(completion)] {
            if (!flag->cancelled) completion(SoftwareUpdateError(Code::insecureURL));
        });
        return handle;
    }
    // Options are copied into the task, so it does not depend on the fetcher's members.
    queue_->async([options = options_, request = std::move(request), flag, main,
                   completion = std::move(completion)]() mutable {
        // Cancelled while waiting in the queue: no connection is opened.
        if (flag->cancelled) return;
        auto result = std::make_shared<UpdateFetchResult>(perform(options, request, *flag));
        main->async([flag, result, completion = std::move(completion)] {
            // Checked again because the handle may be cancelled after the transfer finishes but
            // before this task runs.
            if (!flag->cancelled) completion(std::move(*result));
        });
    });
    return handle;
}

}  // namespace quillcast::platform
