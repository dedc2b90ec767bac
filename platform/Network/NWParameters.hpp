// How a connection, listener or browser uses the network. On Linux only the transport and the IP
// receive-time option change behaviour; peer-to-peer inclusion and the service class are kept so
// callers can state them and tests can check them. A plain value.
#pragma once

namespace quillcast::platform {

struct NWParameters {
    enum class Transport { udp, tcp };
    enum class ServiceClass {
        bestEffort,
        background,
        interactiveVideo,
        interactiveVoice,
        responsiveData,
        signaling
    };

    Transport transport = Transport::udp;
    // Include peer-to-peer interfaces (infrastructure-less Wi-Fi). Linux has none.
    bool includePeerToPeer = false;
    ServiceClass serviceClass = ServiceClass::bestEffort;
    // Ask the IP layer for each datagram's receive time; it then arrives in the receive context.
    bool ipReceiveTime = false;

    static NWParameters udp() { return NWParameters{}; }

    friend bool operator==(const NWParameters&, const NWParameters&) = default;
};

}  // namespace quillcast::platform
