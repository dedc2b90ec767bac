#include "platform/Network/BonjourBackend.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/Log/Logger.hpp"
#include "platform/Network/AvahiDNSService.hpp"
#include "platform/Network/AvahiSession.hpp"

namespace quillcast::platform {

namespace {

constexpr int unchosen = -1;
std::atomic<int> chosen{unchosen};

std::optional<BonjourBackend::Kind> fromEnvironment() {
    const char* value = std::getenv("QUILLCAST_BONJOUR");
    if (!value) return std::nullopt;
    const std::string_view backend(value);
    if (backend == "avahi") return BonjourBackend::Kind::avahi;
    if (backend == "registry") return BonjourBackend::Kind::registry;
    return std::nullopt;
}

bool daemonAnswers() {
#ifdef QUILLCAST_HAVE_AVAHI
    AvahiSession* session = AvahiSession::shared();
    return session && session->waitUntilRunning(BonjourBackend::probeSeconds);
#else
    return false;
#endif
}

}  // namespace

std::string_view BonjourBackend::name(Kind kind) {
    return kind == Kind::avahi ? "avahi" : "registry";
}

BonjourBackend::Kind BonjourBackend::choose() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const Logger log("com.quillcast.mac", "dnssd");
        Kind kind = Kind::registry;
        const char* reason = "";
        if (auto given = fromEnvironment()) {
            kind = *given;
            reason = " reason=QUILLCAST_BONJOUR";
            if (kind == Kind::avahi && !AvahiDNSService::available()) {
                kind = Kind::registry;
                reason = " reason=built_without_avahi";
            }
        } else if (!AvahiDNSService::available()) {
            reason = " reason=built_without_avahi";
        } else if (daemonAnswers()) {
            kind = Kind::avahi;
        } else {
            reason = " reason=no_avahi_daemon";
        }
        chosen.store(static_cast<int>(kind));
        log.notice("bonjour_backend backend=%s%s", name(kind).data(), reason);
    });
    return current();
}

BonjourBackend::Kind BonjourBackend::current() {
    const int value = chosen.load();
    if (value != unchosen) return static_cast<Kind>(value);
    return fromEnvironment().value_or(Kind::registry);
}

}  // namespace quillcast::platform
