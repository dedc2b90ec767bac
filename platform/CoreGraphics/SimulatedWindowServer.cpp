/*
 * Backs the simulated window server with plain stored state: setters overwrite it, queries compute
 * their answers from it, and the event side both reads and changes it. One mutex guards the lot,
 * and each public method takes it for itself. The mutex is not recursive, so code holding it must
 * not call another locking method, which is why the event methods close their locked block before
 * calling created() or notify(). Window queries walk the rows front to back, so row order is
 * stacking order. The create methods funnel through created(), which applies the failure switches,
 * reports the attempt to the observer and only then builds the event.
 */
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/CoreGraphics/CGEventAccess.hpp"
#include "platform/Precondition.hpp"

namespace quillcast::platform {

namespace {

constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();

// The levels the window server reports on current systems.
const std::map<CGWindowLevelKey, std::int32_t>& defaultLevels() {
    // Built on first use, then copied into each server by its constructor, so setWindowLevel() on
    // one server leaves the others at these values.
    static const std::map<CGWindowLevelKey, std::int32_t> levels{
        {CGWindowLevelKey::base, int32Min},
        {CGWindowLevelKey::minimum, int32Min + 1},
        {CGWindowLevelKey::desktop, int32Min + 20},
        {CGWindowLevelKey::backstopMenu, -20},
        {CGWindowLevelKey::normal, 0},
        {CGWindowLevelKey::floating, 3},
        {CGWindowLevelKey::tornOffMenu, 3},
        {CGWindowLevelKey::dock, 20},
        {CGWindowLevelKey::mainMenu, 24},
        {CGWindowLevelKey::status, 25},
        {CGWindowLevelKey::modalPanel, 8},
        {CGWindowLevelKey::popUpMenu, 101},
        {CGWindowLevelKey::dragging, 500},
        {CGWindowLevelKey::screenSaver, 1000},
        {CGWindowLevelKey::maximum, int32Max - 16},
        {CGWindowLevelKey::overlay, 102},
        {CGWindowLevelKey::help, 200},
        {CGWindowLevelKey::utility, 19},
        {CGWindowLevelKey::desktopIcon, int32Min + 40},
        {CGWindowLevelKey::cursor, int32Max - 17},
        {CGWindowLevelKey::assistiveTechHigh, 1500},
    };
    return levels;
}

// True when the two values share a bit. An option whose value is zero can therefore not be tested
// for with this; it would answer false.
bool has(CGWindowListOption options, CGWindowListOption option) {
    return (static_cast<std::uint32_t>(options) & static_cast<std::uint32_t>(option)) != 0;
}

// Empty both when the key is missing and when its value has no integral number. An empty optional
// compares unequal to any number, so callers can compare the result with a window number directly
// and malformed rows simply do not match.
std::optional<std::int64_t> integerAt(const PropertyList& row, std::string_view key) {
    const PropertyList* value = row.find(key);
    return value ? value->integralNumber() : std::nullopt;
}

bool movesCursor(CGEventType type) {
    return isMouseEventType(type);
}

// Accepts the flag as a boolean or as a number, where nonzero means on screen. A row with no flag,
// or with one of another kind, counts as off screen.
bool isOnscreen(const PropertyList& row) {
    const PropertyList* value = row.find(CGWindowKey::isOnscreen);
    if (!value) return false;
    if (auto b = value->boolean()) return *b;
    auto n = value->number();
    return n && *n != 0;
}

}  // namespace

// All four keys must be present and numeric; one missing or non-numeric value makes the whole
// rectangle empty rather than leaving a zero in its place. Other keys in the dictionary are
// ignored, and sizes are not checked for sign.
std::optional<CGRect> CGRectMakeWithDictionaryRepresentation(const PropertyList& dictionary) {
    if (!dictionary.dictionary()) return std::nullopt;
    double v[4];
    const char* keys[4] = {"X", "Y", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
        const PropertyList* value = dictionary.find(keys[i]);
        auto number = value ? value->number() : std::nullopt;
        if (!number) return std::nullopt;
        v[i] = *number;
    }
    return CGRect{v[0], v[1], v[2], v[3]};
}

// Writes the same four keys that CGRectMakeWithDictionaryRepresentation() reads, so the key names
// in the two functions must change together.
PropertyList CGRectCreateDictionaryRepresentation(CGRect rect) {
    return PropertyList::Dictionary{
        {"X", rect.origin.x}, {"Y", rect.origin.y}, {"Width", rect.size.width}, {"Height", rect.size.height}};
}

// The number is widened to 64 bits, the width in which the queries compare window numbers.
PropertyList::Dictionary SimulatedWindowServer::Window::row() const {
    return {{std::string(CGWindowKey::number), static_cast<std::int64_t>(number)},
            {std::string(CGWindowKey::ownerPID), pid},
            {std::string(CGWindowKey::layer), layer},
            {std::string(CGWindowKey::alpha), alpha},
            {std::string(CGWindowKey::isOnscreen), onscreen},
            {std::string(CGWindowKey::bounds), CGRectCreateDictionaryRepresentation(bounds)},
            {std::string(CGWindowKey::ownerName), ownerName}};
}

SimulatedWindowServer::SimulatedWindowServer() : levels_(defaultLevels()) {}

std::shared_ptr<SimulatedWindowServer> SimulatedWindowServer::make() {
    // The constructor is private, so std::make_shared could not reach it; the object is allocated
    // here instead.
    return std::shared_ptr<SimulatedWindowServer>(new SimulatedWindowServer());
}

std::shared_ptr<SimulatedWindowServer> SimulatedWindowServer::system() {
    // The initializer runs once, even when several threads make the first call together, so later
    // changes to the environment variable have no effect. Only the exact text "denied" refuses
    // access; an unset variable or any other text grants it.
    static const std::shared_ptr<SimulatedWindowServer> server = [] {
        auto s = make();
        const char* access = std::getenv(std::string(eventAccessEnvironmentKey).c_str());
        const bool granted = !(access && std::string_view(access) == "denied");
        s->setPostEventAccess(granted);
        s->setListenEventAccess(granted);
        return s;
    }();
    return server;
}

// Converts the windows before the lock is taken and leaves the locking to setRows(), so the old
// list is replaced in one step and no query sees a mixture.
void SimulatedWindowServer::setWindows(const std::vector<Window>& windows) {
    PropertyList::Array rows;
    rows.reserve(windows.size());
    for (const Window& w : windows) rows.emplace_back(w.row());
    setRows(std::move(rows));
}

void SimulatedWindowServer::setRows(PropertyList::Array rows) {
    std::lock_guard lock(mutex_);
    rows_ = std::move(rows);
}

void SimulatedWindowServer::setMainDisplayHeight(double height) {
    std::lock_guard lock(mutex_);
    mainDisplayHeight_ = height;
}

void SimulatedWindowServer::setWindowListFails(bool fails) {
    std::lock_guard lock(mutex_);
    listFails_ = fails;
}

void SimulatedWindowServer::setQueryAnswer(CGWindowListOption option, CGWindowID window,
                                           std::optional<PropertyList> answer) {
    std::lock_guard lock(mutex_);
    // The key is the exact option bits together with the window, so an answer given for one
    // combination does not serve another. Storing an empty answer makes that one query fail, which
    // differs from having no entry, where the rows are used. Setting the same key again replaces
    // the answer.
    answers_[{static_cast<std::uint32_t>(option), window}] = std::move(answer);
}

void SimulatedWindowServer::scriptWindowNumbersAtPoint(std::vector<std::int64_t> numbers) {
    std::lock_guard lock(mutex_);
    // Replaces whatever is left of an earlier script instead of adding to it.
    scriptedHits_.assign(numbers.begin(), numbers.end());
}

void SimulatedWindowServer::setWindowLevel(CGWindowLevelKey key, std::int32_t level) {
    std::lock_guard lock(mutex_);
    levels_[key] = level;
}

void SimulatedWindowServer::setFlags(CGEventSourceStateID state, CGEventFlags flags) {
    std::lock_guard lock(mutex_);
    flags_[state] = flags;
}

void SimulatedWindowServer::setButton(CGEventSourceStateID state, CGMouseButton button, bool down) {
    std::lock_guard lock(mutex_);
    buttons_[{state, button}] = down;
}

void SimulatedWindowServer::setKey(CGEventSourceStateID state, std::uint16_t keyCode, bool down) {
    std::lock_guard lock(mutex_);
    keys_[{state, keyCode}] = down;
}

void SimulatedWindowServer::setPressedMouseButtons(std::uint64_t mask) {
    std::lock_guard lock(mutex_);
    pressedMouseButtons_ = mask;
}

void SimulatedWindowServer::setCounter(CGEventSourceStateID state, CGEventType type, std::uint32_t value) {
    std::lock_guard lock(mutex_);
    counters_[{state, type}] = value;
}

// Raises the same two counters as post(), but leaves the posted count and the cursor alone and
// does not tell the observer.
void SimulatedWindowServer::countEvent(CGEventType type) {
    std::lock_guard lock(mutex_);
    ++counters_[{CGEventSourceStateID::hidSystemState, type}];
    ++counters_[{CGEventSourceStateID::combinedSessionState, type}];
}

void SimulatedWindowServer::setPostEventAccess(bool allowed) {
    std::lock_guard lock(mutex_);
    postEventAccess_ = allowed;
}

void SimulatedWindowServer::setListenEventAccess(bool allowed) {
    std::lock_guard lock(mutex_);
    listenEventAccess_ = allowed;
}

std::vector<CGPoint> SimulatedWindowServer::hitTestPoints() const {
    std::lock_guard lock(mutex_);
    return hitTestPoints_;
}

std::vector<std::pair<CGWindowListOption, CGWindowID>> SimulatedWindowServer::windowListQueries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

std::optional<PropertyList> SimulatedWindowServer::copyWindowInfo(CGWindowListOption option,
                                                                  CGWindowID window) const {
    std::lock_guard lock(mutex_);
    // Recorded before any outcome is decided, so failed and scripted queries appear in the log
    // too. The general failure switch is tested next and wins over a scripted answer.
    queries_.emplace_back(option, window);
    if (listFails_) return std::nullopt;
    if (auto it = answers_.find({static_cast<std::uint32_t>(option), window}); it != answers_.end())
        return it->second;

    // Taken from the current levels, so setWindowLevel() on this key moves the limit below which
    // rows count as desktop elements. at() finds the key because the constructor copies the full
    // table and nothing erases from it.
    const std::int32_t desktopIcon = levels_.at(CGWindowLevelKey::desktopIcon);
    std::optional<std::size_t> anchor;  // the row of `window`, for the options relative to it
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (integerAt(rows_[i], CGWindowKey::number) == static_cast<std::int64_t>(window)) {
            // The first row with the number becomes the anchor; a later duplicate does not move
            // it.
            anchor = i;
            break;
        }
    PropertyList::Array selected;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const PropertyList& row = rows_[i];
        const bool isWindow = integerAt(row, CGWindowKey::number) == static_cast<std::int64_t>(window);
        // The named window is taken here before the on-screen and desktop filters, so it is listed
        // even when it is off screen or at desktop level.
        if (has(option, CGWindowListOption::includingWindow) && isWindow) {
            selected.push_back(row);
            continue;
        }
        const bool relative = has(option, CGWindowListOption::onScreenAboveWindow) ||
                              has(option, CGWindowListOption::onScreenBelowWindow);
        // Asking for the named window alone must not bring in the others. With a relative option
        // added, the remaining rows go on to the position tests.
        if (has(option, CGWindowListOption::includingWindow) && !relative) continue;
        if (relative) {
            // Without an anchor there is no above or below, so no row is chosen by position. With
            // rows 7, 8, 9 on screen and window 8, the above option gives 7 and the below option
            // gives 9; adding the including option to above gives 7 and 8.
            if (!anchor || i == *anchor) continue;
            if (has(option, CGWindowListOption::onScreenAboveWindow) && i > *anchor) continue;
            if (has(option, CGWindowListOption::onScreenBelowWindow) && i < *anchor) continue;
        }
        // The relative options imply on-screen rows, whether or not the on-screen option was
        // passed as well.
        if ((relative || has(option, CGWindowListOption::onScreenOnly)) && !isOnscreen(row)) continue;
        if (has(option, CGWindowListOption::excludeDesktopElements)) {
            auto layer = integerAt(row, CGWindowKey::layer);
            // With the default levels the limit is -2147483608, so a row at the desktop level,
            // -2147483628, is dropped while one at layer 0 stays. A row without an integral layer
            // is kept.
            if (layer && *layer <= desktopIcon) continue;
        }
        selected.push_back(row);
    }
    return PropertyList(std::move(selected));
}

