#include "support/scripted_emulator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/release.h"
#include "plugin/library_proxy.h"
#include "remote/wire.h"

namespace vorn::testing {

namespace {

constexpr char kClassName[] = "VORN";
constexpr char kDriverName[] = "VORN:Y";
constexpr char kNoTransport[] = "";
constexpr char kNetTransport[] = "netobj";

constexpr uint8_t kTypeSysCfg = 1;
constexpr uint8_t kTypeATRGet = 4;
constexpr uint8_t kTypeSysInfoGet = 9;
constexpr uint8_t kTypeCfg = 11;
constexpr uint32_t kSysCfgHeader = 20;
constexpr uint32_t kATRGetHeader = 16;
constexpr uint32_t kInfoSize = 128;
constexpr uint32_t kCfgMessageSize = 64;
constexpr uint8_t kKindEventPath = 2;

// The data size goes to length_at and the data's offset, which equals the header size, into the
// word behind it; apart from the type, the rest of the header stays zero. SysCfgReply with 3 bytes
// of data gives 23 bytes: type 1, length 3 at byte 12, then offset 20, and the data from byte 20.
std::vector<uint8_t> HeaderThenData(uint8_t type, uint32_t header, uint32_t length_at,
                                    const std::vector<uint8_t> &data) {
    std::vector<uint8_t> reply(header, 0);
    reply[0] = type;
    wire::PutBe32(reply.data() + length_at, static_cast<uint32_t>(data.size()));
    wire::PutBe32(reply.data() + length_at + wire::kWordSize, header);
    reply.insert(reply.end(), data.begin(), data.end());
    return reply;
}

// Status 0 and the reply of the request's layout: no reply data, 128 zero
// bytes of system information, the configuration block sent back as it came.
std::vector<uint8_t> DefaultReply(const uint8_t *msg, uint32_t msg_len) {
    const uint8_t type = msg_len == 0 ? 0 : msg[0];
    switch (type) {
    case kTypeSysCfg: return SysCfgReply({});
    case kTypeATRGet: return ATRGetReply({});
    case kTypeSysInfoGet: return std::vector<uint8_t>(kInfoSize, 0);
    case kTypeCfg: {
        std::vector<uint8_t> block(kCfgMessageSize, 0);
        // A message shorter than 64 bytes leaves zeros at the end of the block; a longer one is
        // cut at 64.
        std::memcpy(block.data(), msg, std::min(msg_len, kCfgMessageSize));
        return block;
    }
    default: return {};
    }
}

// Both registrations use the same class name and differ in transport name and DrvNew. The out
// pointer is written only on success, so after a failure it stays null and Stop skips that class.
int32_t RegisterClass(ClassRecord **out, const char *transport, DrvNewFn drv_new) {
    void *object = nullptr;
    int32_t status = obj_Create(&object, sizeof(ClassRecord), cls_DefaultHandler, kObjCreateOption);
    if (status != 0) return status;
    auto *record = static_cast<ClassRecord *>(object);
    std::snprintf(record->ClassName, sizeof record->ClassName, "%s", kClassName);
    record->TransportName = transport;
    record->DrvNew = drv_new;
    status = cls_Register(record, 0, 0);
    if (status != 0) {
        Release(record);
        return status;
    }
    *out = record;
    return 0;
}

void UnregisterClass(ClassRecord *&record) {
    if (record == nullptr) return;
    cls_Unregister(record, 0);
    ReleaseAndClear(record);
}

// Makes a station current for one scope of the calling thread.
class Entered {
public:
    // kzh_Enter hands back the station that was current before; the destructor enters that one
    // again, so scopes can nest.
    explicit Entered(KzStation *station) : previous_(kzh_Enter(station)) {}
    ~Entered() { kzh_Enter(previous_); }
    Entered(const Entered &) = delete;
    Entered &operator=(const Entered &) = delete;

private:
    KzStation *previous_;
};

}  // namespace

std::vector<uint8_t> SysCfgReply(const std::vector<uint8_t> &data) {
    return HeaderThenData(kTypeSysCfg, kSysCfgHeader, 12, data);
}

std::vector<uint8_t> ATRGetReply(const std::vector<uint8_t> &data) {
    return HeaderThenData(kTypeATRGet, kATRGetHeader, 8, data);
}

struct ScriptedEmulator::DriverRecord {
    // Has to stay the first member: HandleRequest casts the DrvRecord pointer it receives straight
    // to DriverRecord to reach Owner.
    DrvRecord Base;
    ScriptedEmulator *Owner;
};

ScriptedEmulator::ScriptedEmulator(uint32_t node) : node_(node) {}

ScriptedEmulator::~ScriptedEmulator() { Stop(); }

DrvRecord *ScriptedEmulator::Driver() const {
    return driver_ == nullptr ? nullptr : &driver_->Base;
}

int32_t ScriptedEmulator::Start() {
    station_ = kzh_StationCreate(node_);
    if (station_ == nullptr) return KZ_ERR_EXISTS;
    owns_station_ = true;
    return Register();
}

int32_t ScriptedEmulator::StartOn(KzStation *station) {
    station_ = station;
    owns_station_ = false;
    return Register();
}

int32_t ScriptedEmulator::Register() {
    int32_t status = 0;
    {
        Entered entered(station_);
        status = RegisterClass(&emulator_class_, kNoTransport, nullptr);
        if (status == 0) status = RegisterClass(&proxy_class_, kNetTransport, &ProxyDrvNew);
        if (status == 0) status = CreateDriver();
    }
    if (status != 0) Stop();
    return status;
}

int32_t ScriptedEmulator::CreateDriver() {
    void *object = nullptr;
    int32_t status =
        obj_Create(&object, sizeof(DriverRecord), drv_DefaultHandler, kObjCreateOption);
    if (status != 0) return status;
    auto *record = static_cast<DriverRecord *>(object);
    DrvRecord &base = record->Base;
    base.InitMark = 1;
    std::snprintf(base.FullName, sizeof base.FullName, "%s", kDriverName);
    base.TransportName = kNoTransport;
    base.Kind = kDrvKindLocal;
    base.Class = emulator_class_;
    base.RequestHandler = &ScriptedEmulator::HandleRequest;
    // Set before drv_Open, since HandleRequest dereferences Owner as soon as a request comes in.
    record->Owner = this;
    status = drv_Open(&base, 0, 0);
    if (status != 0) {
        Release(record);
        return status;
    }
    driver_ = record;
    return 0;
}

void ScriptedEmulator::UseRemote(std::unique_ptr<RemoteScriptedEmulator> remote) {
    remote_ = std::move(remote);
}

void ScriptedEmulator::Stop() {
    remote_.reset();
    if (station_ == nullptr) return;
    {
        Entered entered(station_);
        if (driver_ != nullptr) {
            drv_Close(&driver_->Base, 0);
            ReleaseAndClear(driver_);
        }
        UnregisterClass(proxy_class_);
        UnregisterClass(emulator_class_);
    }
    if (owns_station_) kzh_StationDestroy(station_);
    station_ = nullptr;
}

KzStation *ScriptedEmulator::Station() const { return station_; }

void ScriptedEmulator::Script(uint8_t type, ScriptedAnswer answer) {
    if (remote_ != nullptr) return remote_->Script(type, answer);
    std::lock_guard<std::mutex> lock(mutex_);
    script_[type].push_back(std::move(answer));
}

void ScriptedEmulator::ScriptEvery(ScriptedAnswer answer) {
    if (remote_ != nullptr) return remote_->ScriptEvery(answer);
    std::lock_guard<std::mutex> lock(mutex_);
    every_ = std::make_unique<ScriptedAnswer>(std::move(answer));
}

std::vector<ReceivedMessage> ScriptedEmulator::Received() const {
    if (remote_ != nullptr) return remote_->Received();
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool ScriptedEmulator::WaitForReceived(size_t count, std::chrono::milliseconds timeout) const {
    if (remote_ != nullptr) return remote_->WaitForReceived(count, timeout);
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void ScriptedEmulator::ClearReceived() {
    if (remote_ != nullptr) return remote_->ClearReceived();
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

std::string ScriptedEmulator::EventPath() const {
    if (remote_ != nullptr) return remote_->EventPath();
    std::lock_guard<std::mutex> lock(mutex_);
    return event_path_;
}

int32_t ScriptedEmulator::SendEvent(const std::vector<uint8_t> &data) {
    if (remote_ != nullptr) return remote_->SendEvent(data);
    const std::string path = EventPath();
    if (path.empty()) return KZ_ERR_NOTFOUND;
    Entered entered(station_);
    DrvRecord *proxy = nullptr;
    int32_t status = drv_Find(path.c_str(), 0, &proxy, 0);
    if (status != 0) return status;
    status = vorn_SysCB(proxy, static_cast<uint32_t>(data.size()), data.data());
    Release(proxy);
    return status;
}

int32_t ScriptedEmulator::HandleRequest(uint8_t *msg, uint32_t msg_len, uint32_t *reply_size,
                                        DrvRecord *target) {
    return reinterpret_cast<DriverRecord *>(target)->Owner->Answer(msg, msg_len, reply_size);
}

int32_t ScriptedEmulator::Answer(uint8_t *msg, uint32_t msg_len, uint32_t *reply_size) {
    const uint32_t room = *reply_size;
    *reply_size = 0;
    ScriptedAnswer answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(ReceivedMessage{msg_len == 0 ? uint8_t{0} : msg[0],
                                            std::vector<uint8_t>(msg, msg + msg_len), room,
                                            kzh_CurrentStation()});
        NoteConfiguration(msg, msg_len);
        answer = NextAnswer(msg, msg_len, room);
    }
    arrived_.notify_all();
    // A reply larger than the room is refused as the library's own
    // dispatcher refuses it.
    if (answer.Reply.size() > room) return ST_TOO_SMALL;
    if (!answer.Reply.empty()) std::memcpy(msg, answer.Reply.data(), answer.Reply.size());
    *reply_size = static_cast<uint32_t>(answer.Reply.size());
    return answer.Status;
}

ScriptedAnswer ScriptedEmulator::NextAnswer(const uint8_t *msg, uint32_t msg_len, uint32_t room) {
    const uint8_t type = msg_len == 0 ? 0 : msg[0];
    auto scripted = script_.find(type);
    if (scripted == script_.end() || scripted->second.empty()) {
        if (every_ == nullptr) return ScriptedAnswer{0, DefaultReply(msg, msg_len)};
        ScriptedAnswer answer = *every_;
        if (answer.Reply.size() > room) answer.Reply.resize(room);
        return answer;
    }
    ScriptedAnswer answer = std::move(scripted->second.front());
    scripted->second.pop_front();
    return answer;
}

// Keeps the event path of a set-event-path configuration (kind 2 with a
// path) and forgets it on a clear-event-path (kind 2 alone).
void ScriptedEmulator::NoteConfiguration(const uint8_t *msg, uint32_t msg_len) {
    if (msg_len < kSysCfgHeader || msg[0] != kTypeSysCfg) return;
    // A request has its data length at byte 4 and the offset at byte 8, unlike the replies built
    // above. The fields are widened to 64 bits so that their sum cannot wrap around and pass the
    // bounds check.
    const uint64_t data_len = wire::GetBe32(msg + 4);
    const uint64_t data_offset = wire::GetBe32(msg + 8);
    if (data_len == 0 || data_offset + data_len > msg_len) return;
    const uint8_t *data = msg + data_offset;
    if (data[0] != kKindEventPath) return;
    const auto *path = reinterpret_cast<const char *>(data + 1);
    // The path may end early at a zero byte but is not required to have one. Data of 02 'a' 'b' 00
    // gives "ab"; the kind byte alone leaves a bound of 0 and so an empty path.
    event_path_.assign(path, strnlen(path, static_cast<size_t>(data_len - 1)));
}

}  // namespace vorn::testing
