// The vpcd stream's socket on Windows (Winsock 2). Windows has no
// TCP_QUICKACK, so AcknowledgeNow does nothing; TCP_NODELAY keeps this side's
// frames from waiting.
//
// A shutdown from another thread does not reliably wake a blocking recv on
// Windows, so the socket never blocks in Winsock: each wait is for the
// socket's own event or the interrupt event, whichever comes first.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <mutex>

#include "vpcd_socket.h"

namespace vornapf {
namespace {

// Winsock is started once per process and left running: the system stops it
// with the process.
bool SocketsStarted() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Winsock counts in int.
int AtMostInt(size_t count) { return count > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(count); }

class WindowsVpcdSocket final : public VpcdSocket {
public:
    WindowsVpcdSocket()
        : socket_event_(WSACreateEvent()), interrupt_event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~WindowsVpcdSocket() override {
        Close();
        if (socket_event_ != WSA_INVALID_EVENT) WSACloseEvent(socket_event_);
        if (interrupt_event_ != nullptr) CloseHandle(interrupt_event_);
    }
    WindowsVpcdSocket(const WindowsVpcdSocket &) = delete;
    WindowsVpcdSocket &operator=(const WindowsVpcdSocket &) = delete;

    bool Connect(const std::string &host, uint16_t port, uint32_t timeout_ms) override {
        Close();
        interrupted_.store(false);
        ResetEvent(interrupt_event_);
        if (!SocketsStarted() || socket_event_ == WSA_INVALID_EVENT || interrupt_event_ == nullptr)
            return false;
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
            SetSocket(s);
            connected = ConnectWithin(s, a->ai_addr, static_cast<int>(a->ai_addrlen), timeout_ms);
            if (!connected) Close();
        }
        freeaddrinfo(found);
        if (!connected) return false;
        const BOOL one = TRUE;
        setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one),
                   sizeof one);
        return true;
    }

    long ReceiveSome(uint8_t *buffer, size_t count) override {
        for (;;) {
            const int n = recv(socket_, reinterpret_cast<char *>(buffer), AtMostInt(count), 0);
            if (n != SOCKET_ERROR || WSAGetLastError() != WSAEWOULDBLOCK) return n;
            if (!AwaitSocket(WSA_INFINITE)) return SOCKET_ERROR;
        }
    }

    long SendSome(const uint8_t *bytes, size_t count) override {
        for (;;) {
            const int n = send(socket_, reinterpret_cast<const char *>(bytes), AtMostInt(count), 0);
            if (n != SOCKET_ERROR || WSAGetLastError() != WSAEWOULDBLOCK) return n;
            if (!AwaitSocket(WSA_INFINITE)) return SOCKET_ERROR;
        }
    }

    void AcknowledgeNow() override {}

    void Interrupt() override {
        interrupted_.store(true);
        SetEvent(interrupt_event_);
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

    // Until the socket has news (or timeout_ms has passed); false when the
    // interrupt came first or the time ran out. The event select also makes
    // the socket non-blocking.
    bool AwaitSocket(DWORD timeout_ms) {
        const WSAEVENT events[] = {interrupt_event_, socket_event_};
        const DWORD woken = WSAWaitForMultipleEvents(2, events, FALSE, timeout_ms, FALSE);
        if (woken != WSA_WAIT_EVENT_0 + 1) return false;
        WSANETWORKEVENTS news;
        WSAEnumNetworkEvents(socket_, socket_event_, &news);  // resets the event
        return !interrupted_.load();
    }

    bool ConnectWithin(SOCKET s, const sockaddr *address, int length, uint32_t timeout_ms) {
        if (WSAEventSelect(s, socket_event_, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0)
            return false;
        if (connect(s, address, length) == 0) return !interrupted_.load();
        if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
        const WSAEVENT events[] = {interrupt_event_, socket_event_};
        if (WSAWaitForMultipleEvents(2, events, FALSE, timeout_ms, FALSE) != WSA_WAIT_EVENT_0 + 1)
            return false;
        WSANETWORKEVENTS news;
        if (WSAEnumNetworkEvents(s, socket_event_, &news) != 0) return false;
        if ((news.lNetworkEvents & FD_CONNECT) == 0 || news.iErrorCode[FD_CONNECT_BIT] != 0) return false;
        return !interrupted_.load();
    }

    std::mutex socket_mutex_;
    SOCKET socket_ = INVALID_SOCKET;
    WSAEVENT socket_event_;
    HANDLE interrupt_event_;
    std::atomic<bool> interrupted_{false};
};

}  // namespace

std::unique_ptr<VpcdSocket> MakeVpcdSocket() { return std::make_unique<WindowsVpcdSocket>(); }

}  // namespace vornapf
