#include "pcsc_port.h"

#include <chrono>

#include "kezo/harness.h"
#include "trace.h"
#include "vornapf/vornapf.h"

namespace vornapf {
namespace {

constexpr uint32_t kConnectTimeoutMs = 1000;

// The answer to a command the card left unanswered (silent, muted, a byte
// T=0 forbids). vpcd waits for a frame and takes an empty one for no frame
// at all; a single byte is no response APDU, so pcscd fails the client's
// transmission and the reader goes on.
constexpr uint8_t kNoResponse[1] = {0x6F};

}  // namespace

PcscPort::PcscPort(std::shared_ptr<CardContacts> card, KzStation *station, std::string host,
                   uint16_t port)
    : card_(card), station_(station), host_(std::move(host)), port_(port), terminal_(std::move(card)),
      stream_(MakeVpcdStream()) {}

PcscPort::~PcscPort() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stop_wake_.notify_all();
    stream_->Interrupt();
    if (thread_.joinable()) thread_.join();
    stream_->Close();
}

bool PcscPort::Open() {
    if (!terminal_.Open()) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

PcscPortState PcscPort::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool PcscPort::WaitRetry() {
    std::unique_lock lock(mutex_);
    stop_wake_.wait_for(lock, std::chrono::milliseconds(kRetryMs), [this] { return stop_; });
    return !stop_;
}

void PcscPort::Run() {
    kzh_Enter(station_);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
        }
        if (!stream_->Connect(host_, port_, kConnectTimeoutMs)) {
            stream_->Close();
            if (!WaitRetry()) return;
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            // Closed while connecting: Interrupt found no socket to shut.
            if (stop_) return;
            state_.connected = true;
            ++state_.connections;
        }
        TracePrint(TraceFlag(kTraceMethods), "\nVORNAPF PC/SC port: connected to %s:%u", host_.c_str(),
                   static_cast<unsigned>(port_));
        Serve();
        stream_->Close();
        // The card has left the reader.
        terminal_.PowerOff();
        atr_length_ = 0;
        {
            std::lock_guard lock(mutex_);
            state_.connected = false;
        }
        TracePrint(TraceFlag(kTraceMethods), "\nVORNAPF PC/SC port: disconnected");
    }
}

void PcscPort::Serve() {
    for (;;) {
        size_t length = 0;
        if (!stream_->ReadFrame(frame_, sizeof frame_, &length)) return;
        const bool ok = length == 1 ? Control(frame_[0]) : Command(frame_, length);
        if (!ok) return;
    }
}

void PcscPort::PowerUp(ResetKind kind) {
    uint32_t length = sizeof atr_;
    const int32_t status = terminal_.Reset(kind, atr_, &length);
    // A silent card gives no ATR; the driver is then shown the card's
    // configured one, as a reader that senses the card's presence would.
    atr_length_ = status == 0 ? length : 0;
}

bool PcscPort::Control(uint8_t code) {
    switch (code) {
    case kPowerOff:
        terminal_.PowerOff();
        atr_length_ = 0;
        return true;
    case kPowerOn:
        PowerUp(ResetKind::Cold);
        return true;
    case kReset:
        PowerUp(terminal_.Powered() ? ResetKind::Warm : ResetKind::Cold);
        return true;
    case kGetAtr: {
        // Also the driver's presence check, every few hundred ms: answered
        // without touching the card.
        if (atr_length_ != 0) return stream_->WriteFrame(atr_, atr_length_);
        uint8_t atr[VORNAPF_ATR_MAX];
        const size_t length = card_->ColdAtr(atr, sizeof atr);
        return stream_->WriteFrame(atr, length);
    }
    default:
        // A code this port does not know needs no answer.
        return true;
    }
}

bool PcscPort::Command(const uint8_t *apdu, size_t length) {
    uint32_t response_length = sizeof response_;
    const int32_t status =
        reader_.Transmit(apdu, static_cast<uint32_t>(length), response_, &response_length);
    {
        std::lock_guard lock(mutex_);
        ++state_.commands;
        if (status != 0) ++state_.failures;
    }
    if (status != 0) {
        TracePrint(TraceFlag(kTraceErrors), "\nVORNAPF PC/SC port: command not answered (%d)", status);
        return stream_->WriteFrame(kNoResponse, sizeof kNoResponse);
    }
    return stream_->WriteFrame(response_, response_length);
}

}  // namespace vornapf
