// The per-user settings store: a map from string keys to property-list values. The standard store is
// persistent, kept as an XML property list at $XDG_CONFIG_HOME/quillcast/com.quillcast.mac.plist;
// tests use an in-memory store or a persistent one at a path of their own.
//
// Typed reads are strict about kinds: a Boolean is only a stored Boolean (a string "true" or an
// integer 1 is "not a Boolean"), a number is an integer or a real (never a Boolean), and every other
// read answers nothing for a value of another kind. Absent keys read as nothing everywhere.
//
// Persistence: the file is read once, at construction; every change rewrites the whole file
// atomically, before set() or remove() returns, unless the store was made with a write scheduler: then
// a change asks it for one later write, and the changes made until that write runs cost one rewrite
// (the standard store writes once per main-queue turn; it and any other store also write what is
// still to come when released, and the standard store at exit). A file that cannot be read as settings (unreadable, a
// folder, a FIFO, a device, a symbolic link, larger than `maximumFileByteCount`) is left as it is: the
// store starts empty, keeps its changes in memory only, and says so once. A damaged file (read, but
// not a property list or its top level not a dictionary) is moved aside to "<path>.corrupt", or to
// "<path>.corrupt-2" and so on when an earlier one is there, so no later write destroys what may
// still be recovered by hand, and the store starts empty. A stored value this store could not write
// back (a string with a control character, from a binary file written by another tool) is dropped at
// load and logged, so one bad value never stops every later write. A failed write keeps the change in
// memory, is logged once, and is retried by the next set() or remove(). Changes made to the file by
// others are not seen.
//
// Thread-safe: any thread may read, write and observe. File writes are serialised apart from the
// values' lock, so readers and other writers' in-memory changes never wait for a flush to the disk; a
// write always takes the newest values, so a later change is never overwritten by an earlier one.
// Observers run on the writing thread, after the change, outside the store's locks (they may read and
// write the store).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Foundation/ObserverRegistry.hpp"
#include "platform/Foundation/PropertyList.hpp"
#include "platform/Foundation/Subscription.hpp"

namespace quillcast::platform {

class DispatchQueue;

class UserDefaults : public std::enable_shared_from_this<UserDefaults> {
  public:
    // Receives the new value of the observed key, or nothing when it was removed.
    using Observer = std::function<void(const std::optional<PropertyList>& newValue)>;

    static constexpr std::string_view fileName = "com.quillcast.mac.plist";
    static constexpr std::size_t maximumFileByteCount = 16 * 1024 * 1024;

    // Runs `write` later, once (on the main queue, say); `write` may run on any thread.
    using WriteScheduler = std::function<void(std::function<void()> write)>;

    // In memory: starts empty and keeps nothing.
    UserDefaults();
    // Persistent at `path`: loads it now (missing: empty).
    explicit UserDefaults(std::string path);
    // Persistent at `path`, its writes deferred through `schedule` (see above).
    static std::shared_ptr<UserDefaults> make(std::string path, WriteScheduler schedule);
    // Schedules onto `queue`, or onto the main queue of the scheduling thread's executor for none.
    static WriteScheduler writeOnQueue(std::shared_ptr<DispatchQueue> queue = nullptr);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;
    ~UserDefaults();

    // Files::configDirectory() + "/com.quillcast.mac.plist".
    static std::string standardPath();
    // Files::configDirectory() + "/com.quillcast.mac.plist". Throws FileError as configDirectory() does.
    // The process's standard store, persistent at standardPath(), made on first use; in memory (after
    // one error line) when the settings folder is refused.
    static const std::shared_ptr<UserDefaults>& standard();

    bool contains(std::string_view key) const;
    std::optional<PropertyList> object(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    // An integer, or a real that is integral and in range.
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<Bytes> data(std::string_view key) const;
    std::optional<PropertyList::Array> array(std::string_view key) const;
    std::optional<PropertyList::Dictionary> dictionary(std::string_view key) const;
    PropertyList::Dictionary dictionaryRepresentation() const;

    // Stores the value (observers are told even when it equals the stored one). Throws
    // PropertyListError, changing nothing, for a value the file could not hold (PropertyList::encodeXML).
    void set(std::string key, PropertyList value);
    // Removes the key; observers are told only when it was present.
    void remove(std::string_view key);
    // Writes a change still to come now (a store without a scheduler has none).
    void flush();

    // Calls `observer` after every set() of `key` and every remove() that removed it.
    Subscription observe(std::string key, Observer observer);

    // Empty for an in-memory store.
    const std::string& path() const { return path_; }

    // Test hook: runs inside every file write after the temporary file is complete and before it
    // replaces the old file (see Files::writeAtomically); throwing from it simulates a crash there.
    void setBeforeRenameHookForTesting(std::function<void()> hook);

  private:
    struct KeyObserver {
        std::string key;
        Observer observer;
    };

    // Runs `read` on the stored value under the lock; nothing when the key is absent.
    template <class Read>
    auto read(std::string_view key, Read&& read) const -> decltype(read(std::declval<const PropertyList&>()));
    void load();
    // Writes the newest values unless the file already holds them. REQUIRES: neither lock held.
    void persist();
    // After a change: persists now, or asks the scheduler for a write unless one is already asked for.
    void changed();
    void writeWasDropped();
    void notify(const std::string& key, const std::optional<PropertyList>& value);

    const std::string path_;
    bool keepInMemory_ = false;  // the file is left alone this session; set only by load()
    WriteScheduler schedule_;    // set once, before the store is shared
    bool writeScheduled_ = false;  // guarded by mutex_
    mutable std::mutex mutex_;
    PropertyList::Dictionary values_;  // guarded by mutex_
    std::uint64_t generation_ = 0;     // counts changes to values_; guarded by mutex_
    // Serialises file writes; taken before mutex_, never while holding it.
    std::mutex writeMutex_;
    std::uint64_t writtenGeneration_ = 0;  // what the file holds; guarded by writeMutex_
    bool writeFailing_ = false;            // the last write failed (logged once); guarded by writeMutex_
    std::function<void()> beforeRename_;   // guarded by writeMutex_
    ObserverRegistry<KeyObserver> observers_;
};

}  // namespace quillcast::platform
