// A queued block: a move-only `void()` callable that keeps captures of up to 48 bytes inside itself, so
// handing a small block to a queue touches the heap only when the queue's own storage has to grow.
// Larger callables (or ones whose move may throw) live on the heap. An empty block does nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace quillcast::platform {

class DispatchBlock {
public:
    static constexpr std::size_t inlineCapacity = 48;

    DispatchBlock() noexcept = default;
    DispatchBlock(std::nullptr_t) noexcept {}

    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, DispatchBlock> && std::is_invocable_v<std::decay_t<F>&>)
    DispatchBlock(F&& f) {  // NOLINT: implicit, so lambdas and std::function convert at call sites
        using Fn = std::decay_t<F>;
        if constexpr (std::is_constructible_v<bool, const Fn&>) {
            if (!static_cast<bool>(f)) return;  // an empty std::function or a null function pointer
        }
        if constexpr (storedInline<Fn>) {
            ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(f));
            ops_ = &inlineOps<Fn>;
        } else {
            ::new (static_cast<void*>(storage_)) Fn*(new Fn(std::forward<F>(f)));
            ops_ = &heapOps<Fn>;
        }
    }

    DispatchBlock(DispatchBlock&& other) noexcept { take(other); }
    DispatchBlock& operator=(DispatchBlock&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    DispatchBlock(const DispatchBlock&) = delete;
    DispatchBlock& operator=(const DispatchBlock&) = delete;
    ~DispatchBlock() { reset(); }

    void operator()() {
        if (ops_) ops_->invoke(storage_);
    }
    explicit operator bool() const noexcept { return ops_ != nullptr; }

    // Destroys the callable (and what it captured) now.
    void reset() noexcept {
        if (ops_) std::exchange(ops_, nullptr)->destroy(storage_);
    }

    // Whether a callable of type F is kept inside the block.
    template <class F>
    static constexpr bool storedInline = sizeof(F) <= inlineCapacity && alignof(F) <= alignof(std::max_align_t) &&
                                         std::is_nothrow_move_constructible_v<F>;

private:
    struct Ops {
        void (*invoke)(void* storage);
        void (*move)(void* from, void* to) noexcept;  // leaves `from` destroyed
        void (*destroy)(void* storage) noexcept;
    };

    template <class Fn>
    static constexpr Ops inlineOps{
        [](void* s) { (*static_cast<Fn*>(s))(); },
        [](void* from, void* to) noexcept {
            ::new (to) Fn(std::move(*static_cast<Fn*>(from)));
            static_cast<Fn*>(from)->~Fn();
        },
        [](void* s) noexcept { static_cast<Fn*>(s)->~Fn(); },
    };
    template <class Fn>
    static constexpr Ops heapOps{
        [](void* s) { (**static_cast<Fn**>(s))(); },
        [](void* from, void* to) noexcept { ::new (to) Fn*(*static_cast<Fn**>(from)); },
        [](void* s) noexcept { delete *static_cast<Fn**>(s); },
    };

    void take(DispatchBlock& other) noexcept {
        if (other.ops_) {
            other.ops_->move(other.storage_, storage_);
            ops_ = std::exchange(other.ops_, nullptr);
        }
    }

    alignas(std::max_align_t) unsigned char storage_[inlineCapacity];
    const Ops* ops_ = nullptr;
};

}  // namespace quillcast::platform
