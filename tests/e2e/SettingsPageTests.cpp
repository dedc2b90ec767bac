// The settings page end to end in the real engine: it loads and reports ready, renders the scripted
// state, posts the right envelope for a click in each action family, follows coordinator changes,
// the window metrics and its own layout (drag exclusions), and drags the crop rectangles; the bridge
// refuses what embedded frames post (those the page makes itself included) and the engine refuses
// navigation elsewhere and climbs out of the page's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/SettingsPageFixture.hpp"

namespace quillcast::e2e {
namespace {

// The fixture has already opened the page and waited for its first snapshot, so this test only
// reads what was recorded and rendered on the way.
TEST_F(SettingsPageLiveTest, ThePageReportsReadyWithAnEmptyPayloadAndRendersTheSnapshot) {
    const auto ready = posted("ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0], JSON::parse(R"({"version": 1, "action": "ready", "payload": {}})"));
    EXPECT_EQ(tee->messages.front().value("action", ""), "ready");  // nothing before it

    // The name is derived from the model identifier "iPad14,1"; the name in the connection state
    // would have given "Connected to iPad".
    EXPECT_EQ(evaluate("document.getElementById('connection-state').textContent"),
              "Connected to iPad mini 6");
    // The scripted link speed of 5'000'000'000, the battery level 0.8 and the charging flag become
    // this one line.
    EXPECT_EQ(evaluate("document.getElementById('connection-detail').textContent"),
              "USB 3.0 · Battery 80%, charging");
    // The menu's value is the id the bridge made for the display, not the display's own number 7.
    EXPECT_EQ(evaluate("document.querySelector('select[data-setting=display]').value"), mainID);
    EXPECT_EQ(evaluate("document.querySelector('[data-setting=areaMode] .selected').dataset.value"),
              "custom");
    EXPECT_EQ(evaluate("document.getElementById('app-version').textContent"), "Version 0.1.0 (1)");
    EXPECT_EQ(evaluate("document.getElementById('issue-banner').hidden"), true);
    // The iPad region as the snapshot gives it, in percent of the surface.
    EXPECT_EQ(evaluate("document.querySelector('[data-region=iPadRegion] .crop-rect').style.left"), "10%");
    // The region is x, y, width and height, so the fourth value, 0.6, gives the height, as the
    // first, 0.1, gives the left edge.
    EXPECT_EQ(evaluate("document.querySelector('[data-region=iPadRegion] .crop-rect').style.height"), "60%");
}

// Until the first snapshot the page says it is loading instead of showing empty cards; the
// snapshot replaces that with the panes.
TEST_F(SettingsPageLiveTest, ThePageShowsALoadingStateUntilTheFirstSnapshot) {
    // The live page has left its loading state by now, so the markup is fetched again and parsed
    // apart. DOMParser runs no scripts, which leaves the document as it is before any snapshot.
    const JSON before = evaluateAsync(
        "const text = await (await fetch('index.html')).text();"
        "const d = new DOMParser().parseFromString(text, 'text/html');"
        "const loading = d.getElementById('loading');"
        "return [d.body.classList.contains('loading'), loading ? loading.textContent.trim() : null,"
        " loading ? loading.hidden : null];");
    EXPECT_EQ(before, JSON::parse(R"([true, "Loading…", false])"));
    // The live page, by contrast, has had its snapshot, so the same class and element must have
    // switched over.
    EXPECT_EQ(evaluate("document.body.classList.contains('loading')"), false);
    EXPECT_EQ(evaluate("document.getElementById('loading').hidden"), true);
    EXPECT_EQ(evaluate("getComputedStyle(document.getElementById('content')).visibility"), "visible");
}

TEST_F(SettingsPageLiveTest, OutsideTextIsShownAsTextNeverAsMarkup) {
    // Parsed as HTML, this would add an image whose source cannot load, and the error handler
    // would then set a flag on the window.
    const std::string markup = "<img src=x onerror=\"window.__ran = true\">";
    // The same text goes in by three routes that come from outside the page: the device's model,
    // the mapping tablet and the update error.
    coordinator->value.connectedDevice->modelIdentifier = markup;
    coordinator->value.mappingTablet = {markup, 1.5};
    coordinator->value.updateState = UpdateChecker::State::failed(markup);
    coordinator->changed();
    ASSERT_TRUE(waitForPage("document.getElementById('update-status').textContent.includes('<img')"));
    EXPECT_EQ(evaluate("document.getElementById('update-status').textContent"), markup);
    // A failed image load is reported later, so the flag is read only after a pause; read at once,
    // it could still be unset although the markup had been parsed.
    gtktest::runFor(executor, 0.1);
    // The page has no images of its own, so a single one would have come from the text.
    EXPECT_EQ(evaluate("document.querySelectorAll('img').length"), 0);
    EXPECT_EQ(evaluate("window.__ran === undefined"), true);
}

TEST_F(SettingsPageLiveTest, ABuildWithoutUpdatesSaysSoNeutrallyAndAWrongKeyStaysAnError) {
    coordinator->value.updatesSupported = false;
    coordinator->value.isCheckEnabled = false;
    coordinator->changed();
    // The fixture starts with checking enabled, so a disabled button shows that the new snapshot
    // has been rendered and the other elements can be read.
    ASSERT_TRUE(waitForPage("document.getElementById('update-check').disabled === true"));
    EXPECT_EQ(evaluate("document.getElementById('update-status').textContent"),
              "Updates are not available in this build.");
    EXPECT_EQ(evaluate("document.getElementById('update-status').classList.contains('error')"), false);
    EXPECT_EQ(evaluate("document.querySelector('input[data-setting=automatic]').disabled"), true);
    evaluate("document.querySelector('#sidebar [data-pane=general]').click(); 0");
    ASSERT_TRUE(waitForPage("!document.getElementById('pane-general').hidden"));
    // Besides keeping the picture, this fails the test if the image cannot be written.
    keepSnapshot("general-without-updates.png");

    const std::string wrong =
        "Secure updates are not configured correctly. Install a verified Quillcast release or contact "
        "support.";
    // Both flags go back before the failure is set, so what remains is a build that supports
    // updates but reports an error.
    coordinator->value.updatesSupported = true;
    coordinator->value.isCheckEnabled = true;
    coordinator->value.updateState = UpdateChecker::State::failed(wrong);
    coordinator->changed();
    ASSERT_TRUE(waitForPage("document.getElementById('update-check').disabled === false"));
    EXPECT_EQ(evaluate("document.getElementById('update-status').textContent"), wrong);
    // The error class is what separates the two cases: a build without updates is a plain
    // statement, a failed configuration is an error.
    EXPECT_EQ(evaluate("document.getElementById('update-status').classList.contains('error')"), true);
    EXPECT_EQ(evaluate("document.querySelector('input[data-setting=automatic]').disabled"), false);
}

// One click and the message it must cause. The name only labels failures.
struct Click {
    const char* name;
    const char* script;  // runs in the page
    // Null when the expected message holds a value known only at run time; the test then builds it
    // itself.
    const char* envelope;
};

TEST_F(SettingsPageLiveTest, AClickInEachActionFamilyPostsTheRightEnvelope) {
    // The bridge makes the display ids while the page opens, so the message that names one cannot
    // be written as a literal.
    const std::string display = mainID;
    // The cases run in order on one page that is not reset, so each starts from what the earlier
    // ones left. The number setting dispatches its own change event, because assigning a value
    // from a script fires none.
    const std::vector<Click> clicks = {
        {"pane", "document.querySelector('#sidebar [data-pane=touch]').click()",
         R"({"version":1,"action":"pane","payload":{"id":"touch"}})"},
        {"bool setting", "document.querySelector('input[data-setting=tap]').click()",
         R"({"version":1,"action":"set","payload":{"key":"tap","value":false}})"},
        {"string setting",
         "document.querySelector('[data-setting=pencilMappingMode] [data-value=relative]').click()",
         R"({"version":1,"action":"set","payload":{"key":"pencilMappingMode","value":"relative"}})"},
        {"number setting",
         "{const s = document.querySelector('input[data-setting=gamma]'); s.value = '1.5';"
         " s.dispatchEvent(new Event('change'));}",
         R"({"version":1,"action":"set","payload":{"key":"gamma","value":1.5}})"},
        {"display setting", "document.querySelector('[data-setting=areaMode] [data-value=full]').click()",
         nullptr},  // checked below: it names the display
        {"connection", "document.getElementById('issue-retry').click()",
         R"({"version":1,"action":"retry","payload":{}})"},
        {"permission", "document.querySelector('[data-action=monitoring]').click()",
         R"({"version":1,"action":"monitoring","payload":{}})"},
        {"update", "document.getElementById('update-check').click()",
         R"({"version":1,"action":"check","payload":{}})"},
        {"link",
         "[...document.querySelectorAll('#about button')].find(b => b.textContent === 'Website').click()",
         R"({"version":1,"action":"website","payload":{}})"},
        {"diagnostics", "document.getElementById('diagnostics-copy').click()",
         R"({"version":1,"action":"copy","payload":{}})"},
    };
    for (const auto& click : clicks) {
        // Marks where this click's messages begin; the recorder still holds those of the page's
        // opening and of earlier clicks.
        const auto before = tee->messages.size();
        evaluate(std::string(click.script) + "; 0");
        ASSERT_TRUE(waitFor([&] {
            // The page also reports its drag exclusions when its layout changes, which a click can
            // cause. Those reports are passed over, or they could be taken for the click's own
            // message.
            for (auto i = before; i < tee->messages.size(); ++i)
                if (tee->messages[i].value("action", "") != "syncDragExclusions") return true;
            return false;
        })) << click.name;
        JSON sent;
        // Takes the first message that is not a layout report, the same one that ended the wait.
        for (auto i = before; i < tee->messages.size(); ++i)
            if (tee->messages[i].value("action", "") != "syncDragExclusions") {
                sent = tee->messages[i];
                break;
            }
        if (click.envelope) {
            EXPECT_EQ(sent, JSON::parse(click.envelope)) << click.name;
        } else {
            EXPECT_EQ(sent,
                      JSON({{"version", 1},
                            {"action", "set"},
                            {"payload", {{"key", "areaMode"}, {"value", "full"}, {"display", display}}}}))
                << click.name;
        }
    }
    // The bridge carried them out.
    const auto calls = coordinator->takeCalls();
    // Here the ids and action names have been translated: the display id has become display 7
    // again, and "monitoring" has become a request for input monitoring.
    for (const char* expected : {"settingsTab touch", "tap false", "pencilMappingMode relative", "gamma 1.5",
                                 "areaMode full 7", "retry", "requestInputMonitoring", "check",
                                 "open https://quillcast.example", "diagnosticsReport"}) {
        EXPECT_NE(std::find(calls.begin(), calls.end(), expected), calls.end()) << expected;
    }
}

// Changes made together must reach the page as one snapshot. The page counts the snapshots it
// renders from zero after opening, and pushes() reads that counter.
TEST_F(SettingsPageLiveTest, ACoordinatorChangeShowsWithinOnePush) {
    coordinator->value.state = ConnectionState::disconnected();
    coordinator->value.connectedDevice.reset();
    coordinator->value.activeTransportKind.reset();
    coordinator->value.connectionIssue = ConnectionIssue{TransportKind::usb, "The cable went away"};
    for (int i = 0; i < 5; ++i) coordinator->changed();  // a burst: one push
    ASSERT_TRUE(waitForPage("document.getElementById('issue-banner').hidden === false"));
    EXPECT_EQ(pushes(), 1);
    EXPECT_EQ(evaluate("document.getElementById('connection-state').textContent"), "Not connected");
    EXPECT_EQ(evaluate("document.getElementById('issue-banner').dataset.issue"), "usbError");
    // A second push might merely be late, so the count is read again after a pause; an uncombined
    // burst would by then have raised it above one.
    gtktest::runFor(executor, 0.2);
    EXPECT_EQ(pushes(), 1);
}

TEST_F(SettingsPageLiveTest, TheHeaderFollowsTheWindowMetrics) {
    // The desktop draws the title bar above the page: the header keeps its height and leaves no room
    // for buttons that are not there.
    EXPECT_EQ(evaluate("getComputedStyle(document.getElementById('header')).height"), "52px");
    EXPECT_EQ(evaluate("getComputedStyle(document.getElementById('header')).paddingLeft"), "16px");
    const JSON title = evaluate(
        "(() => { const h = document.getElementById('header-title').getBoundingClientRect();"
        " const c = document.querySelector('#sidebar .nav').getBoundingClientRect(); return [h.left, "
        "c.left]; })()");
    // The title may start no further in than the header's padding of 16 pixels; a gap kept for
    // window buttons would push it beyond that.
    EXPECT_LE(title[0].get<double>(), 16.0);
    auto& window = *controller->window();
    // The flag is added to the present mask so that the window's other style bits survive.
    window.setStyleMask(window.styleMask() | platform::NSWindowStyleMask::fullScreen);
    // The test reports the change to the controller itself, and the page's header then goes from
    // 52 to 40 pixels.
    controller->windowGeometryChanged();
    ASSERT_TRUE(waitForPage("getComputedStyle(document.getElementById('header')).height === '40px'"));
    EXPECT_EQ(evaluate("getComputedStyle(document.getElementById('header')).paddingLeft"), "16px");
    // The web view keeps its own copy of the header height, which has to agree with what the page
    // draws.
    EXPECT_EQ(controller->webView()->headerHeight(), 40);
}

// The panes' layout in the 780 x 560 window: nothing cut, buttons on the text column and in line,
// and each pane shown from its top.
TEST_F(SettingsPageLiveTest, ThePanesLayOutCleanly) {
    // The connection pane's quiet link starts on the card's text column.
    const JSON rescan = evaluate(
        "(() => { const r = document.createRange(); "
        "r.selectNodeContents(document.getElementById('devices-rescan'));"
        " const t = document.createRange(); t.selectNodeContents(document.querySelector('#devices h2'));"
        " return [r.getBoundingClientRect().left, t.getBoundingClientRect().left]; })()");
    // Ranges measure the text itself and not the element's box, so a button's padding does not
    // count as misalignment. One pixel is allowed for fractional positions.
    EXPECT_NEAR(rescan[0].get<double>(), rescan[1].get<double>(), 1.0) << "Search Again";
    evaluate("document.querySelector('#sidebar [data-pane=pencil]').click(); 0");
    ASSERT_TRUE(waitForPage("!document.getElementById('pane-pencil').hidden"));
    // The display menu shows its whole text.
    const JSON menu = evaluate(
        "(() => { const s = document.querySelector('select[data-setting=display]');"
        " const probe = document.createElement('span'); probe.style.font = getComputedStyle(s).font;"
        " probe.style.whiteSpace = 'pre'; probe.textContent = s.options[s.selectedIndex].text;"
        " document.body.appendChild(probe); const need = probe.getBoundingClientRect().width; probe.remove();"
        " return [need, s.clientWidth]; })()");
    // The probe is a throwaway element in the menu's font that measures the selected text at its
    // full width. The 24 pixels on top are room for the arrow.
    EXPECT_LT(menu[0].get<double>() + 24, menu[1].get<double>()) << "text and the arrow fit";

    // A pane opens at its top, whatever the last one was scrolled to.
    evaluate("document.getElementById('content').scrollTop = 300; 0");
    // Makes sure that the pane really scrolled; were it too short to scroll, the check for zero
    // below would pass without proving anything.
    ASSERT_GT(evaluate("document.getElementById('content').scrollTop").get<double>(), 0);
    evaluate("document.querySelector('#sidebar [data-pane=general]').click(); 0");
    ASSERT_TRUE(waitForPage("!document.getElementById('pane-general').hidden"));
    EXPECT_EQ(evaluate("document.getElementById('content').scrollTop"), 0);

    // Each row of link buttons starts on the card's text column.
    const JSON links = evaluate(
        "(() => { const text = (n) => { const r = document.createRange(); r.selectNodeContents(n);"
        " return r.getBoundingClientRect().left; };"
        " const label = document.querySelector('#updates .row-label span, #updates .row-label');"
        " const notes = [...document.querySelectorAll('#updates .links button:first-child, #about .links "
        "button:first-child')];"
        " return [text(label), ...notes.map(text)]; })()");
    // The first entry is the label and the rest are buttons. At least two are required, or the
    // loop would compare nothing and still pass.
    ASSERT_GE(links.size(), 2u);
    for (std::size_t i = 1; i < links.size(); ++i)
        EXPECT_NEAR(links[i].get<double>(), links[0].get<double>(), 1.0) << i;

    // The diagnostics buttons sit on one line, and the Status row's text and button share its middle.
    const JSON diagnostics = evaluate(
        "[document.getElementById('diagnostics-copy'), document.getElementById('diagnostics-export')]"
        ".map(b => b.getBoundingClientRect().top)");
    EXPECT_EQ(diagnostics[0], diagnostics[1]);
    // The status line needs text before its position can be measured, and this state supplies
    // some.
    coordinator->value.updateState = UpdateChecker::State::of(UpdateChecker::State::Kind::current);
    coordinator->changed();
    ASSERT_TRUE(waitForPage("document.getElementById('update-status').textContent !== ''"));
    const JSON status = evaluate(
        "[document.getElementById('update-status'), document.getElementById('update-check')]"
        ".map(n => { const r = n.getBoundingClientRect(); return Math.round(r.top + r.height / 2); })");
    // The middles were rounded to whole pixels in the page, so two aligned elements may still
    // differ by one.
    EXPECT_NEAR(status[0].get<double>(), status[1].get<double>(), 1.0);
}

TEST_F(SettingsPageLiveTest, TheDragExclusionsCoverTheInteractiveElements) {
    const auto& view = *controller->webView();
    // The rectangles come from the page in a message, so they may not have arrived when the test
    // begins.
    ASSERT_TRUE(waitFor([&] { return !view.interactiveExclusionRects().empty(); }));
    EXPECT_EQ(view.sidebarWidth(), 180);
    // Every sidebar button lies in an excluded rectangle; the header's empty part drags the window.
    const JSON buttons = evaluate(
        "[...document.querySelectorAll('#sidebar .nav')].map(b => { const r = b.getBoundingClientRect();"
        " return [r.left + r.width / 2, r.top + r.height / 2]; })");
    ASSERT_EQ(buttons.size(), 4u);
    // The centre of each button is tested, which stays inside it whatever the rounding at its
    // edges.
    for (const auto& centre : buttons) {
        const platform::CGPoint point{centre[0].get<double>(), centre[1].get<double>()};
        EXPECT_FALSE(view.isWindowDragRegion(point)) << point.x << "," << point.y;
    }
    // The sidebar is 180 wide and the header 52 high, so (400, 20) lies in the header to the right
    // of the sidebar, while (400, 300) further down lies in the pane.
    EXPECT_TRUE(view.isWindowDragRegion({400, 20}));
    EXPECT_TRUE(view.isWindowDragRegion({90, 500}));    // the sidebar below its buttons
    EXPECT_FALSE(view.isWindowDragRegion({400, 300}));  // the pane belongs to the page

    // A layout change reports again: the general pane's buttons are excluded once it shows.
    evaluate("document.querySelector('#sidebar [data-pane=general]').click(); 0");
    // Two pixels in from the button's corner, so that the point is inside the button and not on
    // its border.
    const JSON copy = evaluate(
        "(() => { const r = document.getElementById('diagnostics-copy').getBoundingClientRect();"
        " return [r.left + 2, r.top + 2]; })()");
    // The previous pane's rectangles stay in force until the page reports again, so the list is
    // read anew until one of them covers the button.
    ASSERT_TRUE(waitFor([&] {
        for (const auto& rect : view.interactiveExclusionRects())
            if (rect.contains({copy[0].get<double>(), copy[1].get<double>()})) return true;
        return false;
    }));

    // A double click in the header band zooms the window through the desktop.
    platform::NSEvent click;
    click.clickCount = 2;
    // An event carries its place in window coordinates, so the point in the view has to be
    // converted first. It is the same empty header spot tested above.
    click.locationInWindow = controller->webView()->convertPointToView({400, 20}, nullptr);
    controller->webView()->mouseDown(click);
    EXPECT_EQ(controller->window()->zoomCount(), 1);
}

// Plays a whole drag with synthetic pointer events and follows it to the coordinator. Distances
// are always measured from where the pointer went down, so losing or merging a message in between
// does not shift the result.
TEST_F(SettingsPageLiveTest, ACropDragPostsTheStartRectangleWithCumulativeDistances) {
    evaluate("document.querySelector('#sidebar [data-pane=pencil]').click(); 0");
    ASSERT_TRUE(waitForPage("!document.getElementById('crop').hidden"));
    // Reads the surface's size, by which pixel distances are divided, and the centre of the crop
    // rectangle, where the pointer takes hold to move it without touching an edge.
    const JSON box = evaluate(
        "(() => { const s = document.querySelector('[data-region=iPadRegion]').getBoundingClientRect();"
        " const r = s.querySelector ? null : null;"
        " const rect = document.querySelector('[data-region=iPadRegion] .crop-rect').getBoundingClientRect();"
        " return [s.width, s.height, rect.left + rect.width / 2, rect.top + rect.height / 2]; })()");
    const double width = box[0].get<double>(), height = box[1].get<double>();
    const double x = box[2].get<double>(), y = box[3].get<double>();
    // The moves go to (10, 5) and then (24, 12), both counted from the start. A page that sent
    // steps would report 14 and 7 for the second move, which the checks below would catch.
    evaluate(
        "(() => { const rect = document.querySelector('[data-region=iPadRegion] .crop-rect');"
        " const at = (type, dx, dy) => rect.dispatchEvent(new PointerEvent(type, {bubbles: true, button: 0,"
        " pointerId: 1, clientX: " +
        std::to_string(x) + " + dx, clientY: " + std::to_string(y) +
        " + dy}));"
        " at('pointerdown', 0, 0); at('pointermove', 10, 5); at('pointermove', 24, 12); at('pointerup', 24, "
        "12);"
        " return 0; })()");
    ASSERT_TRUE(waitFor([&] { return !posted("crop").empty(); }));
    const JSON last = posted("crop").back()["payload"];
    EXPECT_EQ(last["display"], mainID);
    EXPECT_EQ(last["region"], "iPadRegion");
    EXPECT_EQ(last["handle"], "move");
    // The rectangle is the scripted iPad region as it was before the drag, not as the first move
    // left it.
    EXPECT_EQ(last["start"], JSON::parse(R"({"x": 0.1, "y": 0.2, "width": 0.5, "height": 0.6})"));
    // Distances are fractions of the surface: on one 240 pixels wide, 24 pixels would be 0.1.
    EXPECT_NEAR(last["dx"].get<double>(), 24 / width, 1e-9);
    EXPECT_NEAR(last["dy"].get<double>(), 12 / height, 1e-9);
    // Every message of the drag starts from the same rectangle.
    for (const auto& message : posted("crop")) EXPECT_EQ(message["payload"]["start"], last["start"]);
    // Without at least one edit the last rectangle would hold nothing from this drag.
    ASSERT_GT(coordinator->regionEdits, 0);
    // The bridge adds the distance to the start: on a surface 240 pixels wide, x would go from 0.1
    // to 0.2.
    EXPECT_NEAR(coordinator->lastRect.origin.x, 0.1 + 24 / width, 1e-9);
}

TEST_F(SettingsPageLiveTest, EmbeddedFramesAndNavigationElsewhereReachNothing) {
    // Messages from the page's opening are left out of the checks below, which start at this
    // index.
    const auto before = tee->messages.size();
    coordinator->takeCalls();
    // Frames the page's own script makes load nothing, so the page's frame policy lets them be; a
    // well-formed envelope posted through each one's handler arrives marked as theirs and the bridge
    // refuses it. (The window refuses the srcdoc document itself, so that frame keeps its first, empty
    // one.) A frame of the page itself never loads.
    evaluate(
        "(() => { const retry = {version: 1, action: 'retry', payload: {}};"
        " for (const srcdoc of [null, '<p>frame</p>']) {"
        "   const frame = document.createElement('iframe');"
        "   if (srcdoc) frame.srcdoc = srcdoc;"
        "   document.body.appendChild(frame);"
        "   frame.contentWindow.webkit.messageHandlers.quillCast.postMessage(retry);"
        " }"
        " const f = document.createElement('iframe'); f.src = 'quillcast://ui/index.html';"
        " document.body.appendChild(f); return 0; })()");
    // The recorder sits in front of the bridge, so both messages show up here even though the
    // bridge goes on to refuse them.
    ASSERT_TRUE(waitFor([&] { return posted("retry").size() == 2; }));
    evaluate("location.href = 'https://quillcast.example/elsewhere'; 0");
    evaluate("window.open('quillcast://ui/index.html'); 0");
    // Nothing is expected to happen, so there is no condition to wait for; the pause gives an
    // unwanted load or message time to show itself.
    gtktest::runFor(executor, 0.5);
    EXPECT_EQ(evaluate("location.href"), "quillcast://ui/index.html");
    for (auto i = before; i < tee->messages.size(); ++i) {
        const auto action = tee->messages[i].value("action", "");
        EXPECT_TRUE(action == "syncDragExclusions" || action == "retry") << tee->messages[i].dump();
    }
    // Still two: neither the navigation nor the new window added another.
    EXPECT_EQ(posted("retry").size(), 2u);
    EXPECT_EQ(posted("ready").size(), 1u);  // the frame never loaded the page
    // From the page itself, the same envelope makes the coordinator record "retry". An empty list
    // therefore shows that the messages were refused because of the frame they came from.
    EXPECT_EQ(coordinator->takeCalls(), std::vector<std::string>{});
}

TEST_F(SettingsPageLiveTest, ClimbsOutOfThePageFolderFailAndReachNothing) {
    const auto before = tee->messages.size();
    // The first address is a real file and serves as the control: it shows that fetching works, so
    // the other failures are due to their paths. Those try plain and percent-encoded dots and
    // slashes, and a different host.
    const JSON results = evaluateAsync(
        "const urls = ['styles/app.css', '../Info.plist', '%2e%2e/Info.plist', "
        "'scripts/..%2f..%2fInfo.plist',"
        " 'scripts/%2e%2e%2f%2e%2e%2fInfo.plist', '..%2fInfo.plist', 'quillcast://ui/%2E%2E/Info.plist',"
        " 'quillcast://other/index.html'];"
        "const out = [];"
        "for (const u of urls) { try { const r = await fetch(u); out.push(r.ok ? 'ok' : 'status ' + "
        "r.status); }"
        " catch (e) { out.push('failed'); } }"
        "return out;");
    ASSERT_TRUE(results.is_array());
    // One control and seven climbs; a shorter list would leave some of them unchecked.
    ASSERT_EQ(results.size(), 8u);
    EXPECT_EQ(results[0], "ok");
    // "failed" means that the fetch itself was rejected. An answer with an error status would read
    // "status" and a number, and does not pass.
    for (std::size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], "failed") << i;
    // Only layout reports may have been posted meanwhile.
    for (auto i = before; i < tee->messages.size(); ++i)
        EXPECT_EQ(tee->messages[i].value("action", ""), "syncDragExclusions");
}

TEST_F(SettingsPageLiveTest, APNGOfEachPaneIsKeptInTheBuildFolder) {
    for (const char* pane : {"connection", "pencil", "touch", "general"}) {
        evaluate(std::string("document.querySelector('#sidebar [data-pane=") + pane + "]').click(); 0");
        ASSERT_TRUE(waitForPage(std::string("!document.getElementById('pane-") + pane + "').hidden"));
        // Opened as binary so that the signature's bytes are read unchanged.
        std::ifstream file(keepSnapshot(std::string(pane) + ".png"), std::ios::binary);
        // Filled with zeros first, so a missing or empty file gives a mismatch below and not
        // leftover memory.
        char signature[8] = {};
        file.read(signature, 8);
        // A PNG file starts with one non-text byte followed by the letters PNG, hence the three
        // characters from the second byte on.
        EXPECT_EQ(std::string(signature + 1, 3), "PNG") << pane;
    }
}

}  // namespace
}  // namespace quillcast::e2e
