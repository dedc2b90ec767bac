// The live Unix-domain stream connection. One I/O thread per started connection connects the socket
// and then polls it (and an eventfd that wakes it) for the reads and writes outstanding. Every socket
// call happens under the connection's mutex with MSG_DONTWAIT, so a receive or send issued on the
// caller's queue is first tried right there and only waits for the thread when the socket is not ready.
// Handlers are posted to the queue under the same mutex, which keeps them in event order.
#include "platform/Network/UnixStreamConnection.hpp"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/RecyclingQueue.hpp"
#include "platform/Precondition.hpp"

namespace quillcast::platform {

namespace {

// The running thread and the posted blocks hold a shared_ptr to this object, so it must itself be
// owned by one; it lives on after the public connection is released until they are done.
class IO : public std::enable_shared_from_this<IO> {
  public:
    explicit IO(std::string path) : path_(std::move(path)) {}

    void setStateHandler(UnixStreamConnection::StateHandler handler) {
        std::lock_guard lock(mutex_);
        stateHandler_ = std::move(handler);
    }

    NWConnectionState state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }

    void start(std::shared_ptr<DispatchQueue> queue) {
        QC_PRECONDITION(queue != nullptr, "UnixStreamConnection::start needs a queue");
        std::lock_guard lock(mutex_);
        // A set queue_ marks the connection as started, so a second start ends here, as does a
        // start after cancel.
        if (queue_ || cancelled_) return;
        queue_ = std::move(queue);
        setStateLocked(NWConnectionState::preparing());
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) {
            failLocked(NWError::posix(errno));
            return;
        }
        try {
            // The detached thread owns a reference, which lets the public object go away without
            // joining it; run() closes the descriptors on its way out.
            std::thread([self = shared_from_this()] { self->run(); }).detach();
        } catch (const std::system_error&) {
            ::close(wake_);
            // Cleared before failLocked, which signals through wake_ and would otherwise write to
            // a closed descriptor.
            wake_ = -1;
            failLocked(NWError::posix(EAGAIN));
        }
    }

    void send(Bytes content, NWSendCompletion completion) {
        std::lock_guard lock(mutex_);
        if (auto error = terminalErrorLocked()) {
            // After a cancel before start there is no queue to run the handler on, so it is
            // dropped.
            if (completion.handler() && queue_) post([h = completion.handler(), e = *error] { h(e); });
            return;
        }
        // Joins the back even when the socket is ready, so new bytes cannot overtake older ones.
        // While fd_ is -1 the entry waits for run() to connect.
        sends_.push_back(Send{std::move(content), 0, completion.handler()});
        if (fd_ >= 0) {
            serviceSendsLocked();
            wakeIfNeededLocked();
        }
    }

    void receive(std::size_t minimum, std::size_t maximum, UnixStreamConnection::ReceiveHandler handler) {
        QC_PRECONDITION(maximum >= 1 && minimum <= maximum,
                        "receive needs 1 <= maximum and minimum <= maximum");
        std::lock_guard lock(mutex_);
        if (auto error = terminalErrorLocked()) {
            if (queue_) post([h = std::move(handler), e = *error] { h(Bytes{}, false, e); });
            return;
        }
        // The maximum is capped first because it bounds the minimum: a request for 100000 to
        // 200000 bytes becomes 65536 to 65536, and a minimum of 0 becomes 1.
        maximum = std::min(maximum, UnixStreamConnection::maximumChunk);
        minimum = std::clamp<std::size_t>(minimum, 1, maximum);
        receives_.push_back(Receive{minimum, maximum, std::move(handler), std::move(spare_), 0});
        spare_ = Bytes();
        if (fd_ >= 0) {
            serviceReceivesLocked();
            wakeIfNeededLocked();
        }
    }

    void reuse(Bytes buffer) {
        std::lock_guard lock(mutex_);
        if (buffer.capacity() > spare_.capacity()) spare_ = std::move(buffer);
    }

