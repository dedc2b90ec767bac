#include "Quillcast_Mac/Input/PencilShortcutResolver.hpp"

#include <algorithm>
#include <utility>

#include "Quillcast_Mac/Input/PencilKeyCodes.hpp"
#include "platform/Accessibility/Accessibility.hpp"
#include "platform/Accessibility/SimulatedAccessibility.hpp"
#include "platform/AppKit/NSWorkspace.hpp"
#include "platform/AppKit/SimulatedWorkspace.hpp"
#include "platform/Foundation/ProcessTable.hpp"
#include "platform/Foundation/Text.hpp"

namespace quillcast {

namespace Text = platform::Text;
using platform::AXUIElement;
using platform::kAXErrorSuccess;

PencilShortcutResolver::PencilShortcutResolver()
    : PencilShortcutResolver([] { return defaultFrontmost(); }, platform::SimulatedAccessibility::system()) {}

PencilShortcutResolver::PencilShortcutResolver(Frontmost frontmost,
                                               std::shared_ptr<platform::Accessibility> accessibility)
    : frontmost(std::move(frontmost)), accessibility_(std::move(accessibility)) {}

std::shared_ptr<platform::NSRunningApplication> PencilShortcutResolver::defaultFrontmost() {
    static const platform::LiveProcessTable processes;
    return defaultFrontmost(*platform::SimulatedWorkspace::system(), processes);
}

std::shared_ptr<platform::NSRunningApplication> PencilShortcutResolver::defaultFrontmost(
    const platform::NSWorkspace& workspace, const platform::ProcessTable& processes) {
    auto application = workspace.frontmostApplication();
    if (!application || application->processIdentifier() == processes.currentPID()) return nullptr;
    return application;
}

bool PencilShortcutResolver::isBrowser(std::string_view lowerBundleID) {
    return std::find(browserBundleIDs.begin(), browserBundleIDs.end(), lowerBundleID) !=
           browserBundleIDs.end();
}

void PencilShortcutResolver::reset() {
    lastApp.reset();
    lastScenario.reset();
    second.clear();
}

PencilCommand PencilShortcutResolver::resolve(PencilGesture gesture, const PencilShortcuts& shortcuts) {
    const auto disabled = PencilCommand::builtin(PencilButtonAction::disabled);
    auto application = frontmost ? frontmost() : nullptr;
    if (!application) {
        reset();
        return disabled;
    }
    const std::int32_t pid = application->processIdentifier();
    const std::string bundleID = application->bundleIdentifier().value_or("");
    const PencilCommand command = resolveForApplication(gesture, shortcuts, bundleID, pid);
    // The accessibility requests take time: the user may have switched applications meanwhile.
    auto after = frontmost();
    if (!after || after->processIdentifier() != pid) {
        reset();
        return disabled;
    }
    return command;
}

const PencilScenario* PencilShortcutResolver::match(const PencilShortcuts& shortcuts,
                                                    std::string_view lowerBundleID, std::int32_t pid) const {
    const auto& scenarios = shortcuts.scenarios;
    const auto isWeb = [](const PencilScenario& s) {
        return s.enabled && s.kind == PencilScenario::Kind::web;
    };
    if (isBrowser(lowerBundleID) && std::any_of(scenarios.begin(), scenarios.end(), isWeb)) {
        if (auto title = focusedWindowTitle(pid)) {
            const std::string foldedTitle = Text::caseFolded(*title);
            for (const auto& scenario : scenarios) {
                if (!isWeb(scenario) || !scenario.keyword || scenario.keyword->empty()) continue;
                if (foldedTitle.find(Text::caseFolded(*scenario.keyword)) != std::string::npos)
                    return &scenario;
            }
        }
    }
    for (const auto& scenario : scenarios) {
        if (!scenario.enabled || scenario.kind != PencilScenario::Kind::app) continue;
        for (const auto& entry : scenario.macBundle)
            if (Text::lowercased(entry) == lowerBundleID) return &scenario;
    }
    return nullptr;
}

PencilCommand PencilShortcutResolver::resolveForApplication(PencilGesture gesture,
                                                            const PencilShortcuts& shortcuts,
                                                            std::string_view bundleID, std::int32_t pid) {
    const auto disabled = PencilCommand::builtin(PencilButtonAction::disabled);
    const PencilBinding& global = gesture == PencilGesture::squeeze ? shortcuts.squeeze : shortcuts.doubleTap;
    std::string lowerBundleID = Text::lowercased(bundleID);
    const PencilScenario* scenario = match(shortcuts, lowerBundleID, pid);

    std::optional<std::string> scenarioID;
    if (scenario) scenarioID = scenario->id;
    if (lastApp != lowerBundleID || lastScenario != scenarioID) {
        second.clear();
        lastApp = std::move(lowerBundleID);
        lastScenario = std::move(scenarioID);
    }

    const std::optional<PencilBinding>* own = nullptr;
    if (scenario) own = gesture == PencilGesture::squeeze ? &scenario->squeeze : &scenario->doubleTap;
    const PencilBinding& binding = own && own->has_value() ? **own : global;

    if (binding.action) return PencilCommand::builtin(*binding.action);
    if (!binding.keys || !binding.isValid()) return disabled;
    const PencilChord* chord = &(*binding.keys)[0];
    if (binding.type == PencilBinding::Kind::alternate) {
        if (second.erase(gesture) != 0) {
            chord = &(*binding.keys)[1];
        } else {
            second.insert(gesture);
        }
    }
    const auto code = PencilKeyCodes::keyCode(chord->code);
    if (!code) return disabled;
    return PencilCommand::key(*code, chord->flags());
}

std::optional<std::string> PencilShortcutResolver::focusedWindowTitle(std::int32_t pid) const {
    if (pid <= 0 || !accessibility_ || !accessibility_->isProcessTrusted()) return std::nullopt;
    platform::Accessibility& ax = *accessibility_;
    const AXUIElement application = AXUIElement::application(pid);
    if (ax.setMessagingTimeout(application, messagingTimeout) != kAXErrorSuccess) return std::nullopt;
    const auto focused = ax.copyAttributeValue(application, platform::kAXFocusedWindowAttribute);
    if (focused.error != kAXErrorSuccess || !focused.value || !focused.value->element()) return std::nullopt;
    const AXUIElement window = *focused.value->element();
    if (ax.setMessagingTimeout(window, messagingTimeout) != kAXErrorSuccess) return std::nullopt;
    const auto title = ax.copyAttributeValue(window, platform::kAXTitleAttribute);
    if (title.error != kAXErrorSuccess || !title.value || !title.value->text()) return std::nullopt;
    return *title.value->text();
}

}  // namespace quillcast
