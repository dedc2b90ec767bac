// DNS-SD whose replies a test gives by hand, recording every call: for the address resolver and the
// Wi-Fi link driver's timelines in virtual time.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Network/DNSService.hpp"

namespace quillcast::testing {

using platform::DNSService;
using platform::DNSServiceErrorType;
using platform::DNSServiceFlags;
using platform::DNSServiceProtocol;

// Stands in for DNS-SD by storing the reply handlers it is given and running them when a test
// asks. resolve and getAddrInfo append a Call with its operation, and answer and address then
// invoke the stored handler synchronously on the caller's stack, without using the dispatch queue.
// Deallocation is recorded but does not block a reply, so a test can deliver one late and see
// whether the resolver ignores it.
class FakeDNSService final : public DNSService {
  public:
    struct FakeOperation final : Operation {
        DNSServiceErrorType attachError = noError;
        bool attached = false;
        bool deallocated = false;
        DNSServiceErrorType setDispatchQueue(std::shared_ptr<platform::DispatchQueue>) override {
            // A failed attach leaves this false. The queue itself is not kept.
            attached = attachError == noError;
            return attachError;
        }
        void deallocate() override { deallocated = true; }
    };
    // One of the two reply handlers is set and the other is null, depending on whether resolve or
    // getAddrInfo made the record.
    struct Call {
        std::uint32_t interfaceIndex;
        std::string target;  // name.type.domain, or the host name
        std::shared_ptr<FakeOperation> operation;
        ResolveReply resolveReply;
        AddressReply addressReply;
    };

    Started resolve(DNSServiceFlags, std::uint32_t index, const std::string& name, const std::string& type,
                    const std::string& domain, ResolveReply reply) override {
        // Fails before an operation exists, and records nothing. attachError is the later failure:
        // the call succeeds and is recorded, and setDispatchQueue then returns the error.
        if (resolveError != noError) return {resolveError, nullptr};
        auto operation = std::make_shared<FakeOperation>();
        operation->attachError = attachError;
        resolves.push_back(
            Call{index, name + "." + type + "." + domain, operation, std::move(reply), nullptr});
        return {noError, operation};
    }
    Started getAddrInfo(DNSServiceFlags, std::uint32_t index, DNSServiceProtocol protocols,
                        const std::string& host, AddressReply reply) override {
        // Checked here so that each lookup made in a test verifies the requested protocols too.
        // Neither error field affects a lookup.
        EXPECT_EQ(protocols, 3u);
        auto operation = std::make_shared<FakeOperation>();
        lookups.push_back(Call{index, host, operation, nullptr, std::move(reply)});
        return {noError, operation};
    }

    // The resolution answers on an interface.
    void answer(std::uint32_t index, std::uint16_t srvPort, DNSServiceErrorType error = noError,
                std::optional<std::string> host = "ipad.local.") {
        ResolveReplyData reply;
        reply.interfaceIndex = index;
        reply.error = error;
        reply.hostTarget = std::move(host);
        reply.portNetworkOrder = htons(srvPort);
        // Index 0 is the oldest recorded resolution, so a test that makes another resolver clears
        // resolves before it calls this; at() throws when nothing was recorded.
        const auto handler = resolves.at(0).resolveReply;  // a copy: the reply may release the resolver
        handler(reply);
    }
    // The lookup of `lookup` answers with an address.
    void address(std::size_t lookup, const sockaddr_storage& address, std::uint32_t index,
                 DNSServiceFlags flags = flagsAdd, DNSServiceErrorType error = noError) {
        // Copied for the same reason as in answer. The address pointer passed on refers to the
        // caller's storage and holds for the duration of the call.
        const auto handler = lookups.at(lookup).addressReply;
        handler(AddressReplyData{flags, index, error, "ipad.local.",
                                 reinterpret_cast<const sockaddr*>(&address), 120});
    }
    // Also true when nothing was recorded, so it says something only after a call was made.
    bool allDeallocated() const {
        for (const auto* calls : {&resolves, &lookups})
            for (const Call& c : *calls)
                if (!c.operation->deallocated) return false;
        return true;
    }

    DNSServiceErrorType resolveError = noError;
    DNSServiceErrorType attachError = noError;
    std::vector<Call> resolves;
    std::vector<Call> lookups;
};

}  // namespace quillcast::testing
