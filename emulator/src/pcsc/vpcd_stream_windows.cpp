// The vpcd stream over a Windows socket (Winsock 2). Windows has no
// TCP_QUICKACK; TCP_NODELAY keeps this side's frames from waiting.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "vpcd_stream.h"

namespace vornapf {
namespace {

// Winsock is started once per process and left running: the system stops it
// with the process.
bool SocketsStarted() {
    // The initialiser of a local static runs once even when several streams connect at the same
    // moment. Its result is kept, so after a failed start every later Connect returns false.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Same contract and threading as a blocking stream with one serving thread: that thread alone
// replaces socket_, and does so under socket_mutex_, because Interrupt may read it from another
// thread. The serving thread's own reads of socket_ therefore need no lock.
class WindowsVpcdStream final : public VpcdStream {
public:
    ~WindowsVpcdStream() override { Close(); }

    bool Connect(const std::string &host, uint16_t port, uint32_t timeout_ms) override {
        Close();
        interrupted_.store(false);
        if (!SocketsStarted()) return false;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        const std::string service = std::to_string(port);
        if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return false;
        bool connected = false;
        for (addrinfo *a = found; a != nullptr && !connected && !interrupted_.load(); a = a->ai_next) {
            const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (s == INVALID_SOCKET) continue;
            // From here on Interrupt can reach the socket, and Close, not this loop, owns the duty
            // to release it.
            SetSocket(s);
            connected = ConnectWithin(s, a->ai_addr, static_cast<int>(a->ai_addrlen), timeout_ms);
            // Leaves socket_ invalid before the next address is tried, so SetSocket never
            // overwrites an open handle.
            if (!connected) Close();
        }
        freeaddrinfo(found);
        if (!connected) return false;
        const BOOL one = TRUE;
        setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one),
                   sizeof one);
        return true;
    }

    bool ReadFrame(uint8_t *buffer, size_t room, size_t *length) override {
        uint8_t prefix[2];
        if (!ReadAll(prefix, 2)) return false;
        const size_t size = (size_t{prefix[0]} << 8) | prefix[1];
        if (size > room) return false;
        // A frame of length 0 passes: ReadAll has nothing to fetch and returns true at once, and
        // the caller gets length 0.
        if (!ReadAll(buffer, size)) return false;
        *length = size;
        return true;
    }

    bool WriteFrame(const uint8_t *payload, size_t length) override {
        if (length > 0xFFFF || length > sizeof out_ - 2) return false;
        // Length and payload in one segment.
        out_[0] = static_cast<uint8_t>(length >> 8);
        out_[1] = static_cast<uint8_t>(length);
        std::memcpy(out_ + 2, payload, length);
        size_t done = 0;
        // send may take fewer bytes than offered. With a 300-byte payload the total is 302; if 200
        // go out first, the next call offers the remaining 102 from out_ + 200.
        while (done < length + 2) {
            const int n = send(socket_, reinterpret_cast<const char *>(out_ + done),
                               static_cast<int>(length + 2 - done), 0);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    void Interrupt() override {
        interrupted_.store(true);
        std::lock_guard lock(socket_mutex_);
        // Only shuts the connection down. The handle stays open until the serving thread calls
        // Close, so it cannot be reused while that thread is still inside a call on it.
        if (socket_ != INVALID_SOCKET) shutdown(socket_, SD_BOTH);
    }

    void Close() override {
        std::lock_guard lock(socket_mutex_);
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

private:
    void SetSocket(SOCKET s) {
        std::lock_guard lock(socket_mutex_);
        socket_ = s;
    }

    bool ConnectWithin(SOCKET s, const sockaddr *address, int length, uint32_t timeout_ms) {
        u_long nonblocking = 1;
        ioctlsocket(s, FIONBIO, &nonblocking);
        if (connect(s, address, length) != 0) {
            // WSAEWOULDBLOCK means the attempt is under way; any other error is final for this
            // address.
            if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(s, &writable);
            // Winsock reports a failed connect in the exception set, not the writable one. Without
            // this set a refusal would only show as the full waiting time running out.
            fd_set failed = writable;
            // Split into seconds and microseconds: 1500 ms becomes 1 s and 500 * 1000 = 500000 us.
            timeval wait{static_cast<long>(timeout_ms / 1000),
                         static_cast<long>(timeout_ms % 1000) * 1000};
            // Winsock ignores the first argument. A result of 0 is the time-out, and a socket that
            // is ready but not writable is a failed connect.
            if (select(0, nullptr, &writable, &failed, &wait) != 1 || !FD_ISSET(s, &writable))
                return false;
        }
        nonblocking = 0;
        ioctlsocket(s, FIONBIO, &nonblocking);
        // An Interrupt that came during the wait may have found the connection already made, so
        // the flag decides here once more.
        return !interrupted_.load();
    }

    bool ReadAll(uint8_t *buffer, size_t count) {
        size_t done = 0;
        while (done < count) {
            const int n = recv(socket_, reinterpret_cast<char *>(buffer + done),
                               static_cast<int>(count - done), 0);
            // 0 is the peer's orderly end and a negative value an error; either way the bytes read
            // so far are dropped with the frame.
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    std::mutex socket_mutex_;
    SOCKET socket_ = INVALID_SOCKET;
    std::atomic<bool> interrupted_{false};
    uint8_t out_[2 + 4096 + 2] = {};
};

}  // namespace

std::unique_ptr<VpcdStream> MakeVpcdStream() { return std::make_unique<WindowsVpcdStream>(); }

}  // namespace vornapf
