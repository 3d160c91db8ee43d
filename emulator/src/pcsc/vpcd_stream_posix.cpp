// The vpcd stream over a POSIX TCP socket.
//
// vpcd writes each frame's length and payload with two send() calls and
// without TCP_NODELAY; unless this side acknowledges at once, the payload
// waits for the delayed ACK (about 40 ms). TCP_QUICKACK is not sticky, so it
// is set again after each length prefix.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "vpcd_stream.h"

namespace vornapf {
namespace {

// Carries length-prefixed frames over one TCP connection that this side opens. Connect tries each
// resolved address in turn until one answers, then ReadFrame and WriteFrame move whole frames on
// the blocking socket, finishing partial transfers in a loop. One thread connects, reads, writes
// and closes; Interrupt may come from another, so the descriptor changes under fd_mutex_ while
// interrupted_ tells the first thread to give up. After a false result the stream may stand in the
// middle of a frame, so the caller closes it and connects again.
class PosixVpcdStream final : public VpcdStream {
public:
    ~PosixVpcdStream() override { Close(); }

    bool Connect(const std::string &host, uint16_t port, uint32_t timeout_ms) override {
        Close();
        interrupted_.store(false);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        const std::string service = std::to_string(port);
        if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return false;
        bool connected = false;
        for (addrinfo *a = found; a != nullptr && !connected && !interrupted_.load(); a = a->ai_next) {
            const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) continue;
            // Stored before the connection is made, so that Interrupt has a descriptor to shut
            // while the attempt is still waiting.
            SetFd(fd);
            connected = ConnectWithin(fd, a->ai_addr, a->ai_addrlen, timeout_ms);
            if (!connected) Close();
        }
        freeaddrinfo(found);
        if (!connected) return false;
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }

    bool ReadFrame(uint8_t *buffer, size_t room, size_t *length) override {
        uint8_t prefix[2];
        if (!ReadAll(prefix, 2)) return false;
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        // Big-endian: the prefix 01 05 gives 1 * 256 + 5 = 261 payload bytes.
        const size_t size = (size_t{prefix[0]} << 8) | prefix[1];
        // The payload stays unread here, so the next two bytes on the stream would be data and not
        // a length. The connection cannot be used further.
        if (size > room) return false;
        if (!ReadAll(buffer, size)) return false;
        *length = size;
        return true;
    }

    bool WriteFrame(const uint8_t *payload, size_t length) override {
        // The buffer sets the real limit: 4100 - 2 = 4098 payload bytes, sent with the prefix 10
        // 02.
        if (length > 0xFFFF || length > sizeof out_ - 2) return false;
        // Length and payload in one segment.
        out_[0] = static_cast<uint8_t>(length >> 8);
        out_[1] = static_cast<uint8_t>(length);
        std::memcpy(out_ + 2, payload, length);
        size_t done = 0;
        while (done < length + 2) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
            // would by default end the process.
            const ssize_t n = send(fd_, out_ + done, length + 2 - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    void Interrupt() override {
        // Set before the lock is taken: if no descriptor is stored yet, the flag alone must stop
        // the address loop in Connect.
        interrupted_.store(true);
        std::lock_guard lock(fd_mutex_);
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    }

    void Close() override {
        // Closing and forgetting the number under one lock keeps Interrupt from shutting a
        // descriptor that the system has since given to something else.
        std::lock_guard lock(fd_mutex_);
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    void SetFd(int fd) {
        std::lock_guard lock(fd_mutex_);
        fd_ = fd;
    }

    bool ConnectWithin(int fd, const sockaddr *address, socklen_t length, uint32_t timeout_ms) {
        const int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        if (connect(fd, address, length) != 0) {
            if (errno != EINPROGRESS) return false;
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, static_cast<int>(timeout_ms)) != 1) return false;
            int error = 0;
            socklen_t size = sizeof error;
            // poll also reports a refused connection as ready, so only SO_ERROR tells success from
            // failure.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
        }
        // Back to blocking mode, since ReadAll takes any error but EINTR, EAGAIN included, for the
        // end of the stream.
        fcntl(fd, F_SETFL, flags);
        return !interrupted_.load();
    }

    bool ReadAll(uint8_t *buffer, size_t count) {
        size_t done = 0;
        while (done < count) {
            const ssize_t n = recv(fd_, buffer + done, count - done, 0);
            if (n < 0 && errno == EINTR && !interrupted_.load()) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    std::mutex fd_mutex_;
    int fd_ = -1;
    std::atomic<bool> interrupted_{false};
    uint8_t out_[2 + 4096 + 2] = {};
};

}  // namespace

std::unique_ptr<VpcdStream> MakeVpcdStream() { return std::make_unique<PosixVpcdStream>(); }

}  // namespace vornapf