std::int64_t SimulatedWindowServer::windowNumberAtPoint(CGPoint screenPoint, std::int64_t below) const {
    std::lock_guard lock(mutex_);
    // The point is logged as given, before the vertical flip, and also when a scripted number
    // answers the call.
    hitTestPoints_.push_back(screenPoint);
    if (!scriptedHits_.empty()) {
        const std::int64_t number = scriptedHits_.front();
        scriptedHits_.pop_front();
        return number;
    }
    // Screen y grows upwards and row bounds grow downwards from the top. With a height of 900, a
    // screen y of 100 becomes 800.
    const CGPoint point{screenPoint.x, mainDisplayHeight_ - screenPoint.y};
    // Zero means the search starts at the front row. Otherwise rows are skipped up to and
    // including the one numbered `below`; if no row has that number, the search ends with 0.
    bool passedBelow = below == 0;
    for (const PropertyList& row : rows_) {
        auto number = integerAt(row, CGWindowKey::number);
        if (!passedBelow) {
            passedBelow = number == below;
            continue;
        }
        const PropertyList* alpha = row.find(CGWindowKey::alpha);
        auto a = alpha ? alpha->number() : std::nullopt;
        const PropertyList* boundsValue = row.find(CGWindowKey::bounds);
        auto bounds = boundsValue ? CGRectMakeWithDictionaryRepresentation(*boundsValue) : std::nullopt;
        // The first row that passes wins, so it is the frontmost. A row missing its number, alpha
        // or bounds, or with alpha 0, is passed over and the search goes on behind it.
        if (number && isOnscreen(row) && a && *a > 0 && bounds && bounds->contains(point)) return *number;
    }
    return 0;
}

