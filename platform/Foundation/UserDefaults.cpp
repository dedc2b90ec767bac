#include "platform/Foundation/UserDefaults.hpp"

#include <cstdlib>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/Log/Logger.hpp"

namespace quillcast::platform {

namespace {

const Logger& log() {
    static const Logger logger("com.quillcast.mac", "settings");
    return logger;
}

// Throws PropertyListError for a value the file could not hold.
void checkWritable(const std::string& key, const PropertyList& value) {
    PropertyList(PropertyList::Dictionary{{key, value}}).encodeXML();
}

// The stored values the file can hold again: a value another writer could store (a binary property
// list carries strings with control characters, say) but encodeXML refuses is dropped and logged.
PropertyList::Dictionary writableValues(PropertyList::Dictionary values) {
    for (auto entry = values.begin(); entry != values.end();) {
        try {
            checkWritable(entry->first, entry->second);
            ++entry;
        } catch (const PropertyListError& error) {
            log().error("user_defaults_value_dropped key=%s reason=%s", entry->first.c_str(), error.what());
            entry = values.erase(entry);
        }
    }
    return values;
}

}  // namespace

UserDefaults::UserDefaults() = default;

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {
    load();
}

std::shared_ptr<UserDefaults> UserDefaults::make(std::string path, WriteScheduler schedule) {
    auto made = std::make_shared<UserDefaults>(std::move(path));
    made->schedule_ = std::move(schedule);
    return made;
}

UserDefaults::WriteScheduler UserDefaults::writeOnQueue(std::shared_ptr<DispatchQueue> queue) {
    return [queue = std::move(queue)](std::function<void()> write) {
        const auto target = queue ? queue : DispatchQueue::main();
        target->async([write = std::move(write)] { write(); });
    };
}

// What a scheduled write did not get to yet is written now; no other thread is waited for.
UserDefaults::~UserDefaults() {
    if (!writeScheduled_) return;
    try {
        persist();
    } catch (...) {
        // A test hook's simulated crash; a real write failure is logged by persist itself.
    }
}

std::string UserDefaults::standardPath() {
    return Files::configDirectory() + "/" + std::string(fileName);
}

const std::shared_ptr<UserDefaults>& UserDefaults::standard() {
    static const std::shared_ptr<UserDefaults> defaults = [] {
        try {
            return make(standardPath(), writeOnQueue());
        } catch (const FileError& error) {
            log().error("user_defaults_location_refused reason=%s kept=memory", error.what());
            return std::make_shared<UserDefaults>();
        }
    }();
    // The main queue may not get another turn at exit. Registered after the store is made, so it runs
    // before the store's own destruction.
    static const bool flushesAtExit = [] { return std::atexit([] { defaults->flush(); }) == 0; }();
    (void)flushesAtExit;
    return defaults;
}

void UserDefaults::load() {
    std::string problem;
    try {
        const Bytes bytes = Files::readRegularFile(path_, maximumFileByteCount);
        auto list = PropertyList::decode(bytes);
        if (list && list->dictionary()) {
            values_ = writableValues(std::move(*list->dictionary()));
            return;
        }
        problem = list ? "not a dictionary" : "not a property list";
    } catch (const FileError& error) {
        if (error.kind() == FileError::Kind::noSuchFile) return;
        // There, but not readable as settings: it may be whole, so it stays as it is and nothing
        // replaces it this session.
        keepInMemory_ = true;
        log().error("user_defaults_unreadable path=%s reason=%s kept=memory", path_.c_str(), error.what());
        return;
    }
    try {
        const std::string aside = Files::renameToNewName(path_, path_ + ".corrupt");
        log().error("user_defaults_damaged path=%s reason=%s kept=%s", path_.c_str(), problem.c_str(),
                    aside.c_str());
    } catch (const FileError& error) {
        // Not set aside: the damaged file is not replaced either.
        keepInMemory_ = true;
        log().error("user_defaults_damaged path=%s reason=%s kept=memory", path_.c_str(), problem.c_str());
    }
}

void UserDefaults::persist() {
    if (path_.empty() || keepInMemory_) return;
    std::lock_guard writing(writeMutex_);
    PropertyList::Dictionary snapshot;
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        if (generation_ == writtenGeneration_) return;  // a later writer already saved this change
        snapshot = values_;
        generation = generation_;
    }
    auto failed = [&](const char* reason) {
        if (!writeFailing_)
            log().error("user_defaults_write_failed path=%s reason=%s", path_.c_str(), reason);
        writeFailing_ = true;
    };
    try {
        // Every value was checked on its way in, so encoding fails only on a fault of its own.
        Bytes xml = PropertyList(std::move(snapshot)).encodeXML();
        Files::createDirectories(Files::parentDirectory(path_), 0700);
        Files::writeAtomically(path_, xml, 0600, beforeRename_ ? &beforeRename_ : nullptr);
        writtenGeneration_ = generation;
        if (writeFailing_) log().notice("user_defaults_write_recovered path=%s", path_.c_str());
        writeFailing_ = false;
    } catch (const FileError& error) {
        failed(error.what());
    } catch (const PropertyListError& error) {
        failed(error.what());
    }
}

