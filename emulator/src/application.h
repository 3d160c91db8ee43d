// application.h - the running emulator application: one per process, started
// and ended on a station by the framework's FileLoad.
#pragma once

#include <memory>

#include "card_engine.h"
#include "event_sender.h"
#include "framework/records.h"

struct KzStation;

namespace vornapf {

struct Emulator {
    Emulator(KzStation *station_in, uint32_t node_in)
        : station(station_in), node(node_in), card(std::make_shared<CardEngine>(events, node_in)) {}

    KzStation *const station;
    const uint32_t node;
    EventSender events;
    // Shared with the virtual terminals that hold the card, so that a
    // terminal outlives nothing it uses when the application ends first.
    std::shared_ptr<CardEngine> card;
    ClassRecord *driver_class = nullptr;
};

// The running emulator, or null. Method calls hold the returned reference for
// their duration, so ending the application never frees what they use.
std::shared_ptr<Emulator> CurrentEmulator();

// FileLoad mode 0 and mode 1, with station entered on the calling thread.
// What the C++ underneath throws comes back as a framework status
// (KZ_ERR_NOMEMORY, KZ_ERR_FAILED), and a start that fails that way leaves
// nothing on the station.
int32_t ApplicationStart(KzStation *station) noexcept;
int32_t ApplicationEnd(KzStation *station) noexcept;

}  // namespace vornapf
