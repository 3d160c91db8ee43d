// scripted_emulator.h - a scripted stand-in for the emulator, for tests of
// the emulator link without the reference emulator.
//
// On a station of its own it registers a class "VORN" with an open driver
// "VORN:Y". The driver's request handler records every method message that
// arrives and answers as the test has scripted it, or, unscripted, with
// status 0 and a well-formed reply of the type's layout. It remembers the
// event path that the link gives it with the set-event-path configuration
// and can send an event there as a SysCB, through a proxy driver of a
// "netobj" class that it registers on its station too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/records.h"
#include "kezo/harness.h"

namespace vorn::testing {

struct ReceivedMessage {
    uint8_t Type = 0;            // byte 0, 0 for an empty message
    std::vector<uint8_t> Bytes;  // the message as it arrived
    uint32_t Room = 0;           // the reply room the framework offered
    KzStation *Station = nullptr;  // the station whose thread ran the handler
};

struct ScriptedAnswer {
    int32_t Status = 0;
    std::vector<uint8_t> Reply;  // the whole reply, laid out as on the wire
};

// Well-formed replies: a SysCfg or ATRGet reply header followed by Data.
std::vector<uint8_t> SysCfgReply(const std::vector<uint8_t> &data);
std::vector<uint8_t> ATRGetReply(const std::vector<uint8_t> &data);

// A scripted emulator that runs elsewhere (in a station process of its
// own): what ScriptedEmulator forwards to it once UseRemote has handed it
// over. The calls are ScriptedEmulator's own.
class RemoteScriptedEmulator {
public:
    virtual ~RemoteScriptedEmulator() = default;
    virtual void Script(uint8_t type, const ScriptedAnswer &answer) = 0;
    virtual void ScriptEvery(const ScriptedAnswer &answer) = 0;
    // The station of each is null: it is in another process, where it is
    // checked that the emulator's station ran each handler.
    virtual std::vector<ReceivedMessage> Received() const = 0;
    virtual bool WaitForReceived(size_t count, std::chrono::milliseconds timeout) const = 0;
    virtual void ClearReceived() = 0;
    virtual std::string EventPath() const = 0;
    virtual int32_t SendEvent(const std::vector<uint8_t> &data) = 0;
};

class ScriptedEmulator {
public:
    explicit ScriptedEmulator(uint32_t node);
    ~ScriptedEmulator();  // Stop()
    ScriptedEmulator(const ScriptedEmulator &) = delete;
    ScriptedEmulator &operator=(const ScriptedEmulator &) = delete;

    // Creates the station and registers both classes and VORN:Y. 0, or the
    // status of the first framework call that failed (with everything made
    // so far taken down again).
    int32_t Start();
    // Closes and releases VORN:Y, unregisters and releases both classes and
    // destroys the station. Harmless when not started.
    void Stop();
    // As Start, on a station that exists already (which Stop leaves).
    int32_t StartOn(KzStation *station);
    // From now on the emulator is remote's, which runs elsewhere: Station(),
    // Driver() and the Station of each received message are then null (that
    // the emulator's station ran each handler is checked over there).
    void UseRemote(std::unique_ptr<RemoteScriptedEmulator> remote);

    KzStation *Station() const;
    uint32_t Node() const { return node_; }
    DrvRecord *Driver() const;

    // The next message of Type receives Answer; answers of one type are used
    // in the order they were scripted, each once.
    void Script(uint8_t type, ScriptedAnswer answer);
    // From now on every message for which no answer of its type is waiting
    // receives Answer, whatever its type and as often as it comes, its
    // reply cut to the room offered, as a handler does that writes what
    // fits: for tests of the senders rather than of the link, which script
    // one answer for all their calls.
    void ScriptEvery(ScriptedAnswer answer);

    std::vector<ReceivedMessage> Received() const;
    // Waits at most Timeout until Count messages have arrived.
    bool WaitForReceived(size_t count, std::chrono::milliseconds timeout) const;
    void ClearReceived();

    // The path of the last set-event-path configuration; empty before one
    // and after a clear-event-path.
    std::string EventPath() const;
    // Sends Data as a SysCB to the event path, from the emulator's station;
    // the status of the call, KZ_ERR_NOTFOUND without an event path.
    int32_t SendEvent(const std::vector<uint8_t> &data);

private:
    struct DriverRecord;
    static int32_t HandleRequest(uint8_t *msg, uint32_t msg_len, uint32_t *reply_size,
                                 DrvRecord *target);
    int32_t Answer(uint8_t *msg, uint32_t msg_len, uint32_t *reply_size);
    ScriptedAnswer NextAnswer(const uint8_t *msg, uint32_t msg_len, uint32_t room);
    void NoteConfiguration(const uint8_t *msg, uint32_t msg_len);
    int32_t CreateDriver();

    int32_t Register();

    const uint32_t node_;
    KzStation *station_ = nullptr;
    bool owns_station_ = false;
    std::unique_ptr<RemoteScriptedEmulator> remote_;
    ClassRecord *emulator_class_ = nullptr;  // TransportName "", holds VORN:Y
    ClassRecord *proxy_class_ = nullptr;     // TransportName "netobj", for events
    DriverRecord *driver_ = nullptr;         // VORN:Y, opened

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<ReceivedMessage> received_;
    std::map<uint8_t, std::deque<ScriptedAnswer>> script_;
    std::unique_ptr<ScriptedAnswer> every_;  // ScriptEvery's, null before one
    std::string event_path_;
};

}  // namespace vorn::testing
