// A first-in first-out queue over one vector whose storage is kept and reused: taking from the front
// advances a head index, and the taken slots are reclaimed (by moving the live items down) only when
// the vector would otherwise have to grow. Once it has grown to the largest backlog it sees, pushing
// and taking never touch the heap. Used for the Bluetooth input mailbox's deliveries, the event
// replayer's queue, the samples of the Wi-Fi and USB input hand-off (as BluetoothRecyclingQueue) and
// the request queues of the live Unix stream connection. Not thread-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace quillcast::platform {

template <class T>
class RecyclingQueue {
  public:
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    explicit RecyclingQueue(std::size_t reserved = 0) { items_.reserve(reserved); }

    std::size_t size() const { return items_.size() - head_; }
    bool empty() const { return size() == 0; }
    std::size_t capacity() const { return items_.capacity(); }

    T& operator[](std::size_t i) { return items_[head_ + i]; }
    const T& operator[](std::size_t i) const { return items_[head_ + i]; }
    T& front() { return items_[head_]; }
    const T& front() const { return items_[head_]; }

    iterator begin() { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
    const_iterator end() const { return items_.end(); }

    void push_back(T item) {
        makeRoom(1);
        items_.push_back(std::move(item));
    }
    template <class It>
    void append(It first, It last) {
        makeRoom(static_cast<std::size_t>(std::distance(first, last)));
        items_.insert(items_.end(), first, last);
    }

    // Moves the front item out.
    T take_front() {
        T item = std::move(items_[head_]);
        pop_front();
        return item;
    }
    void pop_front() {
        items_[head_] = T{};  // releases what the slot holds now, not at the next compaction
        if (++head_ == items_.size()) clear();
    }
    void erase(std::size_t i) {
        items_.erase(begin() + static_cast<std::ptrdiff_t>(i));
        if (empty()) clear();
    }
    template <class Predicate>
    std::size_t erase_if(Predicate predicate) {
        auto first = std::remove_if(begin(), end(), predicate);
        std::size_t removed = static_cast<std::size_t>(end() - first);
        items_.erase(first, items_.end());
        if (empty()) clear();
        return removed;
    }
    // Empties the queue; the storage stays.
    void clear() {
        items_.clear();
        head_ = 0;
    }

  private:
    void makeRoom(std::size_t count) {
        if (head_ == 0 || items_.size() + count <= items_.capacity()) return;
        items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }

    std::vector<T> items_;
    std::size_t head_ = 0;
};

}  // namespace quillcast::platform
