// The vpcd stream's socket on POSIX systems.
//
// vpcd writes each frame's length and payload with two send() calls and
// without TCP_NODELAY; unless this side acknowledges at once, the payload
// waits for the delayed ACK (about 40 ms). TCP_QUICKACK is not sticky, so it
// is set again after each length prefix (AcknowledgeNow).
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "vpcd_socket.h"

namespace vornapf {
namespace {

class PosixVpcdSocket final : public VpcdSocket {
public:
    ~PosixVpcdSocket() override { Close(); }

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

    long ReceiveSome(uint8_t *buffer, size_t count) override {
        for (;;) {
            const ssize_t n = recv(fd_, buffer, count, 0);
            if (n < 0 && errno == EINTR && !interrupted_.load()) continue;
            return static_cast<long>(n);
        }
    }

    long SendSome(const uint8_t *bytes, size_t count) override {
        for (;;) {
            const ssize_t n = send(fd_, bytes, count, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            return static_cast<long>(n);
        }
    }

    void AcknowledgeNow() override {
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }

    void Interrupt() override {
        interrupted_.store(true);
        std::lock_guard lock(fd_mutex_);
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    }

    void Close() override {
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
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
        }
        fcntl(fd, F_SETFL, flags);
        return !interrupted_.load();
    }

    std::mutex fd_mutex_;
    int fd_ = -1;
    std::atomic<bool> interrupted_{false};
};

}  // namespace

std::unique_ptr<VpcdSocket> MakeVpcdSocket() { return std::make_unique<PosixVpcdSocket>(); }

}  // namespace vornapf
