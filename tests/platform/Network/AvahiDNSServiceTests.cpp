/*
 * Tests DNS service discovery over Avahi in three layers. Pure conversions of TXT strings, host
 * names and addresses run anywhere, and NWBrowser runs over a scripted source in virtual time. The
 * live tests talk to a real daemon and skip themselves unless the environment marks the prepared
 * namespace. A live operation is created first, starts replying once a dispatch queue is attached,
 * and ends with deallocate(). Its replies arrive on that queue and cross to the test thread
 * through Replies, which the handlers share by pointer.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/Network/AvahiDNSService.hpp"
#include "platform/Network/AvahiRecords.hpp"
#include "platform/Network/NWBrowser.hpp"
#include "platform/Network/NWListener.hpp"
#include "tests/support/LiveWaits.hpp"

namespace quillcast::platform {
namespace {

using namespace std::chrono_literals;

// --- Conversions of what the daemon hands back

TEST(AvahiRecords, TXTStringsBecomeOneRecord) {
    // One row gives the strings as the daemon lists them and the single record they should merge
    // into.
    struct Case {
        const char* what;
        std::vector<std::string> strings;
        NWTXTRecord expected;
    };
    // A TXT string carries its length in one byte, hence the limit of 255. "long=" is 5 bytes, so
    // 250 more make 255 and are kept, while 251 more make 256 and that string alone is dropped.
    // Keys compare without regard to case, so "V=2" counts as a repeat of "v=1" and loses. Only
    // the first '=' splits a string: "owner=a=b" gives the value "a=b".
    const std::vector<Case> cases = {
        {"keys and values", {"v=1", "p=50124"}, {{"v", "1"}, {"p", "50124"}}},
        {"a bare key has the empty value", {"busy"}, {{"busy", ""}}},
        {"an empty key is skipped", {"=x", "v=1"}, {{"v", "1"}}},
        {"a value may hold '='", {"owner=a=b"}, {{"owner", "a=b"}}},
        {"an empty string is skipped", {"", "v=1"}, {{"v", "1"}}},
        {"a string past 255 bytes is skipped", {std::string("long=").append(251, 'x'), "v=1"}, {{"v", "1"}}},
        {"255 bytes still fit", {std::string("long=").append(250, 'x')}, {{"long", std::string(250, 'x')}}},
        {"the first of repeated keys wins", {"v=1", "V=2"}, {{"v", "1"}}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        // The views point into the strings of c, which stay put for the whole call.
        std::vector<ByteView> views;
        for (const std::string& s : c.strings) views.push_back(viewOf(s));
        EXPECT_EQ(AvahiRecords::txtRecord(views), c.expected) << c.what;
    }
}

TEST(AvahiRecords, NamesGainOrLoseTheirFinalDot) {
    EXPECT_EQ(AvahiRecords::hostTarget("ipad.local"), "ipad.local.");
    EXPECT_EQ(AvahiRecords::hostTarget("ipad.local."), "ipad.local.");
    // An empty name stays empty. Adding a dot would turn it into ".", which is the DNS root and no
    // longer reads as "no name".
    EXPECT_EQ(AvahiRecords::hostTarget(""), "");
    EXPECT_EQ(AvahiRecords::withoutFinalDot("local."), "local");
    EXPECT_EQ(AvahiRecords::withoutFinalDot("local"), "local");
    EXPECT_EQ(AvahiRecords::withoutFinalDot(""), "");
}

TEST(AvahiRecords, AddressesBySymbolsLinkLocalScoped) {
    // inet_addr already returns network byte order, the order s_addr holds, so the value must pass
    // through without a swap.
    const sockaddr_storage v4 = AvahiRecords::ipv4(inet_addr("192.0.2.1"));
    ASSERT_EQ(v4.ss_family, AF_INET);
    EXPECT_EQ(reinterpret_cast<const sockaddr_in&>(v4).sin_addr.s_addr, inet_addr("192.0.2.1"));

    // This builds fe80::1. A link-local address means something only together with an interface,
    // so index 7 has to survive as the scope id.
    std::uint8_t linkLocal[16] = {0xfe, 0x80};
    linkLocal[15] = 1;
    const sockaddr_storage scoped = AvahiRecords::ipv6(linkLocal, 7);
    ASSERT_EQ(scoped.ss_family, AF_INET6);
    EXPECT_EQ(reinterpret_cast<const sockaddr_in6&>(scoped).sin6_scope_id, 7u);

    // This builds 2001:db8::1, which lies outside the link-local range. The same index 7 is passed
    // in, but the scope must come out as 0.
    std::uint8_t global[16] = {0x20, 0x01, 0x0d, 0xb8};
    global[15] = 1;
    const sockaddr_storage unscoped = AvahiRecords::ipv6(global, 7);
    EXPECT_EQ(reinterpret_cast<const sockaddr_in6&>(unscoped).sin6_scope_id, 0u);
    EXPECT_EQ(std::memcmp(&reinterpret_cast<const sockaddr_in6&>(unscoped).sin6_addr, global, 16), 0);
}

// --- A browser over a source other than the registry (as over Avahi), in virtual time

class ScriptedSource final : public NWBrowser::Source {
  public:
    // Returning null says that this source cannot browse at all. Otherwise the returned handle is
    // the subscription itself: its int carries no meaning, and the observation lasts as long as
    // the caller holds it.
    std::shared_ptr<void> observe(std::shared_ptr<DispatchQueue> queue,
                                  std::function<void()> changed) override {
        if (!running) return nullptr;
        queue_ = std::move(queue);
        changed_ = std::move(changed);
        auto handle = std::make_shared<int>(0);
        // Held weakly, so the source can tell when the browser lets go without keeping the
        // subscription alive itself.
        handle_ = handle;
        return handle;
    }
    std::vector<NWBrowser::Result> results() const override { return current; }
    bool failed() const override { return stopped; }
    // Replaces the list whether or not anyone observes it, but queues a notice only while the
    // handle is alive. Before observe() the weak handle counts as expired, so the null queue_ is
    // never touched. The notice runs later on the queue, and by then a second set() may already
    // have replaced the list.
    void set(std::vector<NWBrowser::Result> now) {
        current = std::move(now);
        if (!handle_.expired()) queue_->async(changed_);
    }
    bool observed() const { return !handle_.expired(); }

    // Set to false before start() to make observe() refuse.
    bool running = true;
    // Read through failed(). Changing it notifies nobody, so a test must follow it with set() for
    // the browser to look.
    bool stopped = false;
    std::vector<NWBrowser::Result> current;

  private:
    std::shared_ptr<DispatchQueue> queue_;
    std::function<void()> changed_;
    std::weak_ptr<void> handle_;
};

// Runs a browser over the scripted source and records its states, its full result lists and the
// changes between them. The virtual executor makes each step finish before the next expectation.
struct SourceBrowserTest : ::testing::Test {
    std::shared_ptr<NWBrowser> start() {
        auto browser = std::make_shared<NWBrowser>(
            NWBrowser::Descriptor{"_quillcast._udp", std::nullopt, true}, NWParameters{}, source);
        // The handlers capture the fixture, which outlives the browser because each test holds
        // that in a local variable. They are set before start() so that the first state and report
        // are not missed.
        browser->setStateUpdateHandler([this](const NWServiceState& s) { states.push_back(s.kind()); });
        browser->setBrowseResultsChangedHandler(
            [this](const std::vector<NWBrowser::Result>& r, const std::vector<NWBrowser::Change>& c) {
                reports.push_back(r);
                changes.push_back(c);
            });
        browser->start(executor.mainQueue());
        // Drains the queue, so the browser returned has already gone through its first state and
        // any initial report.
        executor.runUntilIdle();
        return browser;
    }
    // Results with the same name and a different wake value have equal endpoints but different TXT
    // records, which is what the browser should call a change.
    static NWBrowser::Result result(const std::string& name, const std::string& wake) {
        return {NWEndpoint::service(name, "_quillcast._udp", std::string("local."), std::string("eth0")),
                NWTXTRecord{{"wake", wake}}};
    }

    // Declared first and therefore destroyed last, after the source that keeps one of its queues.
    ManualExecutor executor;
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    std::vector<NWServiceState::Kind> states;
    std::vector<std::vector<NWBrowser::Result>> reports;
    std::vector<std::vector<NWBrowser::Change>> changes;
};

TEST_F(SourceBrowserTest, ReportsTheSourcesResultsWithTheirChanges) {
    // Filled before start(), so the first report already lists "a" without any notice from the
    // source.
    source->current = {result("a", "1")};
    auto browser = start();
    EXPECT_EQ(states, (std::vector{NWServiceState::Kind::ready}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (std::vector{result("a", "1")}));

    // "a" keeps its endpoint with wake going from 1 to 2, which gives a changed entry, and "b" is
    // new, which gives an added one. The expectations below also fix their order.
    source->set({result("a", "2"), result("b", "1")});
    executor.runUntilIdle();
    ASSERT_EQ(changes.size(), 2u);
    ASSERT_EQ(changes[1].size(), 2u);
    EXPECT_EQ(changes[1][0].kind, NWBrowser::Change::Kind::changed);
    EXPECT_EQ(changes[1][1].kind, NWBrowser::Change::Kind::added);

    // "b" is the same as before and must produce no entry, so the removal of "a" is the only
    // change.
    source->set({result("b", "1")});
    executor.runUntilIdle();
    ASSERT_EQ(changes.size(), 3u);
    ASSERT_EQ(changes[2].size(), 1u);
    EXPECT_EQ(changes[2][0].kind, NWBrowser::Change::Kind::removed);

    browser->cancel();
    executor.runUntilIdle();
    // Cancelling drops the handle. The set() below therefore queues nothing, and the report count
    // stays at three.
    EXPECT_FALSE(source->observed());
    source->set({});
    executor.runUntilIdle();
    EXPECT_EQ(reports.size(), 3u);
    EXPECT_EQ(states.back(), NWServiceState::Kind::cancelled);
}

TEST_F(SourceBrowserTest, ASourceThatStopsFailsTheBrowserOnce) {
    source->current = {result("a", "1")};
    auto browser = start();
    // Must come before set(), because the browser learns of the failure when the notice makes it
    // look at the source again.
    source->stopped = true;
    source->set({});
    // Both notices are queued before either runs. The first one fails the browser, and the second
    // must add neither another failed state nor a report of the empty list.
    source->set({});
    executor.runUntilIdle();
    EXPECT_EQ(states, (std::vector{NWServiceState::Kind::ready, NWServiceState::Kind::failed}));
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(SourceBrowserTest, ASourceThatCannotBrowseFailsTheBrowser) {
    // With observe() returning null the browser goes straight to failed, without passing through
    // ready or reporting an empty list.
    source->running = false;
    auto browser = start();
    EXPECT_EQ(states, (std::vector{NWServiceState::Kind::failed}));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(browser->state().error(), std::optional(NWError::dns(NWError::dnsServiceNotRunning)));
}

// --- The backend against a daemon

// Replies as they arrive on the live queue.
template <class Reply>
class Replies {
  public:
    void push(Reply reply) {
        std::lock_guard lock(mutex_);
        replies_.push_back(std::move(reply));
        changed_.notify_all();
    }
    // Blocks the test thread until a reply is there or the limit passes, in which case it gives
    // nullopt. The reply is copied and stays in the list, so a second call returns the same one
    // and count() still includes it.
    std::optional<Reply> awaitFirst(std::chrono::seconds limit = quillcast::testing::liveWaitLimit) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before waiting too, so a reply that came before this call is
        // not missed, and a spurious wakeup does not end the wait.
        if (!changed_.wait_for(lock, limit, [&] { return !replies_.empty(); })) return std::nullopt;
        return replies_.front();
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return replies_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Reply> replies_;
};

// Keeps an address reply beyond its callback: the socket address is stored by value next to data,
// whose own address pointer is cleared.
struct AddressAnswer {
    DNSService::AddressReplyData data;
    sockaddr_storage address{};
};

std::string env(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable reads as empty, because building a std::string from a null pointer is
    // undefined.
    return value ? value : "";
}

bool insideAvahiNamespace() {
    return env("QUILLCAST_AVAHI_CHILD") == "1";
}

TEST(LiveAvahiDNSService, WithoutADaemonNothingAttaches) {
    if (!AvahiDNSService::available()) GTEST_SKIP() << "built without libavahi-client";
    if (insideAvahiNamespace()) GTEST_SKIP() << "a daemon runs here";
    // A bus that is not there: this process never reaches a daemon.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillcast-test-bus", 1);
    LogCapture capture;
    auto dns = AvahiDNSService::make();
    ASSERT_TRUE(dns);
    // Creating the operation succeeds even with no daemon. The failure appears only when a queue
    // is attached below, so callers have to check both results.
    auto [error, operation] = dns->resolve(0, 0, "QC-W00000000", "_quillcast._udp", "local.",
                                           [](const DNSService::ResolveReplyData&) {});
    ASSERT_EQ(error, DNSService::noError);
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->setDispatchQueue(DispatchQueue::make("com.quillcast.test.avahi")),
              DNSService::serviceNotRunning);
    operation->deallocate();
    // No daemon is the ordinary case on a machine without Avahi: worth a debug line, not an error.
    for (const auto& line : capture.lines()) {
        // Other lines may be captured as well, and only the client failure is held to the debug
        // level. This loop would pass with no such line at all, so the check after it demands one.
        if (line.message.find("avahi_client_failed") == std::string::npos) continue;
        EXPECT_EQ(line.level, LogLevel::debug) << line.message;
    }
    EXPECT_TRUE(capture.contains("avahi_client_failed error=")) << "the reason is still there to read";
    // An empty service or host name is refused by the call itself, before there is an operation to
    // attach.
    EXPECT_EQ(
        dns->resolve(0, 0, "", "_quillcast._udp", "local.", [](const DNSService::ResolveReplyData&) {}).first,
        DNSService::badParam);
    EXPECT_EQ(dns->getAddrInfo(0, 0, DNSService::protocolIPv4, "", [](const DNSService::AddressReplyData&) {})
                  .first,
              DNSService::badParam);
}

// Runs inside the namespace scripts/avahi-namespace-test builds, where a real avahi-daemon serves a
// veth and the simulated iPad's service is published.
class LiveAvahiNamespaceChild : public ::testing::Test {
  protected:
    // A skip or a failed assertion here returns from SetUp, and GoogleTest then does not run the
    // test body. The tests can therefore rely on dns and a real interface index.
    void SetUp() override {
        if (!insideAvahiNamespace()) GTEST_SKIP() << "runs only inside scripts/avahi-namespace-test";
        if (!AvahiDNSService::available()) GTEST_SKIP() << "built without libavahi-client";
        dns = AvahiDNSService::make();
        // if_nametoindex gives 0 for a name it does not know, including the empty name of an unset
        // variable. In the calls below 0 is also passed to leave the interface open, so it must
        // not slip through.
        interfaceIndex = if_nametoindex(env("QUILLCAST_AVAHI_INTERFACE").c_str());
        ASSERT_GT(interfaceIndex, 0u);
    }
    std::shared_ptr<DNSService> dns;
    std::uint32_t interfaceIndex = 0;
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::make("com.quillcast.test.avahi");
};

// Follows the two steps a connection needs: service name to host, port and TXT record, then host
// to address, using the host and interface from the first reply as input to the second.
TEST_F(LiveAvahiNamespaceChild, ResolveAndLookUpGiveTheVethsAddressInterfaceAndTXTPort) {
    // Shared with the reply handler, so a late reply still has somewhere to go if an assertion
    // ends the test early.
    auto resolved = std::make_shared<Replies<DNSService::ResolveReplyData>>();
    auto [error, resolving] =
        dns->resolve(0, 0, env("QUILLCAST_AVAHI_SERVICE"), "_quillcast._udp", "local.",
                     [resolved](const DNSService::ResolveReplyData& reply) { resolved->push(reply); });
    ASSERT_EQ(error, DNSService::noError);
    ASSERT_EQ(resolving->setDispatchQueue(queue), DNSService::noError);
    auto reply = resolved->awaitFirst();
    ASSERT_TRUE(reply) << "no resolve reply";
    resolving->deallocate();
    EXPECT_EQ(reply->error, DNSService::noError);
    EXPECT_EQ(reply->interfaceIndex, interfaceIndex);
    EXPECT_EQ(reply->hostTarget, env("QUILLCAST_AVAHI_HOST"));
    // The reply carries the port in network byte order. The SRV port and the port in the TXT key
    // "p" come from separate variables, so mixing them up shows as a failure whenever the two
    // differ.
    EXPECT_EQ(ntohs(reply->portNetworkOrder), std::stoi(env("QUILLCAST_AVAHI_SRV_PORT")));
    ASSERT_TRUE(reply->txtRecord);
    EXPECT_EQ(reply->txtRecord->get("p"), env("QUILLCAST_AVAHI_TXT_PORT"));
    EXPECT_EQ(reply->txtRecord->get("v"), "1");
    EXPECT_EQ(reply->txtRecord->get("model"), "iPad13,4");
    ASSERT_TRUE(reply->fullName);
    // rfind with position 0 can match only at the start, so this asks whether the full name begins
    // with the service name.
    EXPECT_EQ(reply->fullName->rfind(env("QUILLCAST_AVAHI_SERVICE"), 0), 0u) << *reply->fullName;

    auto looked = std::make_shared<Replies<AddressAnswer>>();
    auto [lookupError, lookingUp] =
        dns->getAddrInfo(0, reply->interfaceIndex, DNSService::protocolIPv4 | DNSService::protocolIPv6,
                         *reply->hostTarget, [looked](const DNSService::AddressReplyData& data) {
                             // The address is copied by its family's size, since the two structs
                             // differ in length. The pointer is then cleared in the stored copy so
                             // that nothing reads it after the callback returns.
                             AddressAnswer answer{data, {}};
                             if (data.address && data.address->sa_family == AF_INET)
                                 std::memcpy(&answer.address, data.address, sizeof(sockaddr_in));
                             if (data.address && data.address->sa_family == AF_INET6)
                                 std::memcpy(&answer.address, data.address, sizeof(sockaddr_in6));
                             answer.data.address = nullptr;
                             // Both families are asked for, but only a successful IPv4 answer is
                             // kept. An IPv6 answer arriving first would otherwise be the one that
                             // awaitFirst() returns.
                             if (data.error == DNSService::noError && answer.address.ss_family == AF_INET)
                                 looked->push(answer);
                         });
    ASSERT_EQ(lookupError, DNSService::noError);
    ASSERT_EQ(lookingUp->setDispatchQueue(queue), DNSService::noError);
    auto answer = looked->awaitFirst();
    ASSERT_TRUE(answer) << "no IPv4 address reply";
    lookingUp->deallocate();
    EXPECT_TRUE(answer->data.flags & DNSService::flagsAdd);
    EXPECT_EQ(answer->data.interfaceIndex, interfaceIndex);
    char text[INET_ADDRSTRLEN] = {};
    // inet_ntop reads the address in network byte order, just as sin_addr holds it.
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(answer->address).sin_addr, text, sizeof text);
    EXPECT_EQ(std::string(text), env("QUILLCAST_AVAHI_ADDRESS"));
}

TEST_F(LiveAvahiNamespaceChild, AnUnknownServiceRepliesWithAnErrorOrNotAtAll) {
    auto resolved = std::make_shared<Replies<DNSService::ResolveReplyData>>();
    auto [error, resolving] =
        dns->resolve(0, interfaceIndex, "QC-Wffffffff-1", "_quillcast._udp", "local.",
                     [resolved](const DNSService::ResolveReplyData& reply) { resolved->push(reply); });
    ASSERT_EQ(error, DNSService::noError);
    ASSERT_EQ(resolving->setDispatchQueue(queue), DNSService::noError);
    // Silence is an accepted outcome, so this waits a fixed ten seconds in place of the usual live
    // limit. If a reply does come, it must carry an error and no host.
    if (auto reply = resolved->awaitFirst(10s)) {
        EXPECT_NE(reply->error, DNSService::noError);
        EXPECT_FALSE(reply->hostTarget);
    }
    resolving->deallocate();
}

TEST_F(LiveAvahiNamespaceChild, NothingRepliesAfterDeallocateAndAReplyMayReleaseItsOperation) {
    // Deallocated at once: no reply ever runs. Attached and deallocated inside one block on the reply
    // queue, so a reply that Avahi finds before the deallocation (a busy machine may deschedule this
    // thread between the two calls) can only be queued behind it, never run in between.
    auto silent = std::make_shared<Replies<DNSService::ResolveReplyData>>();
    auto [error, dropped] =
        dns->resolve(0, 0, env("QUILLCAST_AVAHI_SERVICE"), "_quillcast._udp", "local.",
                     [silent](const DNSService::ResolveReplyData& r) { silent->push(r); });
    ASSERT_EQ(error, DNSService::noError);
    // Starts as an error, so the assertion after the block also fails if the block never assigned
    // it.
    DNSServiceErrorType attached = DNSService::unknownError;
    queue->sync([&] {
        attached = dropped->setDispatchQueue(queue);
        dropped->deallocate();
    });
    ASSERT_EQ(attached, DNSService::noError);
    dropped->deallocate();  // idempotent
    // Deallocation is final: the operation cannot be attached again.
    EXPECT_EQ(dropped->setDispatchQueue(queue), DNSService::badParam);

    // A reply that deallocates and releases the last hold on its own operation.
    auto held = std::make_shared<std::shared_ptr<DNSService::Operation>>();
    auto resolved = std::make_shared<Replies<DNSService::ResolveReplyData>>();
    auto [error2, operation] = dns->resolve(0, 0, env("QUILLCAST_AVAHI_SERVICE"), "_quillcast._udp", "local.",
                                            [held, resolved](const DNSService::ResolveReplyData& reply) {
                                                // The operation holds this handler, the handler
                                                // holds the cell, and the cell holds the operation.
                                                // Resetting the cell breaks that ring from inside
                                                // the reply.
                                                if (*held) {
                                                    (*held)->deallocate();
                                                    held->reset();
                                                }
                                                // Runs after the operation's last outside hold is
                                                // gone and still uses a capture of this handler, so
                                                // the handler has to stay alive until the running
                                                // reply returns.
                                                resolved->push(reply);
                                            });
    ASSERT_EQ(error2, DNSService::noError);
    *held = operation;
    // The cell is filled before this call because a reply may run on the queue as soon as it is
    // attached. With an empty cell the handler would release nothing.
    ASSERT_EQ(operation->setDispatchQueue(queue), DNSService::noError);
    // Gives up the test's own hold, leaving the cell's.
    operation.reset();
    ASSERT_TRUE(resolved->awaitFirst()) << "no resolve reply";
    // The silent one had as long to answer as the other.
    EXPECT_EQ(silent->count(), 0u);
    // Deallocating within the first reply must also stop any further ones.
    EXPECT_EQ(resolved->count(), 1u);
}

// The browser and listener of the live stack over Avahi (the script sets QUILLCAST_BONJOUR=avahi).
class LiveAvahiNamespaceBrowsingChild : public LiveAvahiNamespaceChild {
  protected:
    using Report = std::vector<NWBrowser::Result>;
    std::shared_ptr<NWBrowser> startBrowser(std::shared_ptr<Replies<Report>> reports) {
        // The empty parameters and the missing domain leave those choices to the browser, while
        // the descriptor's last flag is the same as in the scripted tests.
        auto browser = NWBrowser::make(NWBrowser::Descriptor{"_quillcast._udp", std::nullopt, true}, {});
        browser->setBrowseResultsChangedHandler(
            [reports](const Report& results, const std::vector<NWBrowser::Change>&) {
                // Runs on the live queue and captures only the shared list, so it does not depend
                // on the test's locals.
                reports->push(results);
            });
        browser->start(queue);
        return browser;
    }
    // The first report, from now on, in which `matches` holds.
    static std::optional<NWBrowser::Result> awaitResult(
        const std::shared_ptr<NWBrowser>& browser, std::function<bool(const NWBrowser::Result&)> matches) {
        // A steady clock keeps the deadline right even if the system time is changed meanwhile.
        const auto giveUp = std::chrono::steady_clock::now() + quillcast::testing::liveWaitLimit;
        while (std::chrono::steady_clock::now() < giveUp) {
            // Asks the browser for its current list and not for the recorded reports, so a service
            // that was listed before this call is found at once.
            for (const NWBrowser::Result& r : browser->browseResults())
                if (matches(r)) return r;
            std::this_thread::sleep_for(50ms);  // polling the live daemon, not a timing assertion
        }
        return std::nullopt;
    }
};

TEST_F(LiveAvahiNamespaceBrowsingChild, TheBrowserListsTheLANServiceWithItsTXTRecordAndInterface) {
    ASSERT_TRUE(AvahiDNSService::selected());
    auto reports = std::make_shared<Replies<Report>>();
    auto browser = startBrowser(reports);
    const std::string name = env("QUILLCAST_AVAHI_SERVICE");
    // An endpoint need not be a service, so asService() is tested before it is dereferenced.
    auto found = awaitResult(browser, [&](const NWBrowser::Result& r) {
        return r.endpoint.asService() && r.endpoint.asService()->name == name;
    });
    ASSERT_TRUE(found) << "the published service was not listed";
    // Refers into found, which lives to the end of the test.
    const NWEndpoint::Service& service = *found->endpoint.asService();
    EXPECT_EQ(service.type, "_quillcast._udp");
    // The browser gives the interface by name, where the resolve reply gave its index.
    EXPECT_EQ(service.interface, env("QUILLCAST_AVAHI_INTERFACE"));
    ASSERT_TRUE(found->txtRecord);
    EXPECT_EQ(found->txtRecord->get("p"), env("QUILLCAST_AVAHI_TXT_PORT"));
    EXPECT_EQ(found->txtRecord->get("id"), "AAECAwQFBgcICQoLDA0ODw==");
    EXPECT_EQ(browser->state().kind(), NWServiceState::Kind::ready);
    browser->cancel();
}

TEST_F(LiveAvahiNamespaceBrowsingChild, AListenerPublishesRepublishesAndWithdrawsOnTheLAN) {
    ASSERT_TRUE(AvahiDNSService::selected());
    // Port 0 lets the system choose. The chosen port is already known before start(), which allows
    // the service name to contain it.
    auto listener = NWListener::make({}, 0);
    std::string name = "QC-Wfeedbeef-";
    name.append(std::to_string(*listener->port()));
    listener->setService(
        NWListener::Service{name, "_quillcast._udp", std::nullopt, {{"v", "1"}, {"wake", "1"}}});
    listener->setNewConnectionHandler([](std::shared_ptr<NWConnection>) {});
    listener->start(queue);

    auto reports = std::make_shared<Replies<Report>>();
    auto browser = startBrowser(reports);
    // Builds a matcher for one wake value. The inner lambda copies wake, as the parameter is gone
    // once the outer one returns, but refers to name, which lives as long as the test.
    const auto named = [&](const std::string& wake) {
        return [&, wake](const NWBrowser::Result& r) {
            return r.endpoint.asService() && r.endpoint.asService()->name == name && r.txtRecord &&
                   r.txtRecord->get("wake") == wake;
        };
    };
    ASSERT_TRUE(awaitResult(browser, named("1"))) << "the listener's service was not listed";

    // The SRV port is the listener's.
    auto resolved = std::make_shared<Replies<DNSService::ResolveReplyData>>();
    auto [error, resolving] =
        dns->resolve(0, interfaceIndex, name, "_quillcast._udp", "local.",
                     [resolved](const DNSService::ResolveReplyData& r) { resolved->push(r); });
    ASSERT_EQ(resolving->setDispatchQueue(queue), DNSService::noError);
    auto reply = resolved->awaitFirst();
    ASSERT_TRUE(reply);
    resolving->deallocate();
    EXPECT_EQ(ntohs(reply->portNetworkOrder), *listener->port());

    // Same name and type with a new TXT record: this must update the published service. Waiting
    // for wake=2 proves the new record went out and came back through the daemon.
    listener->setService(
        NWListener::Service{name, "_quillcast._udp", std::nullopt, {{"v", "1"}, {"wake", "2"}}});
    EXPECT_TRUE(awaitResult(browser, named("2"))) << "the new TXT record did not reach the browser";

    listener->cancel();
    bool gone = false;
    const auto giveUp = std::chrono::steady_clock::now() + quillcast::testing::liveWaitLimit;
    // Withdrawal reaches the browser some time after cancel(), so the list is polled until the
    // name is gone or the limit passes.
    while (!gone && std::chrono::steady_clock::now() < giveUp) {
        const auto results = browser->browseResults();
        // none_of is true for an empty list, so it also counts as gone.
        gone = std::none_of(results.begin(), results.end(), [&](const NWBrowser::Result& r) {
            return r.endpoint.asService() && r.endpoint.asService()->name == name;
        });
        if (!gone) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone) << "the withdrawn service stayed listed";
    browser->cancel();
}

// A connection to a service endpoint resolves through Avahi to the service's host on the LAN (not to
// loopback through the registry) and reaches the listener behind it.
TEST_F(LiveAvahiNamespaceBrowsingChild, AConnectionToAServiceEndpointReachesItsListenerOverTheLAN) {
    ASSERT_TRUE(AvahiDNSService::selected());
    auto listener = NWListener::make({}, 0);
    const std::string name = "QC-Wc0ffee00-" + std::to_string(*listener->port());
    listener->setService(NWListener::Service{name, "_quillcast._udp", std::nullopt, {{"v", "1"}}});
    auto arrived = std::make_shared<Replies<Bytes>>();
    std::vector<std::shared_ptr<NWConnection>> accepted;
    std::mutex acceptedMutex;
    // Runs on the queue, not the test thread. The connection is started and given a receiver
    // before it is stored.
    listener->setNewConnectionHandler([&, arrived](std::shared_ptr<NWConnection> connection) {
        connection->start(queue);
        connection->receiveMessage([arrived](std::optional<ByteView> content, const NWReceiveContext&, bool,
                                             const std::optional<NWError>&) {
            // The bytes are copied because the content is only a view handed to the callback.
            if (content) arrived->push(Bytes(content->begin(), content->end()));
        });
        std::lock_guard lock(acceptedMutex);
        // Keeps the accepted connection alive after the handler returns; the vector is shared with
        // the queue's thread, hence the lock.
        accepted.push_back(std::move(connection));
    });
    listener->start(queue);
    auto reports = std::make_shared<Replies<Report>>();
    auto browser = startBrowser(reports);
    auto found = awaitResult(browser, [&](const NWBrowser::Result& r) {
        return r.endpoint.asService() && r.endpoint.asService()->name == name;
    });
    ASSERT_TRUE(found) << "the listener's service was not listed";

    auto connection = NWConnection::make(found->endpoint, {});
    auto ready = std::make_shared<Replies<bool>>();
    // Becoming ready needs the service endpoint to be resolved to a host and then to an address,
    // so the wait on this also covers both lookups.
    connection->setStateUpdateHandler([ready](const NWConnection::State& state) {
        if (state.isReady()) ready->push(true);
    });
    connection->start(queue);
    ASSERT_TRUE(ready->awaitFirst()) << "the service endpoint did not resolve to an address";
    const auto path = connection->currentPath();
    ASSERT_TRUE(path && path->remoteEndpoint && path->remoteEndpoint->asHostPort());
    // The remote address must be the one on the LAN. A connection over loopback could also deliver
    // the datagram below, so that delivery alone would not prove the route.
    EXPECT_EQ(path->remoteEndpoint->asHostPort()->host, env("QUILLCAST_AVAHI_ADDRESS"));
    EXPECT_EQ(path->remoteEndpoint->asHostPort()->port, *listener->port());
    const Bytes hello{'h', 'i'};
    connection->send(hello, NWSendCompletion::idempotent());
    const auto datagram = arrived->awaitFirst();
    ASSERT_TRUE(datagram) << "the listener heard nothing";
    EXPECT_EQ(*datagram, hello);
    connection->cancel();
    browser->cancel();
    listener->cancel();
    queue->sync([] {});  // the queue finishes the cancels before the handler's captures go
}

}  // namespace
}  // namespace quillcast::platform