std::int32_t SimulatedWindowServer::windowLevelForKey(CGWindowLevelKey key) const {
    std::lock_guard lock(mutex_);
    auto it = levels_.find(key);
    return it == levels_.end() ? 0 : it->second;
}

CGEventFlags SimulatedWindowServer::flagsState(CGEventSourceStateID state) const {
    std::lock_guard lock(mutex_);
    auto it = flags_.find(state);
    return it == flags_.end() ? 0 : it->second;
}

bool SimulatedWindowServer::buttonState(CGEventSourceStateID state, CGMouseButton button) const {
    std::lock_guard lock(mutex_);
    auto it = buttons_.find({state, button});
    return it != buttons_.end() && it->second;
}

bool SimulatedWindowServer::keyState(CGEventSourceStateID state, std::uint16_t keyCode) const {
    std::lock_guard lock(mutex_);
    auto it = keys_.find({state, keyCode});
    return it != keys_.end() && it->second;
}

std::uint32_t SimulatedWindowServer::counterForEventType(CGEventSourceStateID state, CGEventType type) const {
    std::lock_guard lock(mutex_);
    auto it = counters_.find({state, type});
    return it == counters_.end() ? 0 : it->second;
}

// Returns the stored mask as set; it is not derived from the states given to setButton(), so a
// test that needs both to agree sets both.
std::uint64_t SimulatedWindowServer::pressedMouseButtons() const {
    std::lock_guard lock(mutex_);
    return pressedMouseButtons_;
}

