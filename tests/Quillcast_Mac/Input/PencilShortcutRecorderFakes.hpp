// Fakes of what the shortcut recorder talks to: the application shell's recording flag and the
// settings page's result sink, each keeping what it was told.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Quillcast_Mac/Input/PencilShortcutRecorder.hpp"

namespace quillcast::recordertest {

class FakeShell final : public PencilShortcutRecorder::Shell {
  public:
    void setRecordingPencilShortcut(bool recording) override { calls.push_back(recording); }
    std::vector<bool> calls;
};

class FakePageSink final : public PencilShortcutRecorder::PageSink {
  public:
    using Result = std::pair<std::optional<PencilChord>, std::string>;
    void sendShortcutRecorded(const std::optional<PencilChord>& chord, const std::string& id) override {
        results.emplace_back(chord, id);
    }
    std::vector<Result> results;
};

}  // namespace quillcast::recordertest
