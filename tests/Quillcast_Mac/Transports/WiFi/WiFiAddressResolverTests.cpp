/*
 * Drives the Wi-Fi address resolver through hand-given DNS-SD replies in virtual time, then checks
 * the simulated DNS service and the system's interface list. A resolution starts with start, a
 * resolve reply opens an address lookup on the interface it came from, and an address reply either
 * completes at once, waits for the deadline or is dropped. Completions are collected in answers,
 * where an empty optional means the resolver gave up and an empty vector means it has not
 * completed. Cases that use a second resolver clear the fake's recorded calls first, because its
 * answer method replies to the oldest one.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Transports/WiFi/WiFiAddressResolver.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/Network/SimulatedDNSService.hpp"
#include "tests/Quillcast_Mac/Transports/WiFi/FakeDNSService.hpp"

namespace quillcast {
namespace {

using platform::DNSService;
using platform::DNSServiceErrorType;
using platform::DNSServiceFlags;
using platform::DNSServiceProtocol;
using platform::FakeInterfaceAddresses;
using platform::InterfaceAddresses;
using platform::NWEndpoint;

using testing::FakeDNSService;

// Has to stay the index wlan0 is registered with below, since an IPv4 answer is matched against
// the subnets of the interface it arrived on.
constexpr std::uint32_t wifiIndex = 4;
// An interface needs both flags to count; eth9 has just the first and so never qualifies an
// address.
constexpr unsigned upRunning = IFF_UP | IFF_RUNNING;

struct ResolverTest : ::testing::Test {
    ResolverTest() {
        interfaces->addIPv4("lo", 1, "127.0.0.1", 8, upRunning | IFF_LOOPBACK);
        interfaces->addIPv4("wlan0", wifiIndex, "192.168.1.20", 24, upRunning);
        interfaces->addIPv4("eth9", 9, "10.9.0.2", 16, IFF_UP);  // not running
    }
    // Appends each completion, empty ones included, so the size of answers is the number of times
    // the resolver completed.
    void start(const NWEndpoint& endpoint, std::optional<std::uint16_t> txtPort) {
        resolver->start(endpoint, txtPort,
                        [this](const std::optional<NWEndpoint>& answer) { answers.push_back(answer); });
    }
    void start(std::optional<std::uint16_t> txtPort = 50000) { start(service, txtPort); }

    // Declared first, so it is destroyed after the resolver that sets timers on it.
    platform::ManualExecutor executor;
    std::shared_ptr<FakeDNSService> dns = std::make_shared<FakeDNSService>();
    std::shared_ptr<FakeInterfaceAddresses> interfaces = FakeInterfaceAddresses::make();
    std::shared_ptr<WiFiAddressResolver> resolver = WiFiAddressResolver::make(dns, interfaces);
    NWEndpoint service = NWEndpoint::service("QC-W01020304", "_quillcast._udp");
    std::vector<std::optional<NWEndpoint>> answers;
};

TEST_F(ResolverTest, ANonServiceEndpointCompletesWithNothingAtOnceAndSchedulesNothing) {
    start(NWEndpoint::hostPort("192.168.1.5", 50000), 50000);
    // One empty answer, which differs from no answer: the completion ran, and ran once.
    EXPECT_EQ(answers, std::vector<std::optional<NWEndpoint>>{std::nullopt});
    EXPECT_TRUE(dns->resolves.empty());
    EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST_F(ResolverTest, AStartThatFailsCompletesWithNothingAtOnce) {
    dns->resolveError = DNSService::serviceNotRunning;
    start();
    EXPECT_EQ(answers.size(), 1u);
    // The first failure came from resolve itself. Now resolve succeeds and attaching the queue
    // fails, so an operation exists and has to be deallocated.
    dns->resolveError = DNSService::noError;
    dns->attachError = DNSService::badParam;
    auto second = WiFiAddressResolver::make(dns, interfaces);
    int calls = 0;
    // Adds 1 for an empty answer and 0 for an address, so an address delivered by mistake would
    // leave the count at 0.
    second->start(service, 50000, [&](const std::optional<NWEndpoint>& a) { calls += !a; });
    EXPECT_EQ(calls, 1);
    // Index 0 belongs to the second resolver, because the fake records nothing for a resolve that
    // fails.
    EXPECT_TRUE(dns->resolves.at(0).operation->deallocated);
    // Goes well past the 65 ms deadline, where a timer left behind would complete a second time.
    executor.advance(1);
    EXPECT_EQ(calls, 1);
}

TEST_F(ResolverTest, ResolvesOnTheEndpointsInterfaceOrOnAny) {
    // Gives the name eth1 the index 7 without any address; the resolver has to turn the endpoint's
    // interface name into this number. An endpoint without an interface asks with 0, which means
    // any.
    interfaces->setIndex("eth1", 7);
    start(NWEndpoint::service("QC-W01020304", "_quillcast._udp", std::nullopt, "eth1"), 50000);
    resolver = WiFiAddressResolver::make(dns, interfaces);
    start(service, 50000);
    ASSERT_EQ(dns->resolves.size(), 2u);
    EXPECT_EQ(dns->resolves[0].interfaceIndex, 7u);
    // The endpoint carried no domain, and the query uses "local." in its place.
    EXPECT_EQ(dns->resolves[0].target, "QC-W01020304._quillcast._udp.local.");
    EXPECT_EQ(dns->resolves[1].interfaceIndex, 0u);
}

TEST_F(ResolverTest, AnIPv4AddressOnALocalSubnetCompletesAtOnceAndNothingAfter) {
    start();
    dns->answer(wifiIndex, 50000);
    ASSERT_EQ(dns->lookups.size(), 1u);
    EXPECT_EQ(dns->lookups[0].target, "ipad.local.");
    EXPECT_EQ(dns->lookups[0].interfaceIndex, wifiIndex);
    // A usable IPv6 answer arrives first and is held back, which gives an IPv4 answer the chance
    // to win before the deadline.
    dns->address(0, InterfaceAddresses::ipv6("fe80::1", wifiIndex), wifiIndex);
    EXPECT_TRUE(answers.empty()) << "IPv6 waits for the deadline";
    dns->address(0, InterfaceAddresses::ipv4("192.168.1.7"), wifiIndex);
    EXPECT_EQ(answers, std::vector<std::optional<NWEndpoint>>{NWEndpoint::hostPort("192.168.1.7", 50000)});
    EXPECT_TRUE(dns->allDeallocated());
    // This is the resolver's own table of running lookups; the fake's list of the same name keeps
    // its history.
    EXPECT_TRUE(resolver->lookups.empty());
    // The fake delivers this although the operation was deallocated, so the resolver itself has to
    // drop it. Advancing 0.1 s then passes the time at which the deadline would have fired.
    dns->address(0, InterfaceAddresses::ipv4("192.168.1.8"), wifiIndex);
    executor.advance(0.1);
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(ResolverTest, OnlyALinkLocalIPv6AnswerCompletesWithItAtTheDeadline) {
    start();
    // No virtual time passes between the start and the replies. The two checks pin the deadline to
    // the millisecond: nothing at 0.064 s, the answer at 0.065 s.
    const double started = executor.now();
    dns->answer(wifiIndex, 50000);
    // The address has no scope of its own, so the reply's index 4 supplies it and the result reads
    // fe80::1%wlan0. Without a scope a link-local address does not say which link it is on.
    dns->address(0, InterfaceAddresses::ipv6("fe80::1"), wifiIndex);  // scope from the reply's interface
    executor.runUntil(started + 0.064);
    EXPECT_TRUE(answers.empty());
    executor.runUntil(started + 0.065);
    EXPECT_EQ(answers, std::vector<std::optional<NWEndpoint>>{NWEndpoint::hostPort("fe80::1%wlan0", 50000)});
    EXPECT_TRUE(dns->allDeallocated());
}

// One address answered on an interface, alone: what the deadline delivers.
struct AddressCase {
    const char* name;
    sockaddr_storage address;
    std::uint32_t index;
    std::optional<NWEndpoint> answer;
};

TEST_F(ResolverTest, AddressRulesDropUnusableAnswers) {
    sockaddr_storage other{};
    other.ss_family = AF_UNIX;
    const std::vector<AddressCase> cases{
        {"IPv4 off every local subnet", InterfaceAddresses::ipv4("172.16.0.9"), wifiIndex, std::nullopt},
        {"IPv4 on the subnet of another interface", InterfaceAddresses::ipv4("192.168.1.9"), 9, std::nullopt},
        {"IPv4 on an interface that is not running", InterfaceAddresses::ipv4("10.9.4.4"), 9, std::nullopt},
        {"IPv4 loopback", InterfaceAddresses::ipv4("127.0.0.1"), 1, std::nullopt},
        {"IPv4 multicast", InterfaceAddresses::ipv4("224.0.0.251"), wifiIndex, std::nullopt},
        {"IPv4 any", InterfaceAddresses::ipv4("0.0.0.0"), wifiIndex, std::nullopt},
        {"IPv6 loopback", InterfaceAddresses::ipv6("::1"), wifiIndex, std::nullopt},
        {"IPv6 multicast", InterfaceAddresses::ipv6("ff02::fb"), wifiIndex, std::nullopt},
        {"IPv6 link-local without an interface", InterfaceAddresses::ipv6("fe80::2"), 0, std::nullopt},
        {"IPv6 global", InterfaceAddresses::ipv6("2001:db8::5"), 0,
         NWEndpoint::hostPort("2001:db8::5", 50000)},
        {"another family", other, wifiIndex, std::nullopt},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        answers.clear();
        // Each row gets a new resolver, and the recorded calls are cleared so that index 0 in the
        // fake refers to this row's resolution and lookup.
        resolver = WiFiAddressResolver::make(dns, interfaces);
        dns->resolves.clear();
        dns->lookups.clear();
        start();
        dns->answer(c.index, 50000);
        dns->address(0, c.address, c.index);
        // A dropped address does not complete the resolver early, so both outcomes are read at the
        // deadline: an empty answer for a dropped address, the address itself for a usable one.
        executor.advance(WiFiAddressResolver::deadlineSeconds);
        EXPECT_EQ(answers, std::vector<std::optional<NWEndpoint>>{c.answer});
    }
}

TEST_F(ResolverTest, WithoutTheInterfaceListNoIPv4Qualifies) {
    // With no list there is no subnet to compare with. The address that completes at once in other
    // tests is dropped here, and the deadline still ends the resolution with an empty answer.
    interfaces->failList(true);
    start();
    dns->answer(wifiIndex, 50000);
    dns->address(0, InterfaceAddresses::ipv4("192.168.1.7"), wifiIndex);
    EXPECT_TRUE(answers.empty());
    executor.advance(0.065);
    EXPECT_EQ(answers, std::vector<std::optional<NWEndpoint>>{std::nullopt});
}

TEST_F(ResolverTest, AnyInterfaceIndexMatchesAnAttachedSubnet) {
    EXPECT_TRUE(resolver->isOnLocalSubnet(InterfaceAddresses::ipv4Address("192.168.1.200"), 0));
    EXPECT_FALSE(resolver->isOnLocalSubnet(InterfaceAddresses::ipv4Address("192.168.2.1"), 0));
    EXPECT_FALSE(resolver->isOnLocalSubnet(InterfaceAddresses::ipv4Address("127.0.0.2"), 0))
        << "the loopback interface never counts";
}

TEST_F(ResolverTest, AddressRepliesWithoutAddOrWithAnErrorAreIgnored) {
    start();
    dns->answer(wifiIndex, 50000);
    // Flags of 0 lack the add bit, which in DNS-SD marks an address as withdrawn. The same address
    // with the bit and no error would complete at once, so the empty answers need no wait.
    dns->address(0, InterfaceAddresses::ipv4("192.168.1.7"), wifiIndex, 0);
    dns->address(0, InterfaceAddresses::ipv4("192.168.1.7"), wifiIndex, DNSService::flagsAdd,
                 DNSService::noSuchRecord);
    EXPECT_TRUE(answers.empty());
}

TEST_F(ResolverTest, NineAnsweringInterfacesGetEightLookupsAndARepeatGetsNone) {
    start();
    // Indices 1 to 8 open a lookup each and the ninth is refused, so a host answering on many
    // interfaces cannot start an unbounded number of them.
    for (std::uint32_t index = 1; index <= 9; ++index) dns->answer(index, 50000);
    dns->answer(1, 50000);
    ASSERT_EQ(dns->lookups.size(), 8u);
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(dns->lookups[i].interfaceIndex, i + 1);
}

TEST_F(ResolverTest, ResolveRepliesWithAnErrorPortZeroOrNoHostAreIgnored) {
    start();
    // Each of the three replies has a single defect: an error, a zero port, or a missing host
    // name.
    dns->answer(wifiIndex, 50000, DNSService::noSuchRecord);
    dns->answer(wifiIndex, 0);
    dns->answer(wifiIndex, 50000, DNSService::noError, std::nullopt);
    EXPECT_TRUE(dns->lookups.empty());
}

TEST_F(ResolverTest, TheTXTPortWinsOverAStaleSRVPortAndIsLogged) {
    platform::LogCapture capture;
    // The TXT record says 50001 while the SRV reply below says 50000. The TXT value ends up in the
    // endpoint and the disagreement is logged once, with both numbers.
    start(50001);
    dns->answer(wifiIndex, 50000);
    dns->address(0, InterfaceAddresses::ipv4("192.168.1.7"), wifiIndex);
    EXPECT_EQ(answers, std::vector<std::optional<NWEndpoint>>{NWEndpoint::hostPort("192.168.1.7", 50001)});
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"wifi_stale_srv old=50000 txt=50001"});

    capture.clear();
    answers.clear();
    resolver = WiFiAddressResolver::make(dns, interfaces);
    dns->resolves.clear();
    dns->lookups.clear();
    // Without a TXT port the SRV port is used, and with nothing to disagree with it no line is
    // logged.
    start(std::nullopt);
    dns->answer(wifiIndex, 50000);
    dns->address(0, InterfaceAddresses::ipv4("192.168.1.7"), wifiIndex);
    EXPECT_EQ(answers, std::vector<std::optional<NWEndpoint>>{NWEndpoint::hostPort("192.168.1.7", 50000)});
    EXPECT_TRUE(capture.messages().empty());
}

TEST_F(ResolverTest, CancelOrReleaseStopsEveryReplyAndTheDeadline) {
    start();
    dns->answer(wifiIndex, 50000);
    resolver->cancel();
    EXPECT_TRUE(dns->allDeallocated());
    // This would have completed the resolver at once before the cancel. The following second also
    // covers the deadline timer.
    dns->address(0, InterfaceAddresses::ipv4("192.168.1.7"), wifiIndex);
    executor.advance(1);
    EXPECT_TRUE(answers.empty());

    resolver = WiFiAddressResolver::make(dns, interfaces);
    dns->resolves.clear();
    dns->lookups.clear();
    start();
    dns->answer(wifiIndex, 50000);
    // The fake still holds the reply handlers after the resolver is gone, so calling one here
    // shows that the handler copes with a resolver that no longer exists.
    resolver.reset();
    EXPECT_TRUE(dns->allDeallocated());
    dns->address(0, InterfaceAddresses::ipv4("192.168.1.7"), wifiIndex);
    executor.advance(1);
    EXPECT_TRUE(answers.empty());
}

TEST_F(ResolverTest, ACompletionThatReleasesTheResolverIsSound) {
    resolver->start(service, 50000, [this](const std::optional<NWEndpoint>& answer) {
        // Releases the resolver from inside its own completion and reads the answer afterwards, so
        // the answer must not live in storage that goes away with the resolver.
        resolver.reset();
        answers.push_back(answer);
    });
    dns->answer(wifiIndex, 50000);
    dns->address(0, InterfaceAddresses::ipv4("192.168.1.7"), wifiIndex);
    EXPECT_FALSE(resolver);
    EXPECT_EQ(answers.size(), 1u);
    // Passes the deadline once more, now with no resolver for it to reach.
    executor.advance(1);
}

// --- The simulated backend

TEST(SimulatedDNSService, AServiceResolvesToLocalhostItsPortAndTXTThenTo127001) {
    platform::ManualExecutor executor;
    auto registry = std::make_shared<platform::BonjourRegistry>();
    registry->publish("QC-W01020304", "_quillcast._udp", std::nullopt, platform::NWTXTRecord{{"v", "1"}},
                      5555);
    // Published without a port. Resolving it is accepted but brings no reply, which is why one
    // result is expected from two resolutions.
    registry->publish("QC-Wnoport", "_quillcast._udp", std::nullopt, {}, std::nullopt);
    platform::SimulatedDNSService dns(registry);
    std::vector<DNSService::ResolveReplyData> resolved;
    auto [error, operation] =
        dns.resolve(0, 0, "QC-W01020304", "_quillcast._udp", "local.",
                    [&](const DNSService::ResolveReplyData& r) { resolved.push_back(r); });
    ASSERT_EQ(error, DNSService::noError);
    ASSERT_EQ(operation->setDispatchQueue(platform::DispatchQueue::main()), DNSService::noError);
    auto silent = dns.resolve(0, 0, "QC-Wnoport", "_quillcast._udp", "local.",
                              [&](const DNSService::ResolveReplyData& r) { resolved.push_back(r); });
    silent.second->setDispatchQueue(platform::DispatchQueue::main());
    // Replies are queued on the main queue and arrive when this executor drains it, not during the
    // resolve call.
    executor.runUntilIdle();
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].hostTarget, "localhost.");
    EXPECT_EQ(ntohs(resolved[0].portNetworkOrder), 5555);
    EXPECT_EQ(resolved[0].txtRecord, (platform::NWTXTRecord{{"v", "1"}}));

    std::vector<std::string> addresses;
    auto lookup = dns.getAddrInfo(
        0, resolved[0].interfaceIndex, 3, "localhost.", [&](const DNSService::AddressReplyData& r) {
            // Sized for the longest IPv6 text, which also fits IPv4. The address bytes sit at
            // different offsets in the two socket structures, so the pointer is chosen by family
            // before inet_ntop reads it.
            char text[INET6_ADDRSTRLEN] = {};
            const void* bytes =
                r.address->sa_family == AF_INET
                    ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(r.address)->sin_addr)
                    : &reinterpret_cast<const sockaddr_in6*>(r.address)->sin6_addr;
            inet_ntop(r.address->sa_family, bytes, text, sizeof text);
            addresses.push_back(text);
        });
    lookup.second->setDispatchQueue(platform::DispatchQueue::main());
    executor.runUntilIdle();
    EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.1", "::1"}));

    // Deallocated before its reply runs: nothing arrives.
    resolved.clear();
    auto again = dns.resolve(0, 0, "QC-W01020304", "_quillcast._udp", "local.",
                             [&](const DNSService::ResolveReplyData& r) { resolved.push_back(r); });
    again.second->setDispatchQueue(platform::DispatchQueue::main());
    // The queue is already attached at this point, so a reply may be waiting on it; deallocating
    // has to stop that one as well.
    again.second->deallocate();
    executor.runUntilIdle();
    EXPECT_TRUE(resolved.empty());
}

TEST(SystemInterfaceAddresses, ListsTheLoopbackInterfaceAndRendersScopedIPv6Text) {
    const auto live = InterfaceAddresses::live();
    const auto entries = live->list();
    ASSERT_TRUE(entries);
    // This is the Linux name of the loopback interface. An index of 0 means that no interface has
    // the name, as the next check shows.
    const std::uint32_t lo = live->indexOf("lo");
    EXPECT_NE(lo, 0u);
    EXPECT_EQ(live->indexOf("no-such-interface0"), 0u);
    sockaddr_storage address = InterfaceAddresses::ipv6("fe80::1", lo);
    EXPECT_EQ(live->numericHost(reinterpret_cast<const sockaddr_in6&>(address)), "fe80::1%lo");
}

}  // namespace
}  // namespace quillcast