// This flag and the listening one only feed their preflight answers; creating and posting events
// do not consult them.
bool SimulatedWindowServer::preflightPostEventAccess() const {
    std::lock_guard lock(mutex_);
    return postEventAccess_;
}

bool SimulatedWindowServer::preflightListenEventAccess() const {
    std::lock_guard lock(mutex_);
    return listenEventAccess_;
}

// The event side.

void SimulatedWindowServer::notify(const Activity& activity) const {
    std::shared_ptr<const Observer> observer;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
    }
    if (observer && *observer) (*observer)(activity);
}

std::optional<CGEventSource> SimulatedWindowServer::createEventSource(CGEventSourceStateID state) {
    std::lock_guard lock(mutex_);
    if (sourceCreationFails_) return std::nullopt;
    if (state != CGEventSourceStateID::privateState)
        return CGEventSource{state, static_cast<std::int64_t>(state)};
    // Each private source gets an id of its own: the first 0x5100, the next 0x5101. Other sources
    // use the numeric value of their state, so two of them for one state share an id. A failed
    // creation uses up no id.
    return CGEventSource{state, nextPrivateStateID_++};
}

// Shared end of the create methods. An attempt fails when the caller says so or when the switch
// for its kind is set, and the observer hears of it either way, before the event exists. Must be
// called without the lock, which it takes itself.
std::optional<CGEvent> SimulatedWindowServer::created(const CGEventSource* source, CGEventCreation creation,
                                                      CGEventType type, CGPoint location, bool typeFails) {
    // Without a source the record keeps its default source id, and the flags below come from the
    // combined session state.
    if (source) creation.sourceStateID = source->sourceStateID;
    bool fails = false;
    CGEventFlags flags = 0;
    {
        std::lock_guard lock(mutex_);
        fails = typeFails || (failingKinds_ & (1u << static_cast<unsigned>(creation.kind))) != 0;
        // Events created from a source start with its state's flags.
        auto it = flags_.find(source ? source->state : CGEventSourceStateID::combinedSessionState);
        flags = it == flags_.end() ? 0 : it->second;
    }
    Activity activity;
    activity.kind = Activity::Kind::creation;
    activity.creation = creation;
    activity.succeeded = !fails;
    notify(activity);
    if (fails) return std::nullopt;
    std::optional<CGEvent> event(std::in_place, type);
    event->setLocation(location);
    event->setCreation(creation, flags);
    return event;
}

