/*
 * Covers network path monitoring at three levels: parsing of netlink datagrams, a simulated
 * monitor stepped by hand, and the live monitor against this host's real interfaces. Live reports
 * arrive on the monitor's own queue and are gathered in a PathReports, where the test thread waits
 * for one that matches. The last test starts this same binary again inside a private network
 * namespace, so that adding an interface does not touch the host. It skips itself where the rights
 * or tools for that are lacking.
 */
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Network/LivePathMonitor.hpp"
#include "platform/Network/NetlinkMessages.hpp"
#include "platform/Network/SimulatedPathMonitor.hpp"
#include "tests/support/LiveWaits.hpp"

namespace quillcast::platform {
namespace {

using namespace std::chrono_literals;

// --- Netlink datagrams

std::vector<std::uint8_t> message(std::uint16_t type, std::uint32_t length, std::size_t payload) {
    // A netlink header is 16 bytes in host byte order, with the length at offset 0 and the type at
    // offset 4; the other fields stay zero. The stated length is independent of the payload size,
    // which lets a case claim more or less than it holds.
    std::vector<std::uint8_t> bytes(16 + payload, 0);
    std::memcpy(bytes.data(), &length, 4);
    std::memcpy(bytes.data() + 4, &type, 2);
    return bytes;
}

std::vector<std::uint8_t> concat(std::vector<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(NetlinkMessages, LinkAndAddressMessagesCountOthersDoNot) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> datagram;
        bool changed;
        bool malformed;
        std::size_t messages;
    };
    // Netlink aligns messages to 4 bytes: the route of length 18 takes up 20, and the address
    // after it must be found there. A message is counted before a later one turns out bad, so an
    // address followed by a route claiming 99 of its 16 bytes gives changed, malformed and a count
    // of 1. An overrun counts as a change because the lost messages may have held one.
    const std::vector<Case> cases = {
        {"new link", message(RTM_NEWLINK, 32, 16), true, false, 1},
        {"deleted address", message(RTM_DELADDR, 24, 8), true, false, 1},
        {"overrun notice", message(NLMSG_OVERRUN, 16, 0), true, false, 1},
        {"route only", message(RTM_NEWROUTE, 28, 12), false, false, 1},
        {"route then padded address", concat({message(RTM_NEWROUTE, 18, 4), message(RTM_NEWADDR, 16, 0)}),
         true, false, 2},
        {"empty", {}, false, false, 0},
        {"short header", std::vector<std::uint8_t>(15, 0), false, true, 0},
        {"length below the header", message(RTM_NEWLINK, 15, 0), false, true, 0},
        {"length past the bytes", message(RTM_NEWLINK, 40, 8), false, true, 0},
        {"address then a lying route", concat({message(RTM_NEWADDR, 16, 0), message(RTM_NEWROUTE, 99, 0)}),
         true, true, 1},
        {"trailing bytes", concat({message(RTM_NEWROUTE, 16, 0), std::vector<std::uint8_t>(3, 0)}), false,
         true, 1},
    };
    for (const Case& c : cases) {
        const netlink::Summary s = netlink::summarize(c.datagram);
        EXPECT_EQ(s.interfacesChanged, c.changed) << c.name;
        EXPECT_EQ(s.malformed, c.malformed) << c.name;
        EXPECT_EQ(s.messages, c.messages) << c.name;
    }
}

// --- The simulated monitor

NWPath wifiPath(std::string name) {
    return NWPath{NWPath::Status::satisfied, {NWInterface{std::move(name), NWInterface::Type::wifi, 3}}};
}

TEST(SimulatedPathMonitor, ReportsOnItsQueueAndNothingAfterCancel) {
    // Declared before the monitor starts on the main queue, so that its work waits for
    // runUntilIdle instead of running by itself.
    ManualExecutor executor;
    auto monitor = SimulatedPathMonitor::make(wifiPath("wlan0"));
    std::vector<NWPath> seen;
    monitor->setUpdateHandler([&](const NWPath& p) { seen.push_back(p); });
    // A report made before start is not delivered; the first path seen is the one given to make.
    monitor->report(wifiPath("before start"));
    monitor->start(DispatchQueue::main());
    EXPECT_TRUE(seen.empty()) << "reports arrive on the queue, not inside start";
    executor.runUntilIdle();
    ASSERT_EQ(seen, std::vector<NWPath>{wifiPath("wlan0")});
    // The report is still queued when cancel runs, so it must neither reach the handler nor become
    // the current path.
    monitor->report(wifiPath("wlan1"));
    monitor->cancel();
    executor.runUntilIdle();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(monitor->currentPath(), wifiPath("wlan0"));
}

TEST(NWPath, EqualityCoversStatusAndEachInterfaceField) {
    const NWPath base = wifiPath("wlan0");
    // Each copy differs from the base in exactly one field, so a field left out of the comparison
    // fails its own line.
    NWPath otherIndex = base, otherType = base, otherStatus = base;
    otherIndex.availableInterfaces[0].index = 4;
    otherType.availableInterfaces[0].type = NWInterface::Type::wiredEthernet;
    otherStatus.status = NWPath::Status::unsatisfied;
    EXPECT_EQ(base, wifiPath("wlan0"));
    EXPECT_NE(base, otherIndex);
    EXPECT_NE(base, otherType);
    EXPECT_NE(base, otherStatus);
    EXPECT_FALSE(otherType.usesInterfaceType(NWInterface::Type::wifi));
}

// --- The live monitor

// Paths reported from the monitor's queue, waited for on the test thread.
class PathReports {
  public:
    // Runs on the monitor's queue while await sleeps on the test thread; the mutex guards the list
    // between them.
    void push(const NWPath& path) {
        std::lock_guard lock(mutex_);
        paths_.push_back(path);
        changed_.notify_all();
    }
    // The first report that satisfies `matches`, or none within the limit.
    template <class Predicate>
    std::optional<NWPath> await(Predicate matches,
                                std::chrono::seconds limit = quillcast::testing::liveWaitLimit) {
        std::unique_lock lock(mutex_);
        std::optional<NWPath> found;
        // The predicate is checked before the first sleep and again on each wake, so a report that
        // arrived earlier is not missed. It scans from the oldest path, as reports are never
        // removed, and calls `matches` with the mutex held, so `matches` must not call back into
        // this object.
        changed_.wait_for(lock, limit, [&] {
            for (const NWPath& p : paths_)
                if (matches(p)) {
                    found = p;
                    return true;
                }
            return false;
        });
        return found;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<NWPath> paths_;
};

bool hasInterface(const NWPath& path, const std::string& name) {
    for (const NWInterface& i : path.availableInterfaces)
        if (i.name == name) return true;
    return false;
}

// A live monitor on a queue of its own, reporting into `reports`.
std::shared_ptr<LivePathMonitor> startRecording(const std::shared_ptr<PathReports>& reports) {
    // The handler goes in before start so that the first report cannot slip past it. It shares
    // ownership of `reports`, which therefore stays valid for a callback that outlasts the test
    // body.
    auto monitor = LivePathMonitor::make();
    monitor->setUpdateHandler([reports](const NWPath& p) { reports->push(p); });
    monitor->start(DispatchQueue::make("com.quillcast.test.path"));
    return monitor;
}

TEST(LivePathMonitor, ReportsThisHostsInterfacesLoopbackIncluded) {
    auto reports = std::make_shared<PathReports>();
    auto monitor = startRecording(reports);
    // Accepts whatever comes first: the monitor is expected to report the present state without
    // waiting for a change.
    auto first = reports->await([](const NWPath&) { return true; });
    ASSERT_TRUE(first) << "no first report";
    bool loopback = false;
    for (const NWInterface& i : first->availableInterfaces)
        if (i.type == NWInterface::Type::loopback) {
            loopback = true;
            EXPECT_EQ(i.name, "lo");
            EXPECT_GT(i.index, 0u);
        }
    EXPECT_TRUE(loopback);
    EXPECT_EQ(monitor->currentPath(), first);
    monitor->cancel();
}

TEST(LivePathMonitor, AHandlerReleasingItsMonitorIsSound) {
    auto reports = std::make_shared<PathReports>();
    auto queue = DispatchQueue::make("com.quillcast.test.path");
    auto monitor = LivePathMonitor::make();
    // The monitor's pointer sits in a shared box that the handler can empty. The handler holds the
    // box weakly, since a strong reference would form a cycle from monitor to handler to box and
    // back to the monitor.
    auto holder = std::make_shared<std::shared_ptr<LivePathMonitor>>(monitor);
    std::weak_ptr<std::shared_ptr<LivePathMonitor>> weakHolder = holder;
    monitor->setUpdateHandler([reports, weakHolder](const NWPath& p) {
        if (auto h = weakHolder.lock()) {
            (*h)->cancel();
            h->reset();
        }
        // Uses a capture after the monitor was let go, so the handler has to outlive that release.
        // Coming last, the push also proves that cancel and reset returned.
        reports->push(p);
    });
    monitor->start(queue);
    // From here the test itself owns the monitor only through the box.
    monitor.reset();
    ASSERT_TRUE(reports->await([](const NWPath&) { return true; }));
    holder.reset();
}

// Runs inside a private network namespace (the test below starts it there): adding a veth pair
// is reported.
TEST(LivePathMonitorNamespaceChild, ReportsAnInterfaceAddedInTheNamespace) {
    // The variable is set by the parent test's command line; an ordinary run of the whole binary
    // skips here.
    if (!std::getenv("QUILLCAST_NETNS_CHILD")) GTEST_SKIP() << "runs only inside its namespace";
    auto reports = std::make_shared<PathReports>();
    auto monitor = startRecording(reports);
    auto first = reports->await([](const NWPath&) { return true; });
    ASSERT_TRUE(first);
    // With the name absent from the first path, a later match can only come from a new report.
    EXPECT_FALSE(hasInterface(*first, "qcveth0"));
    // Both ends are brought up, because a veth end has no carrier while its peer is down.
    ASSERT_EQ(std::system("ip link add qcveth0 type veth peer name qcveth1 && ip link set qcveth1 up && ip "
                          "link set qcveth0 up"),
              0);
    auto added = reports->await([](const NWPath& p) { return hasInterface(p, "qcveth0"); });
    ASSERT_TRUE(added) << "no report with the new interface";
    for (const NWInterface& i : added->availableInterfaces)
        if (i.name == "qcveth0") {
            EXPECT_GT(i.index, 0u);
        }
    monitor->cancel();
}

TEST(LivePathMonitorNamespace, ReportsAnInterfaceAddedInAPrivateNetworkNamespace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
    // Tries out unshare itself, since even root may be denied a new namespace, for instance in a
    // container.
    if (std::system("unshare -n true >/dev/null 2>&1") != 0 ||
        std::system("command -v ip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "unshare -n or ip is not available here";
    // readlink writes no terminating NUL; the zeroed buffer and the byte held back provide it.
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    // The dot in the filter keeps the child from matching this test's own suite, whose name is a
    // prefix of the child's, so it does not start itself again. A failure in the child comes back
    // as a nonzero exit status.
    const std::string command = std::string("QUILLCAST_NETNS_CHILD=1 unshare -n '") + self +
                                "' --gtest_filter=LivePathMonitorNamespaceChild.* --gtest_brief=1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace quillcast::platform
