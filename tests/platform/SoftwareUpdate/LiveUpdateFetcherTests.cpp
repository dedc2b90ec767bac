/*
 * Sends real HTTPS requests through LiveUpdateFetcher to a server on the loopback interface and
 * passes the received bytes on to the signature checks. The fixture routes a signed feed and the
 * archive it describes; a test may replace a route before fetching it. The fixture's fetch() turns
 * the asynchronous call into a blocking one by running the main queue until the completion stops
 * it. errorOf() then reduces the result to an error code, or to nothing when bytes arrived.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/Dispatch/LiveExecutor.hpp"
#include "platform/SoftwareUpdate/Appcast.hpp"
#include "platform/SoftwareUpdate/LiveUpdateFetcher.hpp"
#include "platform/SoftwareUpdate/UpdateSignatures.hpp"
#include "tests/platform/SoftwareUpdate/LoopbackHTTPSServer.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/UpdateFeedSupport.hpp"

using namespace quillcast;
using namespace quillcast::platform;
using quillcast::testing::FeedEntry;
using Code = SoftwareUpdateError::Code;

namespace {

constexpr const char* host = "updates.quillcast.example";
constexpr const char* feedPath = "/quillcast/macos/appcast.xml";
constexpr const char* archivePath = "/quillcast/macos/Quillcast-1.4.0.dmg";

// Real transfers over loopback TLS against a certificate trusted by this test only; the update host
// is pointed at the server with a connect-to entry, so URLs carry no port.
class LiveUpdateFetch : public ::testing::Test {
  protected:
    LiveUpdateFetch() : server(directory.path(), host) {
        archive = Bytes(4096, 0x5a);
        archive[100] = 1;
        FeedEntry entry;
        entry.length = std::to_string(archive.size());
        // Signature and length are both taken from the routed archive, so the parsed feed item
        // describes exactly the bytes the server hands out.
        entry.signature = quillcast::testing::signatureBase64(archive);
        feed = quillcast::testing::signedFeed({entry});
        server.route(feedPath, {200, feed, {}, {}});
        server.route(archivePath, {200, archive, {}, {}});
    }

    LiveUpdateFetcher::Options trusted() const {
        LiveUpdateFetcher::Options options;
        options.certificateAuthorityFile = server.certificateFile;
        // The entry maps name and port to another address and port. With the server on port 50000
        // it sends connections for the host's port 443 to loopback port 50000, while the
        // certificate is still checked against the name in the URL.
        options.connectTo = {std::string(host) + ":443:127.0.0.1:" + std::to_string(server.port)};
        options.connectTimeoutSeconds = 10;
        options.totalTimeoutSeconds = 20;
        return options;
    }

    // Starts one transfer and waits for its result. The size limit is 1 << 20, or 1,048,576 bytes,
    // and expected adds an exact length when given. The handle stays in a local variable during
    // the wait because dropping it would cancel the transfer.
    UpdateFetchResult fetch(const std::string& url, std::optional<std::uint64_t> expected = std::nullopt,
                            std::optional<LiveUpdateFetcher::Options> options = std::nullopt) {
        LiveUpdateFetcher fetcher(options.value_or(trusted()));
        std::optional<UpdateFetchResult> result;
        auto& executor = LiveExecutor::shared();
        auto handle =
            fetcher.fetch(UpdateFetchRequest{url, host, 1 << 20, expected}, [&](UpdateFetchResult r) {
                result = std::move(r);
                executor.stopMain();
            });
        // The wait is longer than the 20-second total timeout in trusted(), so a stalled transfer
        // has time to report its own error first.
        executor.runMainUntil(DispatchTime::now() + 30.0);
        if (!result) return SoftwareUpdateError(Code::feedUnavailable, "no answer in time");
        return std::move(*result);
    }

    // An empty return means the variant holds Bytes. Tests assert that before calling
    // std::get<Bytes>, which would throw on an error result.
    static std::optional<Code> errorOf(const UpdateFetchResult& result) {
        if (auto* error = std::get_if<SoftwareUpdateError>(&result)) return error->code();
        return std::nullopt;
    }

    // Declaration order matters: the server writes its certificate into the directory while it is
    // being constructed. Destruction runs in reverse, so the server thread has ended before the
    // directory goes.
    quillcast::testing::TemporaryDirectory directory;
    quillcast::testing::LoopbackHTTPSServer server;
    Bytes archive;
    Bytes feed;
};

std::string https(const char* path) {
    return std::string("https://") + host + path;
}

TEST_F(LiveUpdateFetch, AGoodFeedAndArchiveVerify) {
    const auto key = quillcast::testing::releaseKey().publicKey();
    const UpdateFetchResult feedResult = fetch(https(feedPath));
    // The streamed message is evaluated only when the assertion fails, and then the variant does
    // hold an error, so this std::get does not throw.
    ASSERT_EQ(errorOf(feedResult), std::nullopt) << std::get<SoftwareUpdateError>(feedResult).what();
    const Appcast parsed = Appcast::parse(UpdateSignatures::verifiedFeed(std::get<Bytes>(feedResult), key));
    ASSERT_EQ(parsed.items.size(), 1u);

    const UpdateFetchResult archiveResult = fetch(https(archivePath), archive.size());
    ASSERT_EQ(errorOf(archiveResult), std::nullopt);
    EXPECT_NO_THROW(UpdateSignatures::verifyArchive(std::get<Bytes>(archiveResult), parsed.items[0], key));
}

TEST_F(LiveUpdateFetch, TamperedBytesArriveButFailVerification) {
    const auto key = quillcast::testing::releaseKey().publicKey();
    Bytes tamperedFeed = feed;
    // One flipped bit keeps the length the same. The transfer has nothing to object to, and the
    // signature check alone must notice.
    tamperedFeed[40] ^= 1;
    server.route(feedPath, {200, tamperedFeed, {}, {}});
    const UpdateFetchResult feedResult = fetch(https(feedPath));
    ASSERT_EQ(errorOf(feedResult), std::nullopt);
    EXPECT_THROW(UpdateSignatures::verifiedFeed(std::get<Bytes>(feedResult), key), SoftwareUpdateError);

    Bytes tamperedArchive = archive;
    tamperedArchive[4000] ^= 1;
    server.route(archivePath, {200, tamperedArchive, {}, {}});
    const UpdateFetchResult archiveResult = fetch(https(archivePath), archive.size());
    ASSERT_EQ(errorOf(archiveResult), std::nullopt);
    // The item is filled in by hand with the signature of the untouched archive, so this half of
    // the test needs no feed.
    AppcastItem item;
    item.contentLength = archive.size();
    item.edSignature = quillcast::testing::signatureBase64(archive);
    try {
        UpdateSignatures::verifyArchive(std::get<Bytes>(archiveResult), item, key);
        FAIL() << "verified";
    } catch (const SoftwareUpdateError& e) {
        EXPECT_EQ(e.code(), Code::archiveSignatureInvalid);
    }
}

TEST_F(LiveUpdateFetch, RedirectsStayOnTheHost) {
    server.route("/old.xml", {302, {}, https(feedPath), {}});
    EXPECT_EQ(errorOf(fetch(https("/old.xml"))), std::nullopt);

    // These three redirects differ from the allowed one in host, scheme and port respectively. A
    // changed port counts as leaving the host even though the name is the same.
    server.route("/away.xml", {302, {}, std::string("https://elsewhere.example") + feedPath, {}});
    server.route("/plain.xml", {301, {}, std::string("http://") + host + feedPath, {}});
    server.route("/port.xml", {307, {}, std::string("https://") + host + ":8443" + feedPath, {}});
    for (const char* path : {"/away.xml", "/plain.xml", "/port.xml"}) {
        EXPECT_EQ(errorOf(fetch(https(path))), Code::redirectedOffHost) << path;
    }
}

TEST_F(LiveUpdateFetch, InsecureURLsAreNeverRequested) {
    // Comparing the count before and after shows that none of these URLs led to a request at the
    // server. The third one names the right host and the default port, yet writing the port out is
    // enough for a refusal.
    const int before = server.requestCount();
    for (const std::string& url :
         {std::string("http://") + host + feedPath, std::string("https://elsewhere.example") + feedPath,
          std::string("https://") + host + ":443" + feedPath}) {
        EXPECT_EQ(errorOf(fetch(url)), Code::insecureURL) << url;
    }
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(LiveUpdateFetch, SizesAreHeldToTheDeclaredLength) {
    // The body is 4096 bytes. Expecting 4095 makes it too large, and expecting 4097 makes it
    // incomplete.
    EXPECT_EQ(errorOf(fetch(https(archivePath), archive.size() - 1)), Code::downloadTooLarge);
    EXPECT_EQ(errorOf(fetch(https(archivePath), archive.size() + 1)), Code::downloadIncomplete);
    // The header announces 1 GiB but only 10 bytes follow, so the refusal has to come from the
    // announced length and not from counting received bytes.
    server.route("/huge", {200, Bytes(10, 1), {}, std::size_t{1} << 30});
    EXPECT_EQ(errorOf(fetch(https("/huge"))), Code::downloadTooLarge);
    // One byte over the limit that fetch() sets, this time with a truthful Content-Length.
    server.route("/big", {200, Bytes((1 << 20) + 1, 1), {}, {}});
    EXPECT_EQ(errorOf(fetch(https("/big"))), Code::downloadTooLarge);
}

TEST_F(LiveUpdateFetch, AnUntrustedCertificateOrAnErrorStatusFails) {
    LiveUpdateFetcher::Options system = trusted();
    // Without the CA file the server's self-signed certificate has no trusted issuer, so the
    // connection must fail before any feed arrives.
    system.certificateAuthorityFile.reset();
    EXPECT_EQ(errorOf(fetch(https(feedPath), std::nullopt, system)), Code::feedUnavailable);
    EXPECT_EQ(errorOf(fetch(https("/missing"))), Code::feedUnavailable);
}

TEST_F(LiveUpdateFetch, ACancelledFetchNeverCompletes) {
    LiveUpdateFetcher fetcher(trusted());
    bool completed = false;
    auto handle = fetcher.fetch(UpdateFetchRequest{https(feedPath), host, 1 << 20, std::nullopt},
                                [&](UpdateFetchResult) { completed = true; });
    // Dropping the handle is what cancels the transfer.
    handle.reset();
    // Transfers of one fetcher run in turn, so this one's result reaches the main queue after the first's.
    auto& executor = LiveExecutor::shared();
    // The path has no route and answers 404, which is good enough: the callback ignores its result
    // and just ends the run.
    auto markerHandle = fetcher.fetch(UpdateFetchRequest{https("/missing"), host, 16, std::nullopt},
                                      [&](UpdateFetchResult) { executor.stopMain(); });
    executor.runMainUntil(DispatchTime::now() + 30.0);
    EXPECT_FALSE(completed);
}

}  // namespace