std::optional<CGEvent> SimulatedWindowServer::createEvent(const CGEventSource* source) {
    CGEventCreation creation;
    creation.kind = CGEventCreation::Kind::plain;
    // cursor() takes and releases the lock while the arguments are evaluated, before created()
    // locks again. The cursor may therefore move in between if another thread changes it.
    return created(source, creation, CGEventType::null, cursor(), false);
}

std::optional<CGEvent> SimulatedWindowServer::createMouseEvent(const CGEventSource* source, CGEventType type,
                                                               CGPoint point, CGMouseButton button) {
    CGEventCreation creation;
    creation.kind = CGEventCreation::Kind::mouse;
    creation.mouseType = type;
    creation.point = point;
    creation.button = button;
    const auto raw = static_cast<std::uint32_t>(type);
    bool typeFails = false;
    {
        std::lock_guard lock(mutex_);
        // The range test comes first because shifting a 64-bit value by 64 or more is undefined. A
        // type with raw value 5 is looked up as bit 32; types from 64 up cannot be made to fail
        // this way.
        typeFails = raw < 64 && (failingMouseTypes_ & (std::uint64_t{1} << raw)) != 0;
    }
    return created(source, creation, type, point, typeFails);
}

std::optional<CGEvent> SimulatedWindowServer::createKeyboardEvent(const CGEventSource* source,
                                                                  std::uint16_t keyCode, bool keyDown) {
    CGEventCreation creation;
    creation.kind = CGEventCreation::Kind::keyboard;
    creation.keyCode = keyCode;
    creation.keyDown = keyDown;
    return created(source, creation, keyDown ? CGEventType::keyDown : CGEventType::keyUp, cursor(), false);
}

