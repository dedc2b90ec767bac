// A byte-stream connection to a Unix-domain socket path (the usbmux daemon's socket), shaped like the
// platform's network connection: a state handler, a start on a queue, sends with a completion, receives
// of a minimum and maximum length, and cancel. Every handler runs on the queue given to start(), one at a
// time, in the order the events happened; none runs inside the call that caused it.
// The live implementation connects an AF_UNIX stream socket and runs one I/O thread per connection;
// MemoryStreamConnection is the in-memory pair for virtual-time tests. All members are thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Dispatch/InlineFunction.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Network/NWConnectionState.hpp"
#include "platform/Network/NWError.hpp"
#include "platform/Network/NWSendCompletion.hpp"

namespace quillcast::platform {

class DispatchQueue;

class UnixStreamConnection {
  public:
    using StateHandler = std::function<void(const NWConnectionState&)>;
    // `content` holds what arrived (possibly empty); `isComplete` says the peer closed its side and no
    // more bytes follow; `error` is set when the connection failed or was cancelled before the receive
    // was satisfied (a cancelled connection completes its receives with POSIX ECANCELED). Move-only;
    // captures of up to 48 bytes are kept inside, so asking for the next bytes allocates no handler.
    using ReceiveHandler =
        InlineFunction<void(Bytes content, bool isComplete, const std::optional<NWError>& error), 48>;

    // Receives never hand back more than this at once, so a large maximum costs no large buffer: both
    // the minimum and the maximum of a receive are capped at it.
    static constexpr std::size_t maximumChunk = 64 * 1024;

    UnixStreamConnection() = default;
    UnixStreamConnection(const UnixStreamConnection&) = delete;
    UnixStreamConnection& operator=(const UnixStreamConnection&) = delete;
    // Releasing a connection cancels it; it never waits for its I/O thread.
    virtual ~UnixStreamConnection() = default;

    // A live connection to `path`, in the setup state. Starting it connects: ready on success; failed
    // with the system error number when nothing is at the path (ENOENT), nobody listens (ECONNREFUSED),
    // the path is too long (ENAMETOOLONG) or the socket cannot be made. Writes never raise SIGPIPE.
    static std::shared_ptr<UnixStreamConnection> live(std::string path);

    // Installs the handler for later state changes. Set it before start() to see every state.
    virtual void setStateHandler(StateHandler handler) = 0;
    // Starts the connection; handlers run on `queue` from now on. A second start is ignored.
    virtual void start(std::shared_ptr<DispatchQueue> queue) = 0;
    // Queues the bytes for writing after those sent before. The completion runs once: with none when
    // every byte was written, else with the error (EPIPE when the peer has gone; the connection then
    // fails). Sends and receives made before start() wait for the connection; after failure or cancel
    // they complete at once with that error (handlers of a connection cancelled unstarted are dropped).
    virtual void send(Bytes content, NWSendCompletion completion) = 0;
    // Asks for at least `minimumIncompleteLength` (at least 1) and at most `maximumLength` bytes, served
    // after the receives asked before. Fewer than the minimum arrive only with isComplete (end of stream)
    // or an error. REQUIRES: 1 <= maximumLength; minimumIncompleteLength <= maximumLength.
    virtual void receive(std::size_t minimumIncompleteLength, std::size_t maximumLength,
                         ReceiveHandler handler) = 0;
    // Hands back the bytes of a finished receive once they were read: a later receive reads into
    // their storage rather than a new buffer, so a reader that returns each one reads without the
    // heap. Optional; an implementation may drop them.
    virtual void reuse(Bytes buffer) { (void)buffer; }
    // Closes the connection at once: outstanding receives and sends complete with ECANCELED, then the
    // state becomes cancelled and nothing follows. Idempotent.
    virtual void cancel() = 0;
    // The last state reported (or about to be reported) to the handler.
    virtual NWConnectionState state() const = 0;
};

}  // namespace quillcast::platform
