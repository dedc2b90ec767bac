// Every button of the settings window in the real engine, one table row each: the state that shows
// it, where it is, its label, and the envelope a click posts. Each state is the last snapshot the
// native side sent with a few members changed, handed to the page as a push. Buttons of the pencil
// shortcut dialog have their own tests.
#include <gtest/gtest.h>

#include <set>

#include "tests/e2e/SettingsPageFixture.hpp"

namespace quillcast::e2e {
namespace {

// Holds bare pointers and owns nothing, so text built at run time must outlive the table. The
// per-display envelopes meet this by being locals of the test declared before the table that takes
// their c_str().
struct ButtonCase {
    // Pasted as source text between the parsing of `s` and its delivery, so it must be whole
    // statements with their closing semicolon. Empty delivers the snapshot unchanged.
    const char* state;  // JavaScript changing `s`, a copy of the native snapshot
    // The lookup appends " button" to it, so "#updates" searches "#updates button". A comma list
    // would not work, since the suffix would reach only its last selector.
    const char* scope;  // a selector the button lies in
    // Compared with === against textContent, so case, spaces and the single "…" character must
    // match exactly. If two buttons in the scope share a label, the first in document order is
    // taken.
    const char* label;  // the button's text
    // Parsed before the comparison, so spacing and member order are free, but value types count:
    // the id "77" is a string and the number 77 would fail.
    const char* envelope;
};

// Device rows, a pairing prompt, the connected iPad, the issue and update states that bring out
// the buttons which only show in them.
constexpr const char* rows =
    "s.connection = Object.assign(s.connection, {connected: false, transport: undefined, generation: "
    "undefined,"
    " busy: false, blocked: false, pairing: undefined, canRescan: true, devices: ["
    " {id: 'D-new', name: 'New iPad', lab: false, paired: false, available: true, weakSignal: false,"
    "  repair: false, pending: false, busy: false, wired: false},"
    " {id: 'D-known', name: 'Known iPad', lab: false, paired: true, available: true, weakSignal: false,"
    "  repair: false, pending: false, busy: false, wired: false, canConnect: true, canForget: true},"
    " {id: 'D-cable', name: 'Cable iPad', lab: false, paired: true, available: true, weakSignal: false,"
    "  repair: false, pending: false, busy: false, wired: true, transport: 'usb', wiredState: 'disconnected',"
    "  canConnect: true, canForget: true}]});";
// Object.assign is shallow: the one-row `devices` array replaces the snapshot's whole list, while
// members not named here, `pairing` among them, keep the snapshot's values.
constexpr const char* pendingRow =
    "s.connection = Object.assign(s.connection, {connected: false, transport: undefined, generation: "
    "undefined,"
    " busy: true, devices: [{id: 'D-pending', name: 'Pending iPad', lab: false, paired: false,"
    " available: true, weakSignal: false, repair: false, pending: true, busy: false, wired: false}]});";
// `expires` is worked out in the page when the state is delivered, 600000 ms or ten minutes ahead,
// so the code is still current when the click comes. The id P-7 is what both the confirm and the
// cancel envelope must carry back.
constexpr const char* pairing =
    "s.connection.pairing = {id: 'P-7', name: 'Ann', code: '482913', expires: Date.now() + 600000,"
    " confirmed: false, lab: false};";
// The generation doubles as the id in the Disconnect and Forget This iPad envelopes, so '77' here
// and "77" in those rows must change together.
constexpr const char* connected =
    "s.connection = Object.assign(s.connection, {connected: true, generation: '77', canForget: true});";

// All rows run in one page, in table order. Each pushes its state, finds its button, clicks it and
// compares the first relevant message that `tee` recorded after the click. The labels seen along
// the way and the coordinator's calls are checked only after the last row.
TEST_F(SettingsPageLiveTest, EveryButtonPostsItsEnvelope) {
    tee->held = {"export"};  // the real file chooser would wait for a person
    // Quotes are put around the ID without escaping, which gives a valid JSON string only while
    // the ID holds no quote or backslash.
    const std::string main = "\"" + mainID + "\"";
    // The display's ID is known only at run time, so these envelopes are joined here instead of
    // being literals in the table. For an ID of 5 the text ends in "display":"5"}}.
    const std::string areaFull =
        R"({"version":1,"action":"set","payload":{"key":"areaMode","value":"full","display":)" + main + "}}";
    const std::string areaAspect =
        R"({"version":1,"action":"set","payload":{"key":"areaMode","value":"matchAspect","display":)" + main +
        "}}";
    const std::string areaCustom =
        R"({"version":1,"action":"set","payload":{"key":"areaMode","value":"custom","display":)" + main +
        "}}";
    // Orientation is kept per display like the area mode, so its envelope names the display too;
    // the pencilMappingMode envelopes carry none.
    const std::string landscape =
        R"({"version":1,"action":"set","payload":{"key":"orientation","value":"landscape","display":)" +
        main + "}}";
    const std::string portrait =
        R"({"version":1,"action":"set","payload":{"key":"orientation","value":"portrait","display":)" + main +
        "}}";
    // Labels such as Connect, Forget and Cancel occur in several rows and are told apart by scope
    // alone. Rows with an empty state count on the fixture's own snapshot showing the button
    // enabled.
    const std::vector<ButtonCase> cases = {
        // The sidebar.
        {"", "#sidebar", "Connection", R"({"version":1,"action":"pane","payload":{"id":"connection"}})"},
        {"", "#sidebar", "Pencil", R"({"version":1,"action":"pane","payload":{"id":"pencil"}})"},
        {"", "#sidebar", "Touch", R"({"version":1,"action":"pane","payload":{"id":"touch"}})"},
        {"", "#sidebar", "General", R"({"version":1,"action":"pane","payload":{"id":"general"}})"},
        // The header's reminder while an update waits.
        {"s.update = {phase: 'available', value: '2.0.0'};", "#header", "Update Available",
         R"({"version":1,"action":"reminder","payload":{}})"},
        // The connection pane: issue banner, pairing, connected iPad, rows, permissions.
        {"s.connection.issue = 'poweredOff';", "#issue-banner", "Open Bluetooth Settings",
         R"({"version":1,"action":"bluetooth","payload":{}})"},
        {"s.connection.issue = 'unauthorized';", "#issue-banner", "Open Privacy Settings",
         R"({"version":1,"action":"bluetoothPrivacy","payload":{}})"},
        {"s.connection.issue = 'localNetwork';", "#issue-banner", "Open Local Network Settings",
         R"({"version":1,"action":"localNetwork","payload":{}})"},
        {"s.connection.issue = 'usbError';", "#issue-banner", "Try Again",
         R"({"version":1,"action":"retry","payload":{}})"},
        {"s.connection.issue = 'usbError';", "#issue-banner", "Dismiss",
         R"({"version":1,"action":"dismissIssue","payload":{}})"},
        {pairing, "#pairing", "Codes Match", R"({"version":1,"action":"confirm","payload":{"id":"P-7"}})"},
        {pairing, "#pairing", "Cancel", R"({"version":1,"action":"cancel","payload":{"id":"P-7"}})"},
        {connected, "#connected-device", "Disconnect",
         R"({"version":1,"action":"disconnect","payload":{"id":"77"}})"},
        {connected, "#connected-device", "Forget This iPad",
         R"({"version":1,"action":"forgetConnected","payload":{"id":"77"}})"},
        {rows, "[data-device=D-new]", "Pair", R"({"version":1,"action":"pair","payload":{"id":"D-new"}})"},
        {rows, "[data-device=D-known]", "Connect",
         R"({"version":1,"action":"reconnect","payload":{"id":"D-known"}})"},
        {rows, "[data-device=D-known]", "Forget",
         R"({"version":1,"action":"forget","payload":{"id":"D-known"}})"},
        {rows, "[data-device=D-cable]", "Connect",
         R"({"version":1,"action":"reconnect","payload":{"id":"D-cable"}})"},
        {rows, "[data-device=D-cable]", "Forget",
         R"({"version":1,"action":"forget","payload":{"id":"D-cable"}})"},
        {rows, "#devices", "Search Again", R"({"version":1,"action":"rescan","payload":{}})"},
        {pendingRow, "[data-device=D-pending]", "Cancel",
         R"({"version":1,"action":"cancelPending","payload":{"id":"D-pending"}})"},
        {"s.accessibility = false;", "#permissions", "Open Accessibility Settings…",
         R"({"version":1,"action":"accessibility","payload":{}})"},
        {"s.monitoring = false;", "#permissions", "Open Input Monitoring Settings…",
         R"({"version":1,"action":"monitoring","payload":{}})"},
        {"s.restart = true;", "#permissions", "Restart", R"({"version":1,"action":"restart","payload":{}})"},
        // The pencil pane.
        {"s.settings.pencilMappingMode = 'relative';", "#pane-pencil", "Absolute",
         R"({"version":1,"action":"set","payload":{"key":"pencilMappingMode","value":"absolute"}})"},
        {"", "#pane-pencil", "Relative",
         R"({"version":1,"action":"set","payload":{"key":"pencilMappingMode","value":"relative"}})"},
        {"", "#pane-pencil", "Landscape", landscape.c_str()},
        {"", "#pane-pencil", "Portrait", portrait.c_str()},
        {"", "#pane-pencil", "Whole display", areaFull.c_str()},
        {"", "#pane-pencil", "Keep iPad proportions", areaAspect.c_str()},
        {"", "#pane-pencil", "Custom", areaCustom.c_str()},
        {"", "#pane-pencil", "Edit Shortcuts…",
         R"({"version":1,"action":"pencilDialog","payload":{"open":true}})"},
        // The general pane.
        {"s.loginApproval = true;", "#startup", "Open Login Items…",
         R"({"version":1,"action":"loginItems","payload":{}})"},
        {"s.canCheck = true;", "#updates", "Check Now", R"({"version":1,"action":"check","payload":{}})"},
        {"s.updateState.status = 'readyToInstall';", "#updates", "Install and Relaunch",
         R"({"version":1,"action":"installUpdate","payload":{}})"},
        {"", "#updates", "Release Notes", R"({"version":1,"action":"releases","payload":{}})"},
        {"", "#diagnostics", "Copy Diagnostics", R"({"version":1,"action":"copy","payload":{}})"},
        {"", "#diagnostics", "Export…", R"({"version":1,"action":"export","payload":{}})"},
        {"", "#about", "Website", R"({"version":1,"action":"website","payload":{}})"},
        {"", "#about", "Privacy Policy", R"({"version":1,"action":"privacy","payload":{}})"},
        {"", "#about", "Contact Support", R"({"version":1,"action":"support","payload":{}})"},
    };
    // Kept as text so that every row parses a fresh deep copy: a change to the nested
    // `s.connection` in one row cannot reach the next. It must be taken before the first push,
    // which would otherwise become part of the base.
    evaluate("window.__base = JSON.stringify(QC.bridge.snapshot()); 0");
    // `labels` is what the table names and `shown` what the page displayed. As sets of bare text
    // they ignore scope, so a second button with a label already in the table would pass
    // unnoticed.
    std::set<std::string> labels, shown;
    for (const auto& c : cases) labels.insert(c.label);

    for (const auto& c : cases) {
        // The scope is included because the label alone would not tell which row failed, for
        // instance "[data-device=D-known] Connect" from "[data-device=D-cable] Connect".
        const std::string name = std::string(c.scope) + " " + c.label;
        // The state, then the button: its pane shown, and it visible and enabled.
        evaluate(std::string("(() => { const s = JSON.parse(window.__base); ") + c.state +
                 " QC.bridge.deliver('stateSnapshot', s); return 0; })()");
        // Answers with a word, so a failure says why the button was unusable. The pane is switched
        // before the hidden check because a button in a pane not on display has a hidden ancestor;
        // buttons outside any pane, as in the sidebar, skip that step. dump() turns label and
        // scope into quoted script literals. The element is left in `window.__button` for the
        // click.
        const JSON found = evaluate(
            std::string("(() => { const label = ") + JSON(c.label).dump() +
            ", scope = " + JSON(c.scope).dump() +
            ";"
            " const b = [...document.querySelectorAll(scope + ' button')].find(n => n.textContent === label);"
            " if (!b) return 'missing';"
            " const pane = b.closest('.pane'); if (pane) QC.shell.show(pane.dataset.pane, false);"
            " if (b.closest('[hidden]')) return 'hidden'; if (b.disabled) return 'disabled';"
            " window.__button = b; return 'shown'; })()");
        // Ends the whole test, not just the row: `window.__button` would still be the previous
        // row's button, and clicking it would give a misleading result.
        ASSERT_EQ(found, "shown") << name;
        // Every button the window shows in this state, outside the dialog.
        const JSON visible = evaluate(
            "[...document.querySelectorAll('button')].filter(b => !b.closest('#dialog-layer'))"
            ".filter(b => !b.closest('[hidden]')).map(b => b.textContent)");
        // Gathered before the click, while the row's state is still on display, and added up over
        // all rows for the check after the loop.
        for (const auto& label : visible) shown.insert(label.get<std::string>());

        // Earlier messages stay in the list, so this index separates them from what the click
        // posts. It is read after the push and before the click.
        const auto before = tee->messages.size();
        evaluate("window.__button.click(); 0");
        // Finds the first message since `before` that is not syncDragExclusions, which may arrive
        // in between without being the click's answer. With `before` at 4, a syncDragExclusions at
        // 4 and a pair at 5, it returns the one at 5. A message without an action counts as an
        // answer and then fails the comparison.
        const auto sent = [&]() -> std::optional<JSON> {
            for (auto i = before; i < tee->messages.size(); ++i)
                if (tee->messages[i].value("action", "") != "syncDragExclusions") return tee->messages[i];
            // No answer yet; the wait below calls this again, and the list is rescanned from
            // `before`.
            return std::nullopt;
        };
        // The message may come some time after the click's script has returned, hence the wait.
        // Stopping here on a timeout also keeps the next line from dereferencing an empty
        // optional.
        ASSERT_TRUE(waitFor([&] { return sent().has_value(); })) << name;
        // Scanning again gives the same message, since later ones are only added behind it. The
        // whole value is compared, so an extra member fails as well as a wrong one.
        EXPECT_EQ(*sent(), JSON::parse(c.envelope)) << name;
        // Done after every row, though only Edit Shortcuts… asks for a dialog, so that none is
        // left open over the next row.
        evaluate("QC.shell.closeDialog(); 0");
    }
    // Only the other panes' buttons were hidden: every button shown is one of the table's.
    for (const auto& label : shown) EXPECT_TRUE(labels.contains(label)) << "not in the table: " << label;
    // And the bridge carried out the ones it could.
    const auto calls = coordinator->takeCalls();
    // Only presence is tested: other calls, repeats and any order are accepted.
    for (const char* expected : {"install", "relaunch", "loginItems", "dismissIssue"})
        EXPECT_NE(std::find(calls.begin(), calls.end(), expected), calls.end()) << expected;
}

}  // namespace
}  // namespace quillcast::e2e