template <class Read>
auto UserDefaults::read(std::string_view key, Read&& read) const
    -> decltype(read(std::declval<const PropertyList&>())) {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return read(found->second);
}

namespace {

template <class T>
std::optional<T> copyOf(const T* value) {
    return value ? std::optional<T>(*value) : std::nullopt;
}

}  // namespace

bool UserDefaults::contains(std::string_view key) const {
    return read(key, [](const PropertyList&) { return std::optional<bool>(true); }).has_value();
}

std::optional<PropertyList> UserDefaults::object(std::string_view key) const {
    return read(key, [](const PropertyList& value) { return std::optional<PropertyList>(value); });
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    return read(key, [](const PropertyList& value) { return value.boolean(); });
}

std::optional<double> UserDefaults::number(std::string_view key) const {
    return read(key, [](const PropertyList& value) { return value.number(); });
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    return read(key, [](const PropertyList& value) { return value.integralNumber(); });
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    return read(key, [](const PropertyList& value) { return copyOf(value.string()); });
}

std::optional<Bytes> UserDefaults::data(std::string_view key) const {
    return read(key, [](const PropertyList& value) { return copyOf(value.data()); });
}

std::optional<PropertyList::Array> UserDefaults::array(std::string_view key) const {
    return read(key, [](const PropertyList& value) { return copyOf(value.array()); });
}

std::optional<PropertyList::Dictionary> UserDefaults::dictionary(std::string_view key) const {
    return read(key, [](const PropertyList& value) { return copyOf(value.dictionary()); });
}

PropertyList::Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    return values_;
}

void UserDefaults::set(std::string key, PropertyList value) {
    checkWritable(key, value);
    {
        std::lock_guard lock(mutex_);
        auto found = values_.find(key);
        if (found == values_.end() || !(found->second == value)) {
            values_.insert_or_assign(key, value);
            ++generation_;
        }
    }
    changed();  // also retries a failed write when nothing changed
    notify(key, value);
}

void UserDefaults::remove(std::string_view key) {
    std::string removed;
    {
        std::lock_guard lock(mutex_);
        auto found = values_.find(key);
        if (found == values_.end()) return;
        removed = found->first;
        values_.erase(found);
        ++generation_;
    }
    changed();
    notify(removed, std::nullopt);
}

void UserDefaults::changed() {
    if (!schedule_) return persist();
    std::weak_ptr<UserDefaults> weak = weak_from_this();
    if (weak.expired()) return persist();
    {
        std::lock_guard lock(mutex_);
        if (writeScheduled_) return;
        writeScheduled_ = true;
    }
    // A write the scheduler drops unrun (its queue went away) lets the next change ask again.
    struct Ticket {
        std::weak_ptr<UserDefaults> store;
        bool ran = false;
        ~Ticket() {
            if (auto self = store.lock(); self && !ran) self->writeWasDropped();
        }
    };
    auto ticket = std::make_shared<Ticket>();
    ticket->store = weak;
    schedule_([ticket] {
        ticket->ran = true;
        if (auto self = ticket->store.lock()) self->flush();
    });
}

void UserDefaults::writeWasDropped() {
    std::lock_guard lock(mutex_);
    writeScheduled_ = false;
}

void UserDefaults::flush() {
    {
        std::lock_guard lock(mutex_);
        writeScheduled_ = false;
    }
    persist();
}

Subscription UserDefaults::observe(std::string key, Observer observer) {
    return observers_.add(KeyObserver{std::move(key), std::move(observer)});
}

void UserDefaults::notify(const std::string& key, const std::optional<PropertyList>& value) {
    for (const auto& entry :
         observers_.select([&](const KeyObserver& observer) { return observer.key == key; })) {
        if (entry->active) entry->observer.observer(value);
    }
}

void UserDefaults::setBeforeRenameHookForTesting(std::function<void()> hook) {
    std::lock_guard writing(writeMutex_);
    beforeRename_ = std::move(hook);
}

}  // namespace quillcast::platform