    void cancel() {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        // Outstanding work gets its error ahead of the cancelled state. After a failure that work
        // was completed already, so just the state changes; before a start there is no queue to
        // post to, so everything is dropped silently.
        if (queue_ && !failure_) {
            completeAllLocked(NWError::posix(ECANCELED));
            setStateLocked(NWConnectionState::cancelled());
        } else if (queue_) {
            setStateLocked(NWConnectionState::cancelled());
        } else {
            receives_.clear();
            sends_.clear();
            state_ = NWConnectionState::cancelled();
            stateHandler_ = nullptr;
        }
        signalLocked();
    }

  private:
    struct Receive {
        std::size_t minimum;
        std::size_t maximum;
        UnixStreamConnection::ReceiveHandler handler;
        Bytes buffer;
        std::size_t have;
    };
    struct Finished {
        UnixStreamConnection::ReceiveHandler handler;
        Bytes content;
        bool isComplete = false;
    };
    struct Send {
        Bytes content;
        std::size_t offset;
        NWSendCompletion::Handler handler;
    };

    void run() {
        int fd = connectSocket();
        std::unique_lock lock(mutex_);
        if (fd < 0) {
            // When connectSocket gave up because of a cancel, failLocked sees cancelled_ and does
            // nothing, so no failed state follows.
            failLocked(NWError::posix(-fd));
        } else if (cancelled_) {
            ::close(fd);
        } else {
            fd_ = fd;
            setStateLocked(NWConnectionState::ready());
            serviceSendsLocked();
            serviceReceivesLocked();
        }
        while (!cancelled_ && !failure_) {
            short events = 0;
            if (!receives_.empty() && !peerClosed_) events |= POLLIN;
            if (!sends_.empty()) events |= POLLOUT;
            polling_ = events;
            lock.unlock();
            // With nothing to wait for, the socket entry is -1, which poll skips. Poll reports
            // POLLHUP even when no events are asked for, so a peer that hung up would otherwise
            // make this loop spin.
            pollfd fds[2] = {{events != 0 ? fd : -1, events, 0}, {wake_, POLLIN, 0}};
            int ready = ::poll(fds, 2, -1);
            int pollErrno = errno;
            lock.lock();
            if (ready < 0) {
                if (pollErrno == EINTR) continue;
                failLocked(NWError::posix(pollErrno));
                break;
            }
            if (fds[1].revents != 0) {
                std::uint64_t drained;
                // One read resets the eventfd's counter however many signals were added; left
                // unread, it would make later polls return at once.
                while (::read(wake_, &drained, sizeof drained) < 0 && errno == EINTR) {
                }
            }
            if (cancelled_ || failure_) break;
            // Reading comes first so that bytes already received can reach their handlers before a
            // send to a departed peer fails and completes the remaining receives with its error.
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) serviceReceivesLocked();
            if (fds[0].revents & (POLLOUT | POLLHUP | POLLERR)) serviceSendsLocked();
        }
        // The socket is closed on this thread alone and with the mutex held, so a caller that sees
        // fd_ >= 0 under the mutex has an open descriptor.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        ::close(wake_);
        wake_ = -1;
    }

    // Connects a fresh socket to the path; the descriptor, or minus the errno.
    int connectSocket() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address supplies the terminating NUL, for which the path must leave room:
        // with Linux's 108-byte sun_path, 107 bytes fit and 108 are refused. An empty path gets
        // the same error.
        if (path_.empty() || path_.size() >= sizeof(address.sun_path)) return -ENAMETOOLONG;
        std::memcpy(address.sun_path, path_.data(), path_.size());
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return -errno;
        for (;;) {
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
            int error = errno;
            if (error == EINTR) continue;
            if (error == EAGAIN) {  // the listener's backlog is full: wait a little, unless cancelled
                // Before the socket is connected only cancel signals the eventfd, so this pause
                // lasts at most 10 ms and a cancel cuts it short.
                pollfd wake{wake_, POLLIN, 0};
                ::poll(&wake, 1, 10);
                std::lock_guard lock(mutex_);
                if (cancelled_) break;
                continue;
            }
            ::close(fd);
            return -error;
        }
        ::close(fd);
        return -ECANCELED;
    }

    // The failure is looked at first, so a connection that failed and was then cancelled goes on
    // reporting its original error.
    std::optional<NWError> terminalErrorLocked() const {
        if (failure_) return failure_;
        if (cancelled_) return NWError::posix(ECANCELED);
        return std::nullopt;
    }

    void post(DispatchBlock block) { queue_->async(std::move(block)); }

    void setStateLocked(NWConnectionState state) {
        state_ = state;
        bool terminalCancel = state.kind() == NWConnectionState::Kind::cancelled;
        // The handler is looked up when the block runs, so one installed in the meantime gets this
        // state. It is called without the mutex and may call back into the connection. On
        // cancelled it is moved out, which releases its captures after that call.
        post([self = shared_from_this(), state, terminalCancel] {
            UnixStreamConnection::StateHandler handler;
            {
                std::lock_guard lock(self->mutex_);
                handler = terminalCancel ? std::move(self->stateHandler_) : self->stateHandler_;
                if (terminalCancel) self->stateHandler_ = nullptr;
            }
            if (handler) handler(state);
        });
    }

    void completeAllLocked(const NWError& error) {
        for (auto& r : receives_) post([h = std::move(r.handler), error] { h(Bytes{}, false, error); });
        for (auto& s : sends_)
            if (s.handler) post([h = std::move(s.handler), error] { h(error); });
        receives_.clear();
        sends_.clear();
    }

    // The first failure wins, and none is recorded after cancel. Outstanding work gets the error
    // ahead of the failed state, and the signal brings the thread out of poll to close the socket.
    void failLocked(NWError error) {
        if (failure_ || cancelled_) return;
        failure_ = error;
        completeAllLocked(error);
        setStateLocked(NWConnectionState::failed(error));
        signalLocked();
    }

    // Fills the front receive to its minimum, then turns to the next, until the socket runs dry.
    // With a minimum of 4 and a maximum of 10, a first read of 3 bytes stays in the buffer and the
    // next asks for up to 7 more.
    void serviceReceivesLocked() {
        while (!receives_.empty() && !failure_) {
            Receive& r = receives_.front();
            if (peerClosed_) {
                finishReceiveLocked(true);
                continue;
            }
            // At least 1, since an unfinished receive holds less than its minimum; a recv result
            // of 0 therefore means end of stream.
            std::size_t chunk = std::min(r.maximum - r.have, UnixStreamConnection::maximumChunk);
            if (r.buffer.size() < r.have + chunk) r.buffer.resize(r.have + chunk);
            ssize_t n = ::recv(fd_, r.buffer.data() + r.have, chunk, MSG_DONTWAIT);
            if (n > 0) {
                r.have += static_cast<std::size_t>(n);
                if (r.have >= r.minimum) finishReceiveLocked(false);
            } else if (n == 0) {
                // The loop goes on and finishes each waiting receive with isComplete: the front
                // one with the bytes it has, those behind it empty.
                peerClosed_ = true;
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            } else {
                failLocked(NWError::posix(errno));
                return;
            }
        }
    }

    // The finished receive waits in `finished_`; the block posted for it, small enough to be kept
    // inside the queue's storage, runs the oldest one, so handlers run in the order receives finished.
    void finishReceiveLocked(bool isComplete) {
        Receive& r = receives_.front();
        r.buffer.resize(r.have);
        finished_.push_back(Finished{std::move(r.handler), std::move(r.buffer), isComplete});
        receives_.pop_front();
        post([self = shared_from_this()] { self->runFinished(); });
    }

    void runFinished() {
        Finished f;
        {
            std::lock_guard lock(mutex_);
            if (finished_.empty()) return;
            f = finished_.take_front();
        }
        f.handler(std::move(f.content), f.isComplete, std::nullopt);
    }

    // A partly written send stays at the front with its offset: if 400 of 1000 bytes are taken,
    // the next attempt offers the other 600. Empty content skips the inner loop and completes at
    // once. Completion means the kernel took the bytes, not that the peer read them.
    void serviceSendsLocked() {
        while (!sends_.empty() && !failure_) {
            Send& s = sends_.front();
            while (s.offset < s.content.size()) {
                ssize_t n = ::send(fd_, s.content.data() + s.offset, s.content.size() - s.offset,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n >= 0) {
                    s.offset += static_cast<std::size_t>(n);
                } else if (errno == EINTR) {
                    continue;
                } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    return;
                } else {
                    // The failed send is still queued, so completeAllLocked gives its handler the
                    // error. That also clears sends_ and leaves s dangling, hence the return.
                    failLocked(NWError::posix(errno));
                    return;
                }
            }
            if (s.handler) post([h = std::move(s.handler)] { h(std::nullopt); });
            sends_.pop_front();
        }
    }

    // Wakes the thread when it polls for less than the work outstanding now needs.
    void wakeIfNeededLocked() {
        // Say the thread waits for POLLIN and a send meets a full socket buffer: POLLOUT is needed
        // but not polled for, so the thread is woken to poll again.
        short needed = 0;
        if (!receives_.empty() && !peerClosed_) needed |= POLLIN;
        if (!sends_.empty()) needed |= POLLOUT;
        if ((needed & ~polling_) != 0) signalLocked();
    }

    void signalLocked() {
        if (wake_ < 0) return;
        std::uint64_t one = 1;
        while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    mutable std::mutex mutex_;
    const std::string path_;
    int fd_ = -1;
    int wake_ = -1;
    short polling_ = 0;  // the events the thread's current poll waits for
    bool cancelled_ = false;
    bool peerClosed_ = false;
    std::optional<NWError> failure_;
    NWConnectionState state_ = NWConnectionState::setup();
    std::shared_ptr<DispatchQueue> queue_;
    UnixStreamConnection::StateHandler stateHandler_;
    Bytes spare_;  // a delivered buffer handed back, for the next receive to read into
    // Queues that keep their storage: a steady exchange of receives and sends touches no heap.
    RecyclingQueue<Receive> receives_;
    RecyclingQueue<Finished> finished_;  // finished receives whose handlers have not run yet
    RecyclingQueue<Send> sends_;
};

// Separate from IO so that releasing it can cancel: the thread keeps IO alive, so IO's own
// destructor could not be what stops the thread.
class LiveUnixStreamConnection final : public UnixStreamConnection {
  public:
    explicit LiveUnixStreamConnection(std::string path) : io_(std::make_shared<IO>(std::move(path))) {}
    ~LiveUnixStreamConnection() override { io_->cancel(); }

    void setStateHandler(StateHandler handler) override { io_->setStateHandler(std::move(handler)); }
    void start(std::shared_ptr<DispatchQueue> queue) override { io_->start(std::move(queue)); }
    void send(Bytes content, NWSendCompletion completion) override {
        io_->send(std::move(content), std::move(completion));
    }
    void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) override {
        io_->receive(minimum, maximum, std::move(handler));
    }
    void reuse(Bytes buffer) override { io_->reuse(std::move(buffer)); }
    void cancel() override { io_->cancel(); }
    NWConnectionState state() const override { return io_->state(); }

  private:
    std::shared_ptr<IO> io_;
};

}  // namespace

std::shared_ptr<UnixStreamConnection> UnixStreamConnection::live(std::string path) {
    return std::make_shared<LiveUnixStreamConnection>(std::move(path));
}

}  // namespace quillcast::platform
