// Port texts of TXT records: a port is read exactly when the text is its plain decimal form.
#include <cstdlib>
#include <string>

#include "shared/WirelessDiscovery.hpp"

using namespace quillcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto port = WirelessDiscovery::parsePort(text);
    if (port && std::to_string(*port) != text) std::abort();
    bool digits = !text.empty() && text.size() <= 5 && (text.size() == 1 || text[0] != '0');
    for (char c : text) digits = digits && c >= '0' && c <= '9';
    bool inRange = digits && std::stoul(std::string(text)) <= 65535;
    if (port.has_value() != inRange) std::abort();
    return 0;
}