std::optional<CGEvent> SimulatedWindowServer::createScrollWheelEvent2(
    const CGEventSource* source, CGScrollEventUnit units, std::uint32_t wheelCount, std::int32_t wheel1,
    std::int32_t wheel2, std::int32_t wheel3) {
    CGEventCreation creation;
    creation.kind = CGEventCreation::Kind::scrollWheel;
    creation.units = units;
    creation.wheelCount = wheelCount;
    creation.wheels = {wheel1, wheel2, wheel3};
    return created(source, creation, CGEventType::scrollWheel, cursor(), false);
}

CGError SimulatedWindowServer::warpMouseCursorPosition(CGPoint point) {
    // Stands as the answer for a point with a NaN or infinite coordinate, whatever setWarpError()
    // chose. Such a point never reaches the cursor, yet the attempt is still reported to the
    // observer.
    CGError error = kCGErrorIllegalArgument;
    if (std::isfinite(point.x) && std::isfinite(point.y)) {
        std::lock_guard lock(mutex_);
        error = warpError_;
        if (error == kCGErrorSuccess) cursor_ = point;
    }
    Activity activity;
    activity.kind = Activity::Kind::warp;
    activity.point = point;
    activity.error = error;
    notify(activity);
    return error;
}

// The tap location is not used. Counters and cursor are updated before the observer runs, so an
// observer that asks for them sees this event included.
void SimulatedWindowServer::post(CGEventTapLocation, const CGEvent& event) {
    {
        std::lock_guard lock(mutex_);
        ++posted_;
        ++counters_[{CGEventSourceStateID::hidSystemState, event.type()}];
        ++counters_[{CGEventSourceStateID::combinedSessionState, event.type()}];
        const CGPoint at = event.location();
        // A mouse event with a non-finite coordinate is still counted and reported but leaves the
        // cursor where it was, which keeps later events created at the cursor from inheriting the
        // bad point.
        if (movesCursor(event.type()) && std::isfinite(at.x) && std::isfinite(at.y)) cursor_ = at;
    }
    Activity activity;
    activity.kind = Activity::Kind::post;
    activity.event = &event;
    notify(activity);
}

CGPoint SimulatedWindowServer::cursor() const {
    std::lock_guard lock(mutex_);
    return cursor_;
}

// Stores the point directly: unlike a warp it is not checked, can't be refused and is not
// reported.
void SimulatedWindowServer::setCursor(CGPoint point) {
    std::lock_guard lock(mutex_);
    cursor_ = point;
}

void SimulatedWindowServer::setSourceCreationFails(bool fails) {
    std::lock_guard lock(mutex_);
    sourceCreationFails_ = fails;
}

void SimulatedWindowServer::setCreationFails(CGEventCreation::Kind kind, bool fails) {
    const std::uint32_t bit = 1u << static_cast<unsigned>(kind);
    std::lock_guard lock(mutex_);
    // Sets or clears one kind's bit and leaves the others. For the kind with value 2 the bit is 4,
    // so masks 1 and 4 combine to 5 and clearing it gives 1 again.
    failingKinds_ = fails ? failingKinds_ | bit : failingKinds_ & ~bit;
}

void SimulatedWindowServer::setMouseCreationFails(CGEventType type, bool fails) {
    const auto raw = static_cast<std::uint32_t>(type);
    // Checked before the shift below, which would be undefined for 64 or more.
    QC_PRECONDITION(raw < 64, "not a mouse event type");
    const std::uint64_t bit = std::uint64_t{1} << raw;
    std::lock_guard lock(mutex_);
    failingMouseTypes_ = fails ? failingMouseTypes_ | bit : failingMouseTypes_ & ~bit;
}

void SimulatedWindowServer::setWarpError(CGError error) {
    std::lock_guard lock(mutex_);
    warpError_ = error;
}

void SimulatedWindowServer::setObserver(Observer observer) {
    // An empty function becomes a null pointer, which notify() skips, so passing one removes the
    // observer. A notification already running keeps its own reference to the old observer and
    // finishes with it.
    auto shared = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
    std::lock_guard lock(mutex_);
    observer_ = std::move(shared);
}

std::size_t SimulatedWindowServer::postedCount() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

}  // namespace quillcast::platform
