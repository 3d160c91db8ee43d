#include "tcp_loopback_stack.h"

#include <atomic>
#include <mutex>

#include <asio/ssl.hpp>

#include "kezo/harness.h"
#include "net/net_config.h"
#include "station_table.h"
#include "tcp_transport.h"

namespace kezo::net {
namespace {

class LoopbackStack final : public Transport {
public:
    int32_t Send(std::unique_ptr<Frame> frame) override {
        const uint32_t destination = frame->destination;
        // The range test also keeps destination inside the by_node table.
        if (destination == 0 || destination > 255 || !Stations().Hosts(destination)) return KZ_ERR_NOSTATION;
        const uint32_t source = frame->source == 0 ? 1 : frame->source;
        TcpTransport *from = Instance(source);
        if (from == nullptr) return KZ_ERR_NOSTATION;
        // If the destination's transport cannot be started, the frame is still passed on and from
        // decides the result; Connect returns unreachable instead.
        if (TcpTransport *to = Instance(destination)) from->AddPeer(destination, {"127.0.0.1", to->ListenPort()});
        return from->Send(std::move(frame));
    }
    int32_t Connect(uint32_t source, uint32_t destination) override {
        if (destination == 0 || destination > 255 || !Stations().Hosts(destination)) return KZ_ERR_NOSTATION;
        TcpTransport *from = Instance(source == 0 ? 1 : source);
        TcpTransport *to = Instance(destination);
        if (from == nullptr || to == nullptr) return KZ_ERR_UNREACHABLE;
        from->AddPeer(destination, {"127.0.0.1", to->ListenPort()});
        return from->Connect(source, destination);
    }

private:
    // The transport that speaks for node, made on first use; never freed.
    TcpTransport *Instance(uint32_t node) {
        // Pairs with the release store below: a thread that sees the pointer also sees the started
        // transport behind it.
        if (TcpTransport *instance = by_node[node].load(std::memory_order_acquire)) return instance;
        std::lock_guard<std::mutex> lock(mutex_);
        // Two threads may both miss above; the second to get the lock finds the first one's
        // transport here.
        if (TcpTransport *instance = by_node[node].load(std::memory_order_acquire)) return instance;
        NetConfig config;
        config.node = node;
        // Port 0 lets the system choose a free port, which is why peers must ask ListenPort.
        config.listen = Endpoint{"127.0.0.1", 0};
        config.plaintext_loopback = true;
        config.log_connections = false;
        auto *instance = new TcpTransport(config, nullptr, Stations());
        std::string error;
        if (!instance->Start(&error)) {
            TracePrint(1, "network: loopback transport of station %u: %s\n", node, error.c_str());
            return nullptr;
        }
        // Stored only after Start succeeds, so a failure leaves the entry null and the next call
        // tries again.
        by_node[node].store(instance, std::memory_order_release);
        return instance;
    }

    std::mutex mutex_;
    std::atomic<TcpTransport *> by_node[256] = {};
};

}  // namespace

Transport *TcpLoopbackStack() {
    static Transport *stack = new LoopbackStack;
    return stack;
}

}  // namespace kezo::net
