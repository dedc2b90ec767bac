// A scheme task for tests and fuzzing: it carries a request and records every answer in order, so a
// test can compare the whole exchange. It also notes answers given in a wrong order (data before a
// response, anything after the finish or a failure) instead of aborting, as a test wants to see them.
#pragma once

#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/WebKit/WKURLSchemeTask.hpp"

namespace quillcast::platform {

class RecordingURLSchemeTask final : public WKURLSchemeTask {
  public:
    struct Finished {
        friend bool operator==(const Finished&, const Finished&) = default;
    };
    using Answer = std::variant<AnyURLResponse, Bytes, Finished, NSError>;

    explicit RecordingURLSchemeTask(URLRequest request) : request_(std::move(request)) {}
    // A task for the URL text (a request without URL when the text does not parse).
    static std::shared_ptr<RecordingURLSchemeTask> make(std::string_view urlText);

    const URLRequest& request() const override { return request_; }
    void didReceiveResponse(const AnyURLResponse& response) override;
    void didReceiveData(ByteView data) override;
    void didFinish() override;
    void didFailWithError(const NSError& error) override;

    const std::vector<Answer>& answers() const { return answers_; }
    // True once an answer came in a wrong order.
    bool misused() const { return misused_; }

  private:
    enum class Stage { waiting, responded, ended };

    URLRequest request_;
    std::vector<Answer> answers_;
    Stage stage_ = Stage::waiting;
    bool misused_ = false;
};

}  // namespace quillcast::platform
