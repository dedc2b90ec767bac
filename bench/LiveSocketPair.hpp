// The far end of a live Unix stream for the USB benchmarks: a listening socket in a temporary folder
// that the live connection dials; the bench keeps the accepted end (`iPad`) as the iPad's side and
// writes frames into it with writeAll.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/Foundation/Bytes.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace quillcast::bench {

struct LiveSocketPair {
    LiveSocketPair() : path(folder.path() + "/ipad") {
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
    }
    ~LiveSocketPair() {
        if (iPad >= 0) ::close(iPad);
        ::close(listener);
    }
    LiveSocketPair(const LiveSocketPair&) = delete;
    LiveSocketPair& operator=(const LiveSocketPair&) = delete;

    // Takes the dialled connection as the iPad's end.
    void accept() { iPad = ::accept(listener, nullptr, nullptr); }

    testing::TemporaryDirectory folder{"quillcast-bench"};
    std::string path;
    int listener = -1;
    int iPad = -1;
};

// Every byte into `fd`, blocking; false once the far side has gone (never SIGPIPE).
inline bool writeAll(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace quillcast::bench
