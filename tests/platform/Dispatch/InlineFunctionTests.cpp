// The move-only callable behind queued blocks and receive completions: what is kept inside, calls with
// arguments and results, moves, and the release of what it captured.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "platform/Dispatch/DispatchBlock.hpp"
#include "platform/Dispatch/InlineFunction.hpp"
#include "platform/Network/NWConnection.hpp"
#include "platform/Network/UnixStreamConnection.hpp"

namespace quillcast::platform {
namespace {

using Sum = InlineFunction<int(int, std::unique_ptr<int>), 48>;

TEST(InlineFunction, KeepsSmallNothrowCapturesInsideAndLargerOnesOnTheHeap) {
    std::weak_ptr<int> weak;
    int* pointer = nullptr;
    auto small = [weak, pointer] { (void)weak, (void)pointer; };
    std::array<char, 49> bytes{};
    auto large = [bytes] { (void)bytes; };
    EXPECT_TRUE(DispatchBlock::storedInline<decltype(small)>);
    EXPECT_FALSE(DispatchBlock::storedInline<decltype(large)>);
    // What the datagram link asks for the next datagram with: its own weak reference and the clock.
    auto completion = [weak, pointer](std::optional<ByteView>, const NWReceiveContext&, bool,
                                      const std::optional<NWError>&) { (void)weak, (void)pointer; };
    EXPECT_TRUE(NWConnection::ReceiveCompletion::storedInline<decltype(completion)>);
    // What the USB channel asks for the next bytes with: its own weak reference and the stream's number.
    std::uint64_t generation = 0;
    auto read = [weak, generation](Bytes, bool, const std::optional<NWError>&) {
        (void)weak, (void)generation;
    };
    EXPECT_TRUE(UnixStreamConnection::ReceiveHandler::storedInline<decltype(read)>);
}

TEST(InlineFunction, CallsWithArgumentsAndReturnsTheResultWhereverItIsKept) {
    int base = 40;
    Sum inside = [&base](int a, std::unique_ptr<int> b) { return base + a + *b; };
    std::array<char, 64> padding{};
    Sum outside = [padding, &base](int a, std::unique_ptr<int> b) { return padding[0] + base + a + *b; };
    EXPECT_EQ(inside(1, std::make_unique<int>(1)), 42);
    EXPECT_EQ(outside(1, std::make_unique<int>(1)), 42);
    Sum moved = std::move(outside);
    EXPECT_FALSE(outside);  // NOLINT: a moved-from one is empty
    EXPECT_EQ(moved(2, std::make_unique<int>(0)), 42);
    Sum empty;
    EXPECT_EQ(empty(1, std::make_unique<int>(1)), 0) << "an empty one returns a value-initialised result";
    std::function<int(int, std::unique_ptr<int>)> none;
    EXPECT_FALSE(Sum(none)) << "an empty std::function makes an empty one";
}

TEST(InlineFunction, ReleasesWhatItCapturedOnResetOnAssignmentAndAfterAMove) {
    auto held = std::make_shared<std::string>("captured");
    std::weak_ptr<std::string> weak = held;
    DispatchBlock block = [held = std::move(held)] { (void)held; };
    DispatchBlock other = std::move(block);
    EXPECT_FALSE(weak.expired());
    other = [] {};
    EXPECT_TRUE(weak.expired());

    auto again = std::make_shared<int>(1);
    weak = std::weak_ptr<std::string>();
    std::weak_ptr<int> weakInt = again;
    std::array<char, 64> padding{};
    DispatchBlock heap = [again = std::move(again), padding] { (void)again, (void)padding; };
    heap.reset();
    EXPECT_TRUE(weakInt.expired());
    heap();  // empty: nothing happens
}

}  // namespace
}  // namespace quillcast::platform
