// The vpcd stream's frames, the same on every platform, over the platform's
// socket (vpcd_socket.h).
#include <cstring>

#include "vpcd_socket.h"
#include "vpcd_stream.h"

namespace vornapf {
namespace {

// The largest payload this side sends (a response and its status word).
constexpr size_t kLargestPayload = 4096 + 2;

// A whole buffer, in as many receives or sends as the socket needs.
bool ReceiveAll(VpcdSocket &socket, uint8_t *buffer, size_t count) {
    for (size_t done = 0; done < count;) {
        const long n = socket.ReceiveSome(buffer + done, count - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool SendAll(VpcdSocket &socket, const uint8_t *bytes, size_t count) {
    for (size_t done = 0; done < count;) {
        const long n = socket.SendSome(bytes + done, count - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

class FramedVpcdStream final : public VpcdStream {
public:
    explicit FramedVpcdStream(std::unique_ptr<VpcdSocket> socket) : socket_(std::move(socket)) {}

    bool Connect(const std::string &host, uint16_t port, uint32_t timeout_ms) override {
        return socket_->Connect(host, port, timeout_ms);
    }

    bool ReadFrame(uint8_t *buffer, size_t room, size_t *length) override {
        uint8_t prefix[2];
        if (!ReceiveAll(*socket_, prefix, sizeof prefix)) return false;
        socket_->AcknowledgeNow();
        const size_t size = (size_t{prefix[0]} << 8) | prefix[1];
        if (size > room) return false;
        if (!ReceiveAll(*socket_, buffer, size)) return false;
        *length = size;
        return true;
    }

    bool WriteFrame(const uint8_t *payload, size_t length) override {
        if (length > kLargestPayload) return false;
        // Length and payload in one send, so in one segment.
        out_[0] = static_cast<uint8_t>(length >> 8);
        out_[1] = static_cast<uint8_t>(length);
        if (length != 0) std::memcpy(out_ + 2, payload, length);
        return SendAll(*socket_, out_, length + 2);
    }

    void Interrupt() override { socket_->Interrupt(); }
    void Close() override { socket_->Close(); }

private:
    std::unique_ptr<VpcdSocket> socket_;
    uint8_t out_[2 + kLargestPayload] = {};
};

}  // namespace

std::unique_ptr<VpcdStream> MakeVpcdStream() {
    return std::make_unique<FramedVpcdStream>(MakeVpcdSocket());
}

}  // namespace vornapf
