// The one counting allocator of the benchmarks: replaces the global operator new/delete so a benchmark
// can say how many heap allocations a loop made. Include it from exactly one source file of a program
// (each bench/*.cpp is a program of its own). Counting is a relaxed atomic add, so it is safe from any
// thread and cheap enough to leave on while timing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace quillcast::bench {

inline std::atomic<std::uint64_t>& allocationCount() {
    static std::atomic<std::uint64_t> count{0};
    return count;
}

inline std::uint64_t allocations() {
    return allocationCount().load(std::memory_order_relaxed);
}

// Counts the allocations made between construction and `count()`.
class AllocationScope {
  public:
    AllocationScope() : start_(allocations()) {}
    std::uint64_t count() const { return allocations() - start_; }

  private:
    std::uint64_t start_;
};

namespace detail {
inline void* countedAllocate(std::size_t size, std::size_t alignment) {
    allocationCount().fetch_add(1, std::memory_order_relaxed);
    if (size == 0) size = 1;
    void* p = alignment <= alignof(std::max_align_t)
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
}  // namespace detail

}  // namespace quillcast::bench

void* operator new(std::size_t size) {
    return quillcast::bench::detail::countedAllocate(size, 0);
}
void* operator new[](std::size_t size) {
    return quillcast::bench::detail::countedAllocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return quillcast::bench::detail::countedAllocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return quillcast::bench::detail::countedAllocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
