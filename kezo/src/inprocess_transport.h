// inprocess_transport.h - the transport between stations of this process:
// the frame itself is handed to the receiving side (no copy).
#pragma once

#include "transport.h"

namespace kezo {

class InProcessTransport final : public Transport {
public:
    explicit InProcessTransport(FrameSink &sink) : sink_(sink) {}

    // Delivers on the calling thread; the sink queues or stores the frame.
    int32_t Send(std::unique_ptr<Frame> frame) override { return sink_.Receive(std::move(frame)); }
    int32_t Connect(uint32_t source, uint32_t destination) override {
        (void)source;
        return sink_.Hosts(destination) ? 0 : KZ_ERR_NOSTATION;
    }

private:
    FrameSink &sink_;
};

}  // namespace kezo
