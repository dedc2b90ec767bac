// Records one key chord from the keyboard for the settings page, while the settings window is key:
// a local monitor sees the key events first, the first key pressed becomes a PencilChord (nothing for a
// key outside PencilKeyCodes), and the recorded key's down, repeats and up are kept from the window
// while the recording lasts. The application shell's recording flag is on from start to stop, so that
// pencil gestures fire no shortcuts meanwhile. Owned by the settings-page bridge; main thread only.
// Recorded chords are never logged (nothing here logs).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Quillcast_Mac/Input/PencilChord.hpp"
#include "platform/AppKit/NSEventMonitors.hpp"

namespace quillcast {

class PencilShortcutRecorder final : public std::enable_shared_from_this<PencilShortcutRecorder> {
  public:
    // What the recorder needs of the application shell.
    class Shell {
      public:
        virtual ~Shell() = default;
        // Called with true when a recording starts and false when it stops; main thread.
        virtual void setRecordingPencilShortcut(bool recording) = 0;
    };
    // Where the settings page hears the result of its recording request.
    class PageSink {
      public:
        virtual ~PageSink() = default;
        // The chord recorded for the request `id`, or nothing when it ended without one; main thread.
        virtual void sendShortcutRecorded(const std::optional<PencilChord>& chord, const std::string& id) = 0;
    };
    // Receives the one result of a recording request.
    using Capture = std::function<void(std::optional<PencilChord> chord)>;

    // Key-down, key-up and modifier change.
    static constexpr platform::NSEventMask eventMask = 0x1C00;
    // Shift, Control, Option and Command.
    static constexpr std::uint64_t modifierMask = 0x1E0000;

    // `shell` is held weakly.
    static std::shared_ptr<PencilShortcutRecorder> make(std::shared_ptr<platform::NSEventMonitors> events,
                                                        std::weak_ptr<Shell> shell);
    // Released while recording: the monitor is removed and the shell's flag turned off; the pending
    // capture, if any, is dropped uncalled.
    ~PencilShortcutRecorder();
    PencilShortcutRecorder(const PencilShortcutRecorder&) = delete;
    PencilShortcutRecorder& operator=(const PencilShortcutRecorder&) = delete;

    // A capture that sends its result to `page` under the request `id`; nothing once the page is gone.
    static Capture sendingTo(std::weak_ptr<PageSink> page, std::string id);

    // Stops any recording, then records for `window` (held weakly) into `capture`. When `window` is
    // null or not the key window, or the monitor cannot be installed, `capture` receives nothing at
    // once and no recording remains.
    void start(const std::shared_ptr<platform::NSWindow>& window, Capture capture);
    // Ends the recording; a pending capture receives nothing. An idle recorder does nothing at all.
    void stop();
    // The monitor's handler: the event to pass on, or nothing to swallow it.
    std::optional<platform::NSEvent> handleEvent(const platform::NSEvent& event);

    // A monitor is installed or a capture is pending.
    bool isRecording() const { return monitor_ || capture_; }

  private:
    PencilShortcutRecorder(std::shared_ptr<platform::NSEventMonitors> events, std::weak_ptr<Shell> shell);
    void tellShell(bool recording) const;

    std::shared_ptr<platform::NSEventMonitors> events_;
    std::weak_ptr<Shell> shell_;
    std::optional<platform::NSEventMonitors::Token> monitor_;
    Capture capture_;
    std::optional<std::uint16_t> recordedKey_;
    std::weak_ptr<platform::NSWindow> window_;
    // Counts starts, so that a start can tell another one ran inside the capture it ended.
    std::uint64_t starts_ = 0;
};

}  // namespace quillcast
