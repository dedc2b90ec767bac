/*
 * Checks each answer against a stage that runs from waiting through responded to ended, and
 * records it whether or not it fits. The misuse flag is never reset.
 */
#include "platform/WebKit/RecordingURLSchemeTask.hpp"

namespace quillcast::platform {

std::shared_ptr<RecordingURLSchemeTask> RecordingURLSchemeTask::make(std::string_view urlText) {
    return std::make_shared<RecordingURLSchemeTask>(URLRequest{URL::parse(urlText)});
}

void RecordingURLSchemeTask::didReceiveResponse(const AnyURLResponse& response) {
    if (stage_ != Stage::waiting) misused_ = true;
    stage_ = Stage::responded;
    answers_.emplace_back(response);
}

void RecordingURLSchemeTask::didReceiveData(ByteView data) {
    if (stage_ != Stage::responded) misused_ = true;
    // The stage stays at responded, so further pieces may follow.
    answers_.emplace_back(Bytes(data.begin(), data.end()));
}

void RecordingURLSchemeTask::didFinish() {
    if (stage_ != Stage::responded) misused_ = true;
    stage_ = Stage::ended;
    answers_.emplace_back(Finished{});
}

void RecordingURLSchemeTask::didFailWithError(const NSError& error) {
    // A failure is in order both before and after the response, but not after an end.
    if (stage_ == Stage::ended) misused_ = true;
    stage_ = Stage::ended;
    answers_.emplace_back(error);
}

}  // namespace quillcast::platform
