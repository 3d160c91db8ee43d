// The TCP transport. One thread runs Asio's event loop; it owns every
// connection's socket, reader and timers. Senders on any thread encode their
// frame into the peer's send queue under the peer's lock, so that a frame is
// copied once. While the loop is awake it writes what all senders queued,
// so that only one thread uses the socket while it also reads it (threads
// that write a socket the loop reads take turns at its lock in the kernel,
// each loser sleeping). On a plaintext connection with no write in progress
// and the loop asleep the sender writes the queue to the socket itself,
// outside the lock, with whatever other senders queue meanwhile, so that
// the loop need not be woken; otherwise (TLS, or a write the socket did not
// take whole) it asks the loop, which is woken only when it sleeps.
//
// Per peer station: the connection (when one stands), the bytes queued for
// it (bounded: beyond SendQueueLimit a frame is dropped and its caller times
// out), and the requests sent to it that wait for their answer, so that a
// lost connection fails them at once and an answer to none of them is a
// protocol error.
//
// A frame in steady state costs no allocation: a frame that has been written
// is kept with its byte area (a bounded number of them), and the loop decodes
// the next arriving frame into one of those; the record of a request in
// flight reuses the node of one that was answered.
#include "tcp_transport.h"

#include <sys/socket.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "futex.h"
#include "kezo/harness.h"
#include "net/peer_check.h"
#include "net/tls.h"
#include "net/wire.h"
#include "spin_lock.h"

namespace kezo::net {
namespace {

using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kFirstBackoffMs = 50;
// The longest the loop polls for more work before it sleeps.
constexpr std::chrono::microseconds kLoopMostSpin{200};
// Written frames kept for the loop to decode into, and the largest byte
// area kept with one: enough for the calls in flight of a busy process,
// without holding on to the memory of a burst of large messages.
constexpr uint32_t kMostKeptFrames = 64;
constexpr uint32_t kMostKeptArea = 64 * 1024;
// Records of answered requests kept per peer for the next ones.
constexpr size_t kSpareEntries = 16;

void Log(const std::string &line) { TracePrint(1, "network: %s\n", line.c_str()); }

bool IsRequestKind(FrameKind kind) {
    return kind == FrameKind::Request || kind == FrameKind::DriverQuery ||
           kind == FrameKind::AppStart || kind == FrameKind::AppEnd;
}

struct KindPair {
    FrameKind frame;
    WireKind wire;
};
// One table serves both directions, so a new kind needs one row here. A kind without a row is not
// reported: ToWire falls back to Request and FromWire to Reply.
constexpr KindPair kKinds[] = {
    {FrameKind::Request, WireKind::Request},         {FrameKind::Reply, WireKind::Reply},
    {FrameKind::DriverQuery, WireKind::DriverQuery}, {FrameKind::QueryAnswer, WireKind::QueryAnswer},
    {FrameKind::AppStart, WireKind::AppStart},       {FrameKind::AppEnd, WireKind::AppEnd},
};
WireKind ToWire(FrameKind kind) {
    for (const KindPair &pair : kKinds)
        if (pair.frame == kind) return pair.wire;
    return WireKind::Request;
}
FrameKind FromWire(WireKind kind) {
    for (const KindPair &pair : kKinds)
        if (pair.wire == kind) return pair.frame;
    return FrameKind::Reply;
}

// Puts the source into the top byte of the correlation: source 3 with correlation 5 gives
// 0x0300000000000005. A correlation that uses its own top byte can lead to the same key (source 2
// with 0x0100000000000005), so Deliver compares the stored source and correlation after the
// lookup.
uint64_t OutstandingKey(uint32_t source, uint64_t correlation) {
    return correlation ^ (uint64_t{source} << 56);
}

struct Outstanding {
    uint32_t source;
    uint64_t correlation;
    FrameKind kind;
};
using OutstandingMap = std::map<uint64_t, Outstanding>;

struct Connection;

// Plaintext streams need a context too, though they never use it.
asio::ssl::context PlainContext() {
    KeepTlsLibraryUntilExit();
    return asio::ssl::context(asio::ssl::context::tls);
}

struct Peer {
    explicit Peer(uint32_t peer_node) : node(peer_node) { spare_entries.reserve(kSpareEntries); }
    const uint32_t node;
    std::optional<Endpoint> dial;  // where to reach it; none: it only connects to us

    // Held for a few instructions by every call's sender and by the loop for
    // every answer, from many threads at once: a std::mutex would put each
    // of them to sleep on contention, and 8 calls in flight then wait in
    // turn for wake-ups far longer than the sections they wait for.
    SpinLock mutex;
    std::condition_variable_any changed;
    // Close waits for a writing sender: only then has the sender to notify.
    bool close_waiting = false;
    std::shared_ptr<Connection> connection;  // authenticated and live
    bool connecting = false;
    bool write_scheduled = false;
    bool write_in_flight = false;  // the loop is writing to the connection
    // A sender's thread is writing queued bytes to the connection's socket,
    // outside the lock: the loop neither writes nor closes it meanwhile.
    bool sender_writing = false;
    bool used = false;          // reconnect after a loss
    bool failure_logged = false;  // one line per failure, not per attempt
    std::vector<uint8_t> queued;
    std::vector<uint8_t> sending;  // the writing sender's batch, swapped with queued
    OutstandingMap outstanding;
    std::vector<OutstandingMap::node_type> spare_entries;  // answered requests' nodes, for new ones

    Peer *next_write = nullptr;  // link of the loop's write requests, while write_scheduled

    // Loop thread only.
    uint32_t backoff_ms = 0;
    std::unique_ptr<asio::steady_timer> retry;
};

// Records a request carried to the peer, in the node of an answered one when
// one is spare. Peer's lock held.
void AddOutstanding(Peer *peer, uint64_t key, const Outstanding &call) {
    if (peer->spare_entries.empty()) {
        peer->outstanding.insert_or_assign(key, call);
        return;
    }
    OutstandingMap::node_type entry = std::move(peer->spare_entries.back());
    peer->spare_entries.pop_back();
    entry.key() = key;
    entry.mapped() = call;
    auto placed = peer->outstanding.insert(std::move(entry));
    if (!placed.inserted) {
        placed.position->second = call;
        peer->spare_entries.push_back(std::move(placed.node));
    }
}

// Forgets an answered request, keeping its node for a later one. Peer's lock
// held.
void RemoveOutstanding(Peer *peer, OutstandingMap::iterator entry) {
    OutstandingMap::node_type node = peer->outstanding.extract(entry);
    if (peer->spare_entries.size() < kSpareEntries) peer->spare_entries.push_back(std::move(node));
}

// One socket from dial or accept to Close. The handlers capture a shared_ptr to it, so the buffers
// below stay in place until the last handler has run, even after Close has dropped it from live
// and from its Peer.
struct Connection : std::enable_shared_from_this<Connection> {
    Connection(asio::io_context &io, asio::ssl::context &context, bool use_tls)
        : stream(io, context), tls(use_tls), timer(io) {}

    asio::ssl::stream<tcp::socket> stream;
    const bool tls;
    asio::steady_timer timer;
    Peer *dialed = nullptr;  // outbound: the peer dialed
    Peer *peer = nullptr;    // once authenticated
    bool inbound = false;
    bool closed = false;
    std::string where;
    FrameReader reader{KZ_NET_MAX_MESSAGE};
    std::array<uint8_t, 64 * 1024> in{};
    // Bytes of the write in progress, used by the loop thread. Non-empty means that an
    // asynchronous write has them, and they may not be moved or resized until its handler clears
    // them.
    std::vector<uint8_t> writing;
    uint8_t greeting_out[kGreetingSize] = {};
    uint8_t greeting_in[kGreetingSize] = {};
    SteadyClock::time_point last_read;

    template <typename Buffers, typename Handler>
    void Write(const Buffers &buffers, Handler &&handler) {
        if (tls)
            asio::async_write(stream, buffers, std::forward<Handler>(handler));
        else
            asio::async_write(stream.next_layer(), buffers, std::forward<Handler>(handler));
    }
    template <typename Buffers, typename Handler>
    void ReadExactly(const Buffers &buffers, Handler &&handler) {
        if (tls)
            asio::async_read(stream, buffers, std::forward<Handler>(handler));
        else
            asio::async_read(stream.next_layer(), buffers, std::forward<Handler>(handler));
    }
    template <typename Handler>
    void ReadSome(Handler &&handler) {
        if (tls)
            stream.async_read_some(asio::buffer(in), std::forward<Handler>(handler));
        else
            stream.next_layer().async_read_some(asio::buffer(in), std::forward<Handler>(handler));
    }
};

}  // namespace

struct TcpTransport::Impl {
    Impl(TcpTransport &self, const NetConfig &net_config, std::unique_ptr<asio::ssl::context> tls_context,
         FrameSink &frame_sink)
        : owner(self),
          config(net_config),
          tls(std::move(tls_context)),
          plain(PlainContext()),
          sink(frame_sink),
          acceptor(io),
          work(asio::make_work_guard(io)) {
        for (const auto &[node, endpoint] : config.stations) {
            auto *peer = new Peer(node);
            peer->dial = endpoint;
            peers[node].store(peer, std::memory_order_release);
        }
    }
    ~Impl() {
        FreeFrames(recycled.exchange(nullptr, std::memory_order_acquire));
        FreeFrames(loop_recycled);
        FreeFrames(loop_bare);
    }

    TcpTransport &owner;
    const NetConfig config;
    std::unique_ptr<asio::ssl::context> tls;
    asio::ssl::context plain;  // unused by plaintext streams, but they need one
    FrameSink &sink;
    asio::io_context io;
    tcp::acceptor acceptor;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread thread;
    std::atomic<bool> stopped{false};
    std::atomic<uint16_t> listen_port{0};
    std::atomic<uint32_t> connections{0};
    std::atomic<uint64_t> bytes_sent{0};
    std::atomic<uint64_t> bytes_received{0};
    // Peers are never freed: a sender may hold the pointer it read.
    std::atomic<Peer *> peers[256] = {};
    std::mutex peers_mutex;  // creation of peers for stations that connect to us

    // Whether the loop polls before it sleeps (Run): a TLS loop, which is
    // woken for every record, only where polls may be long.
    const bool loop_polls = MostSpin().count() != 0 && (tls == nullptr || MayPollLong());
    // Loop thread only.
    std::chrono::nanoseconds loop_spin{0};
    // Written by the loop, read by senders: peers whose bytes wait for the
    // loop (newest first), and whether the loop is awake to see them.
    std::atomic<Peer *> write_requests{nullptr};
    std::atomic<bool> loop_awake{true};
    Clock::time_point poll_started{};
    std::set<std::shared_ptr<Connection>> live;
    uint32_t pending_handshakes = 0;

    // Written frames kept for the loop to decode into: senders push them
    // onto recycled (linked through Frame::next), the loop takes the whole
    // stack at once and sorts it into its own lists. kept counts them all.
    std::atomic<Frame *> recycled{nullptr};
    std::atomic<uint32_t> kept{0};
    // Loop thread only: kept frames with their byte area, and those whose
    // area a reader took.
    Frame *loop_recycled = nullptr;
    Frame *loop_bare = nullptr;

    void Note(const std::string &line) const {
        if (config.log_connections) Log(line);
    }

    asio::ssl::context &Context() { return tls != nullptr ? *tls : plain; }

    // Looks twice: the first load serves known stations without a lock, the second sees a Peer
    // that another thread stored meanwhile, so that one node does not get two. The new Peer has no
    // address and is reachable only while its station is connected. route_ runs under peers_mutex,
    // so it must not call AddPeer.
    Peer *PeerFor(uint32_t node) {
        if (Peer *peer = peers[node].load(std::memory_order_acquire)) return peer;
        std::lock_guard<std::mutex> lock(peers_mutex);
        if (Peer *peer = peers[node].load(std::memory_order_acquire)) return peer;
        auto *peer = new Peer(node);
        peers[node].store(peer, std::memory_order_release);
        if (owner.route_ != nullptr) owner.route_(node, &owner);
        return peer;
    }

    // ---- answers made here --------------------------------------------------
    // The answer with status to the request of kind that source sent to from.
    static std::unique_ptr<Frame> AnswerFrame(uint32_t source, uint32_t from, uint64_t correlation, FrameKind kind,
                                              int32_t status) {
        auto answer = std::make_unique<Frame>();
        answer->kind = kind == FrameKind::DriverQuery ? FrameKind::QueryAnswer : FrameKind::Reply;
        answer->source = from;
        answer->destination = source;
        answer->correlation = correlation;
        answer->status = status;
        return answer;
    }
    void AnswerLocally(uint32_t source, uint32_t from, uint64_t correlation, FrameKind kind, int32_t status) {
        sink.Receive(AnswerFrame(source, from, correlation, kind, status));
    }
    void FailAll(Peer *peer, OutstandingMap &taken) {
        for (const auto &[key, call] : taken)
            AnswerLocally(call.source, peer->node, call.correlation, call.kind, KZ_ERR_UNREACHABLE);
        taken.clear();
    }

    // ---- frames kept for reading ------------------------------------------------
    static void FreeFrames(Frame *frame) {
        while (frame != nullptr) {
            std::unique_ptr<Frame> owned(frame);
            frame = frame->next;
        }
    }
    static Frame *Pop(Frame **list) {
        Frame *frame = *list;
        if (frame != nullptr) *list = frame->next;
        return frame;
    }
    static void Push(Frame **list, Frame *frame) {
        frame->next = *list;
        *list = frame;
    }

    // Any thread: keeps a frame that has been written (its contents are no
    // longer needed), unless enough are kept already or the network stopped.
    void Recycle(std::unique_ptr<Frame> frame) {
        if (frame == nullptr || stopped.load(std::memory_order_acquire)) return;
        if (kept.fetch_add(1, std::memory_order_relaxed) >= kMostKeptFrames) {
            kept.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
        if (frame->bytes.capacity > kMostKeptArea) frame->bytes = Buffer{};
        Frame *top = frame.release();
        Frame *head = recycled.load(std::memory_order_relaxed);
        do {
            top->next = head;
        } while (!recycled.compare_exchange_weak(head, top, std::memory_order_release, std::memory_order_relaxed));
    }

    // Loop thread: what senders kept since the last take, into the loop's lists.
    void TakeRecycled() {
        Frame *frame = recycled.exchange(nullptr, std::memory_order_acquire);
        while (frame != nullptr) {
            Frame *next = frame->next;
            const bool has_area = frame->bytes.data != nullptr && frame->bytes.capacity != 0;
            Push(has_area ? &loop_recycled : &loop_bare, frame);
            frame = next;
        }
    }

    // Loop thread, before each Feed: gives the reader a kept area for the
    // next payload, when it has none.
    void OfferStorage(FrameReader &reader) {
        if (reader.HasStorage()) return;
        if (loop_recycled == nullptr) TakeRecycled();
        Frame *frame = Pop(&loop_recycled);
        if (frame == nullptr) return;
        reader.OfferStorage(std::move(frame->bytes.data), frame->bytes.capacity);
        frame->bytes = Buffer{};
        Push(&loop_bare, frame);
    }

    // Loop thread: the frame the reader has just decoded, in a kept frame
    // when there is one (its area, if it still has one, offered to the
    // reader for the next payload).
    std::unique_ptr<Frame> FrameForDelivery(FrameReader &reader, uint32_t source) {
        if (loop_bare == nullptr && loop_recycled == nullptr) TakeRecycled();
        Frame *kept_frame = Pop(&loop_bare);
        if (kept_frame == nullptr) kept_frame = Pop(&loop_recycled);
        std::unique_ptr<Frame> frame(kept_frame);
        if (frame != nullptr) {
            kept.fetch_sub(1, std::memory_order_relaxed);
            if (frame->bytes.data != nullptr && !reader.HasStorage())
                reader.OfferStorage(std::move(frame->bytes.data), frame->bytes.capacity);
        } else {
            frame = std::make_unique<Frame>();
        }
        const WireHeader &header = reader.Header();
        frame->Reset(FromWire(header.kind), header.destination, reader.Name());
        frame->source = source;
        frame->correlation = header.correlation;
        frame->room = header.room;
        frame->status = header.status;
        frame->bytes.capacity = reader.PayloadCapacity();
        frame->bytes.length = header.PayloadLength();
        frame->bytes.data = reader.TakePayload();
        return frame;
    }

    // ---- sending --------------------------------------------------------------
    // The frame stays the caller's: TcpTransport::Send keeps it for reading
    // once its bytes are queued or written.
    int32_t Send(const std::unique_ptr<Frame> &frame) {
        const uint32_t node = frame->destination;
        Peer *peer = node < 256 ? peers[node].load(std::memory_order_acquire) : nullptr;
        if (peer == nullptr) return KZ_ERR_NOSTATION;
        const bool request = IsRequestKind(frame->kind);
        const uint32_t name_length = static_cast<uint32_t>(strnlen(frame->driver_name, kMaxName));
        const uint32_t payload = frame->bytes.data != nullptr ? frame->bytes.length : 0;
        // Over this network a process speaks only as the station its
        // certificate names.
        if (stopped.load(std::memory_order_acquire) || payload > KZ_NET_MAX_MESSAGE ||
            (request && frame->source != config.node)) {
            if (request)
                AnswerLocally(frame->source, node, frame->correlation, frame->kind,
                              payload > KZ_NET_MAX_MESSAGE ? KZ_ERR_TOOLARGE : KZ_ERR_UNREACHABLE);
            return 0;
        }
        WireHeader header;
        header.kind = ToWire(frame->kind);
        const bool named = frame->kind == FrameKind::Request || frame->kind == FrameKind::DriverQuery;
        header.name_length = named ? static_cast<uint8_t>(name_length) : 0;
        header.body_length = header.name_length + payload;
        header.destination = static_cast<uint8_t>(node);
        header.correlation = frame->correlation;
        header.room = frame->kind == FrameKind::Request ? frame->room : 0;
        header.status = request ? 0 : frame->status;
        const size_t size = kHeaderSize + header.body_length;

        std::unique_lock<SpinLock> lock(peer->mutex);
        if (peer->connection == nullptr && !peer->dial) {
            lock.unlock();
            if (request) AnswerLocally(frame->source, node, frame->correlation, frame->kind, KZ_ERR_UNREACHABLE);
            return 0;
        }
        if (request && peer->connection != nullptr && peer->outstanding.size() >= config.max_unanswered) {
            // A peer that leaves this many requests unanswered (their callers
            // gave up long ago) is dropped: its connection's loss fails them,
            // and the next call dials it afresh.
            asio::post(io, [this, connection = peer->connection] {
                Close(connection, "too many requests left unanswered");
            });
            lock.unlock();
            AnswerLocally(frame->source, node, frame->correlation, frame->kind, KZ_ERR_UNREACHABLE);
            return 0;
        }
        if (peer->queued.size() + size > config.send_queue_limit) {
            // A peer that does not read: the frame is dropped, its caller times out.
            return 0;
        }
        const size_t at = peer->queued.size();
        peer->queued.resize(at + size);
        EncodeFrame(header, frame->driver_name, frame->bytes.data.get(), peer->queued.data() + at);
        if (request)
            AddOutstanding(peer, OutstandingKey(frame->source, frame->correlation),
                           Outstanding{frame->source, frame->correlation, frame->kind});
        peer->used = true;
        if (peer->connection != nullptr) {
            // A sender that is writing takes these bytes along with its own.
            if (peer->sender_writing) return 0;
            // Plaintext with no write in progress and the loop asleep:
            // written from this thread, so that the loop need not be woken.
            // An awake loop writes it along with the others; TLS records are
            // always the loop's.
            if (!peer->write_in_flight && !peer->write_scheduled && !peer->connection->tls &&
                !loop_awake.load(std::memory_order_relaxed))
                return WriteFromSender(peer, lock);
            ScheduleWrite(peer);
        } else if (!peer->connecting) {
            peer->connecting = true;
            asio::post(io, [this, peer] { Dial(peer); });
        }
        return 0;
    }

    // Asks the loop to write the peer's queued bytes. A loop that is awake
    // finds the request on its own; only one that sleeps is woken. Lock held.
    void ScheduleWrite(Peer *peer) {
        if (peer->write_scheduled) return;
        peer->write_scheduled = true;
        Peer *head = write_requests.load(std::memory_order_relaxed);
        do {
            peer->next_write = head;
        } while (!write_requests.compare_exchange_weak(head, peer, std::memory_order_seq_cst,
                                                       std::memory_order_relaxed));
        // Pairs with Run's store before it sleeps: either it sees the request
        // or this sees it asleep.
        if (!loop_awake.load(std::memory_order_seq_cst)) asio::post(io, [this] { RunWriteRequests(); });
    }

    // Loop thread. True when there was one.
    bool RunWriteRequests() {
        Peer *peer = write_requests.exchange(nullptr, std::memory_order_seq_cst);
        if (peer == nullptr) return false;
        while (peer != nullptr) {
            Peer *next = peer->next_write;  // read before the peer may be asked again
            StartWrite(peer, true);
            peer = next;
        }
        return true;
    }

    // Writes the queued bytes, and those that other senders queue meanwhile,
    // from the calling thread: the lock is not held across the system call,
    // so other senders only append and return, and frames queued while one
    // write runs go out together in the next. What the socket does not take
    // at once, and what is still queued after a few rounds (so that no
    // caller is kept writing for the others for long), the loop writes.
    // Lock held on entry and on return.
    int32_t WriteFromSender(Peer *peer, std::unique_lock<SpinLock> &lock) {
        constexpr int kMostRounds = 4;
        const std::shared_ptr<Connection> connection = peer->connection;
        const int fd = connection->stream.next_layer().native_handle();
        peer->sender_writing = true;
        for (int round = 0;; ++round) {
            peer->sending.swap(peer->queued);
            lock.unlock();
            const ssize_t n = ::send(fd, peer->sending.data(), peer->sending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            const size_t written = n > 0 ? static_cast<size_t>(n) : 0;
            if (written != 0) bytes_sent.fetch_add(written, std::memory_order_relaxed);
            lock.lock();
            if (peer->connection != connection) break;  // lost or replaced: its bytes go with it
            if (written < peer->sending.size()) {
                // The rest goes ahead of what was queued meanwhile.
                peer->queued.insert(peer->queued.begin(), peer->sending.begin() + static_cast<ptrdiff_t>(written),
                                    peer->sending.end());
                ScheduleWrite(peer);
                break;
            }
            if (peer->queued.empty()) break;
            if (round + 1 == kMostRounds) {
                ScheduleWrite(peer);
                break;
            }
            peer->sending.clear();
        }
        peer->sending.clear();
        peer->sender_writing = false;
        if (peer->close_waiting) peer->changed.notify_all();  // a Close waits for the socket
        return 0;
    }

    // requested: called for the peer's write request (not at the end of a
    // write), which it thereby takes off the list.
    void StartWrite(Peer *peer, bool requested) {
        std::shared_ptr<Connection> connection;
        {
            std::lock_guard<SpinLock> lock(peer->mutex);
            if (requested) peer->write_scheduled = false;
            // The writing sender hands what it leaves back to the loop.
            if (peer->sender_writing) return;
            connection = peer->connection;
            if (connection != nullptr && !connection->writing.empty()) return;  // its end comes back here
            if (connection == nullptr || peer->queued.empty()) {
                peer->write_in_flight = false;
                return;
            }
            connection->writing.swap(peer->queued);
            peer->write_in_flight = true;
        }
        connection->Write(asio::buffer(connection->writing),
                          [this, connection, peer](asio::error_code error, size_t written) {
                              if (error) return Close(connection, "write failed: " + error.message());
                              bytes_sent.fetch_add(written, std::memory_order_relaxed);
                              connection->writing.clear();
                              StartWrite(peer, false);
                          });
    }

    int32_t Connect(uint32_t destination) {
        Peer *peer = destination < 256 ? peers[destination].load(std::memory_order_acquire) : nullptr;
        if (peer == nullptr) return KZ_ERR_NOSTATION;
        if (stopped.load(std::memory_order_acquire)) return KZ_ERR_UNREACHABLE;
        std::unique_lock<SpinLock> lock(peer->mutex);
        peer->used = true;
        if (peer->connection != nullptr) return 0;
        if (!peer->dial) return KZ_ERR_UNREACHABLE;
        if (!peer->connecting) {
            peer->connecting = true;
            asio::post(io, [this, peer] { Dial(peer); });
        }
        const auto limit = milliseconds(config.connect_timeout_ms + config.handshake_timeout_ms + 500);
        peer->changed.wait_for(lock, limit, [peer] { return !peer->connecting; });
        return peer->connection != nullptr ? 0 : KZ_ERR_UNREACHABLE;
    }

    // ---- connection set-up (loop thread) --------------------------------------
    void Dial(Peer *peer) {
        if (stopped.load(std::memory_order_acquire)) return DialFailed(peer, "network stopped");
        auto connection = std::make_shared<Connection>(io, Context(), tls != nullptr);
        connection->dialed = peer;
        connection->where = peer->dial->Text();
        live.insert(connection);
        auto resolver = std::make_shared<tcp::resolver>(io);
        // One timer covers name resolution and TCP connect together. Handshake sets it anew for
        // the next stage, which cancels this wait with an error that the handler ignores.
        connection->timer.expires_after(milliseconds(config.connect_timeout_ms));
        connection->timer.async_wait([this, connection, resolver](asio::error_code error) {
            if (!error) {
                resolver->cancel();
                Close(connection, "connect time-out");
            }
        });
        resolver->async_resolve(
            peer->dial->host, std::to_string(peer->dial->port),
            [this, connection, resolver](asio::error_code error, tcp::resolver::results_type results) {
                if (connection->closed) return;
                if (error) return Close(connection, "cannot resolve: " + error.message());
                asio::async_connect(connection->stream.lowest_layer(), results,
                                    [this, connection](asio::error_code e, const tcp::endpoint &) {
                                        if (connection->closed) return;
                                        if (e) return Close(connection, e.message());
                                        Handshake(connection, asio::ssl::stream_base::client);
                                    });
            });
    }

    void DialFailed(Peer *peer, const std::string &reason) {
        OutstandingMap taken;
        bool log = false;
        {
            std::lock_guard<SpinLock> lock(peer->mutex);
            peer->connecting = false;
            taken.swap(peer->outstanding);
            peer->queued.clear();
            log = !peer->failure_logged;
            peer->failure_logged = true;
            peer->changed.notify_all();
        }
        if (log) Note("station " + std::to_string(peer->node) + " at " + peer->dial->Text() + " not reachable: " + reason);
        FailAll(peer, taken);
        ScheduleRetry(peer);
    }

    void ScheduleRetry(Peer *peer) {
        if (stopped.load(std::memory_order_acquire) || !peer->dial) return;
        {
            std::lock_guard<SpinLock> lock(peer->mutex);
            if (!peer->used) return;
        }
        peer->backoff_ms = peer->backoff_ms == 0 ? kFirstBackoffMs : std::min(peer->backoff_ms * 2, config.reconnect_max_ms);
        if (peer->retry == nullptr) peer->retry = std::make_unique<asio::steady_timer>(io);
        peer->retry->expires_after(milliseconds(peer->backoff_ms));
        peer->retry->async_wait([this, peer](asio::error_code error) {
            if (error || stopped.load(std::memory_order_acquire)) return;
            {
                std::lock_guard<SpinLock> lock(peer->mutex);
                if (peer->connection != nullptr || peer->connecting) return;
                peer->connecting = true;
            }
            Dial(peer);
        });
    }

    void Accept() {
        auto connection = std::make_shared<Connection>(io, Context(), tls != nullptr);
        acceptor.async_accept(connection->stream.lowest_layer(), [this, connection](asio::error_code error) {
            if (error) {
                if (error == asio::error::operation_aborted || stopped.load()) return;
                return Accept();
            }
            asio::error_code ignored;
            const auto remote = connection->stream.lowest_layer().remote_endpoint(ignored);
            connection->where = remote.address().to_string() + ":" + std::to_string(remote.port());
            connection->inbound = true;
            // Checked before the connection enters live or the count, so a refused one is closed
            // directly rather than through Close, which would decrement a count it had not raised.
            if (pending_handshakes >= config.pending_handshakes) {
                Note("refused connection from " + connection->where + ": too many pending handshakes");
                connection->stream.lowest_layer().close(ignored);
                return Accept();
            }
            live.insert(connection);
            ++pending_handshakes;
            connection->timer.expires_after(milliseconds(config.handshake_timeout_ms));
            connection->timer.async_wait([this, connection](asio::error_code e) {
                if (!e && connection->peer == nullptr) Close(connection, "handshake time-out");
            });
            Handshake(connection, asio::ssl::stream_base::server);
            Accept();
        });
    }

    // Common to both directions. An inbound connection already has its handshake timer from
    // Accept; an outbound one trades its connect timer for one here. The timer runs on through the
    // greeting until Attach cancels it, so a peer that falls silent at either step is dropped.
    void Handshake(const std::shared_ptr<Connection> &connection, asio::ssl::stream_base::handshake_type side) {
        asio::error_code ignored;
        connection->stream.lowest_layer().set_option(tcp::no_delay(true), ignored);
        if (!connection->inbound) {
            connection->timer.expires_after(milliseconds(config.handshake_timeout_ms));
            connection->timer.async_wait([this, connection](asio::error_code e) {
                if (!e && connection->peer == nullptr) Close(connection, "handshake time-out");
            });
        }
        if (!connection->tls) return Greet(connection);
        connection->stream.async_handshake(side, [this, connection](asio::error_code error) {
            if (connection->closed) return;
            if (error) return Close(connection, "TLS handshake failed: " + error.message());
            Greet(connection);
        });
    }

    // Both ends send first and read afterwards, so neither waits for the other to begin. The two
    // buffers live in the connection because the operations go on after this method has returned.
    void Greet(const std::shared_ptr<Connection> &connection) {
        EncodeGreeting({kVersion, static_cast<uint8_t>(config.node)}, connection->greeting_out);
        connection->Write(asio::buffer(connection->greeting_out), [this, connection](asio::error_code error, size_t) {
            if (connection->closed) return;
            if (error) return Close(connection, "greeting not sent: " + error.message());
            connection->ReadExactly(asio::buffer(connection->greeting_in),
                                    [this, connection](asio::error_code e, size_t) {
                                        if (connection->closed) return;
                                        if (e) return Close(connection, "no greeting: " + e.message());
                                        CheckPeer(connection);
                                    });
        });
    }

    // Collects what is known about the other end and leaves the verdict to DecidePeer. Node 0
    // stands for no node: no expected station on an inbound connection, no certificate on a
    // plaintext one, and, in the decision, a refusal.
    void CheckPeer(const std::shared_ptr<Connection> &connection) {
        PeerFacts facts;
        facts.own_node = config.node;
        facts.expected_node = connection->dialed != nullptr ? connection->dialed->node : 0;
        facts.authenticated = connection->tls;
        facts.certificate_node = connection->tls ? VerifiedPeerNode(connection->stream.native_handle()) : 0;
        facts.greeting_error = DecodeGreeting(connection->greeting_in, &facts.greeting);
        const PeerDecision decision = DecidePeer(facts);
        if (decision.node == 0) return Close(connection, decision.refusal);
        Attach(connection, PeerFor(decision.node));
    }

    void Attach(const std::shared_ptr<Connection> &connection, Peer *peer) {
        connection->timer.cancel();
        if (connection->inbound) --pending_handshakes;
        connection->peer = peer;
        std::shared_ptr<Connection> replaced;
        {
            std::lock_guard<SpinLock> lock(peer->mutex);
            replaced = std::move(peer->connection);
            peer->connection = connection;
            peer->connecting = false;
            peer->failure_logged = false;
            if (connection->inbound) peer->used = true;
            if (!peer->queued.empty()) ScheduleWrite(peer);
            peer->changed.notify_all();
        }
        peer->backoff_ms = 0;
        if (replaced == nullptr) connections.fetch_add(1, std::memory_order_relaxed);
        Note(std::string(connection->inbound ? "station " : "connected to station ") + std::to_string(peer->node) +
            (connection->inbound ? " connected from " : " at ") + connection->where +
            (connection->tls ? " (TLS 1.3, authenticated)" : " (plaintext loopback)"));
        if (replaced != nullptr) Close(replaced, "replaced by a new connection");
        Read(connection);
    }

    // ---- frames in (loop thread) -------------------------------------------------
    void Read(const std::shared_ptr<Connection> &connection) {
        connection->ReadSome([this, connection](asio::error_code error, size_t length) {
            if (connection->closed) return;
            if (error) {
                return Close(connection, error == asio::error::eof || error == asio::ssl::error::stream_truncated
                                         ? "closed by the peer"
                                         : error.message());
            }
            connection->last_read = SteadyClock::now();
            bytes_received.fetch_add(length, std::memory_order_relaxed);
            const uint8_t *data = connection->in.data();
            size_t size = length;
            while (size != 0) {
                OfferStorage(connection->reader);
                const auto result = connection->reader.Feed(&data, &size);
                if (result == FrameReader::Result::Error)
                    return Close(connection, FrameErrorText(connection->reader.Error()));
                if (result == FrameReader::Result::Frame && !Deliver(connection)) return;
            }
            if (connection->reader.InsideFrame()) ArmReadTimeout(connection);
            Read(connection);
        });
    }

    // Each read that ends inside a frame sets the timer anew, so the limit is on silence, not on
    // the whole frame: at 5000 ms a large frame may take a minute if bytes keep coming.
    void ArmReadTimeout(const std::shared_ptr<Connection> &connection) {
        connection->timer.expires_after(milliseconds(config.read_timeout_ms));
        connection->timer.async_wait([this, connection](asio::error_code error) {
            if (error || connection->closed || !connection->reader.InsideFrame()) return;
            // An expiry queued before a later read re-armed the timer still arrives without an
            // error; last_read shows that data came since, and the wait starts over.
            if (SteadyClock::now() - connection->last_read >= milliseconds(config.read_timeout_ms))
                return Close(connection, "read time-out inside a frame");
            ArmReadTimeout(connection);
        });
    }

    // False when the frame closed the connection.
    bool Deliver(const std::shared_ptr<Connection> &connection) {
        Peer *peer = connection->peer;
        // The source is the authenticated peer, whatever the frame says.
        std::unique_ptr<Frame> frame = FrameForDelivery(connection->reader, peer->node);

        if (!IsRequestKind(frame->kind)) {
            bool known = false;
            {
                std::lock_guard<SpinLock> lock(peer->mutex);
                auto it = peer->outstanding.find(OutstandingKey(frame->destination, frame->correlation));
                known = it != peer->outstanding.end() && it->second.source == frame->destination &&
                        it->second.correlation == frame->correlation &&
                        (it->second.kind == FrameKind::DriverQuery) == (frame->kind == FrameKind::QueryAnswer);
                if (known) RemoveOutstanding(peer, it);
            }
            if (!known) {
                Close(connection, "answer to no pending call");
                return false;
            }
            sink.Receive(std::move(frame));
            return true;
        }
        // A request to a node nobody here has, or whose station went away
        // after the frame was read, is answered as in one process; the sink
        // drops the frame, so what the answer needs is kept first.
        const uint32_t asked = frame->destination;
        const uint64_t correlation = frame->correlation;
        const FrameKind kind = frame->kind;
        if (sink.Receive(std::move(frame)) != 0)
            Send(AnswerFrame(peer->node, asked, correlation, kind, KZ_ERR_NOSTATION));
        return true;
    }

    // ---- closing (loop thread) -----------------------------------------------------
    void Close(const std::shared_ptr<Connection> &connection, const std::string &reason) {
        if (connection->closed) return;
        connection->closed = true;
        connection->timer.cancel();
        live.erase(connection);
        Peer *peer = connection->peer;
        asio::error_code ignored;
        if (peer == nullptr) {
            connection->stream.lowest_layer().close(ignored);
            if (connection->inbound) {
                --pending_handshakes;
                Note("refused connection from " + connection->where + ": " + reason);
            } else if (connection->dialed != nullptr) {
                DialFailed(connection->dialed, reason);
            }
            return;
        }
        OutstandingMap taken;
        bool current = false;
        {
            std::unique_lock<SpinLock> lock(peer->mutex);
            if (peer->connection == connection) {
                current = true;
                peer->connection = nullptr;
                peer->write_in_flight = false;
                taken.swap(peer->outstanding);
                peer->queued.clear();
                peer->changed.notify_all();
            }
            // A sender writing outside the lock may still use the socket (this
            // one, or the one that replaced it): its write never blocks, and
            // it stops once it sees the connection gone.
            peer->close_waiting = true;
            peer->changed.wait(lock, [peer] { return !peer->sender_writing; });
            peer->close_waiting = false;
        }
        // Closed only once no sender can write to it from its own thread.
        connection->stream.lowest_layer().close(ignored);
        if (!current) return;  // replaced: the new connection carries on
        connections.fetch_sub(1, std::memory_order_relaxed);
        Note("station " + std::to_string(peer->node) + " disconnected: " + reason);
        FailAll(peer, taken);
        ScheduleRetry(peer);
    }

    // ---- the loop's thread ---------------------------------------------------------
    // The loop, after it has handled something, polls for more for a while
    // before it sleeps in the kernel: the answer to a frame just passed on
    // comes within microseconds, and a sleeping thread takes tens of them to
    // wake. With TLS the loop writes every frame, so a loop that sleeps is
    // woken for the request's write and again for the reply's on both sides
    // of each call; measured, a polling loop made a TLS call take less than
    // half as long and 8 calls in flight a third more, given more than two
    // processors (with two, the calls' own threads and two polling loops,
    // one per process, meet on them: calls were faster at times but their
    // p99 doubled, so there a TLS loop sleeps at once). The poll adapts as a
    // waiter's does (AdaptiveSpin): it doubles after a poll that found work,
    // halves after one that ran out, and an idle loop sleeps without
    // polling at all; with one usable processor it does not poll. The
    // longest poll covers a round trip in which the other side's threads
    // sleep, so that the two sides do not settle into both sleeping.
    void Run() {
        for (;;) {
            if (PollForWork()) continue;
            if (io.stopped()) return;
            loop_awake.store(false, std::memory_order_seq_cst);
            if (RunWriteRequests()) {
                loop_awake.store(true, std::memory_order_relaxed);
                continue;
            }
            const size_t ran = io.run_one();
            loop_awake.store(true, std::memory_order_relaxed);
            if (ran == 0) return;  // stopped
            // Work that came within the longest poll after all: poll that
            // long next time.
            if (Clock::now() - poll_started <= kLoopMostSpin) loop_spin = kLoopMostSpin;
        }
    }

    // Runs a ready handler, or polls for one for this loop's poll time; true
    // when one ran.
    bool PollForWork() {
        if (RunWriteRequests() || io.poll() != 0) return true;
        if (!loop_polls || io.stopped()) return false;
        if (loop_spin.count() == 0) loop_spin = kLoopMostSpin;
        poll_started = Clock::now();
        const Clock::time_point until = poll_started + loop_spin;
        do {
            if (RunWriteRequests() || io.poll() != 0) {
                loop_spin = std::min<std::chrono::nanoseconds>(loop_spin * 2, kLoopMostSpin);
                return true;
            }
            if (io.stopped()) return false;
        } while (Clock::now() < until);
        loop_spin = std::max<std::chrono::nanoseconds>(loop_spin / 2, kLeastSpin);
        return false;
    }

    // Runs on the loop thread. With stopped set, neither a dial nor a retry begins, so when the
    // handlers aborted here have run and the work guard is gone, run() returns and Stop can join.
    void StopAll() {
        asio::error_code ignored;
        acceptor.close(ignored);
        // A copy, because Close erases from live while this loop walks it.
        const auto all = live;
        for (const auto &connection : all) Close(connection, "network stopped");
        for (auto &slot : peers) {
            Peer *peer = slot.load(std::memory_order_acquire);
            if (peer != nullptr && peer->retry != nullptr) peer->retry->cancel();
        }
        work.reset();
    }
};

TcpTransport::TcpTransport(const NetConfig &config, std::unique_ptr<asio::ssl::context> tls, FrameSink &sink)
    : impl_(std::make_unique<Impl>(*this, config, std::move(tls), sink)) {}

TcpTransport::~TcpTransport() { Stop(); }

bool TcpTransport::Start(std::string *error) {
    Impl &impl = *impl_;
    if (impl.config.listen) {
        asio::error_code code;
        tcp::resolver resolver(impl.io);
        const auto results = resolver.resolve(impl.config.listen->host,
                                              std::to_string(impl.config.listen->port),
                                              tcp::resolver::passive, code);
        if (code || results.empty()) {
            *error = "cannot listen on " + impl.config.listen->Text() + ": " + code.message();
            return false;
        }
        const tcp::endpoint endpoint = results.begin()->endpoint();
        impl.acceptor.open(endpoint.protocol(), code);
        if (!code) impl.acceptor.set_option(tcp::acceptor::reuse_address(true), code);
        if (!code) impl.acceptor.bind(endpoint, code);
        if (!code) impl.acceptor.listen(asio::socket_base::max_listen_connections, code);
        if (code) {
            *error = "cannot listen on " + impl.config.listen->Text() + ": " + code.message();
            return false;
        }
        impl.listen_port = impl.acceptor.local_endpoint(code).port();
        impl.Accept();
    }
    for (const auto &[node, endpoint] : impl.config.stations)
        if (route_ != nullptr) route_(node, this);
    impl.thread = std::thread([&impl] { impl.Run(); });
    return true;
}

// stopped is set before StopAll is posted, so senders are refused while the loop winds down. A
// second call returns at once, without waiting for the first. This must not run on the loop
// thread, which cannot join itself; the destructor calls it, so the same holds for destroying the
// transport.
void TcpTransport::Stop() {
    Impl &impl = *impl_;
    if (impl.stopped.exchange(true)) return;
    asio::post(impl.io, [&impl] { impl.StopAll(); });
    if (impl.thread.joinable()) impl.thread.join();
}

uint16_t TcpTransport::ListenPort() const { return impl_->listen_port.load(); }
uint32_t TcpTransport::Connections() const { return impl_->connections.load(); }
// Adds a station to dial after construction. Like PeerFor it holds peers_mutex, so two creators of
// one node cannot collide; a node already present keeps its address, and the new one is ignored.
// No route is announced here, unlike in Start and PeerFor.
void TcpTransport::AddPeer(uint32_t node, const Endpoint &endpoint) {
    if (node == 0 || node > 255) return;
    std::lock_guard<std::mutex> lock(impl_->peers_mutex);
    if (impl_->peers[node].load(std::memory_order_acquire) != nullptr) return;
    auto *peer = new Peer(node);
    peer->dial = endpoint;
    impl_->peers[node].store(peer, std::memory_order_release);
}

void TcpTransport::Bytes(uint64_t *sent, uint64_t *received) const {
    *sent = impl_->bytes_sent.load(std::memory_order_relaxed);
    *received = impl_->bytes_received.load(std::memory_order_relaxed);
}

int32_t TcpTransport::Send(std::unique_ptr<Frame> frame) {
    const int32_t status = impl_->Send(frame);
    impl_->Recycle(std::move(frame));
    return status;
}

int32_t TcpTransport::Connect(uint32_t source, uint32_t destination) {
    (void)source;
    return impl_->Connect(destination);
}

}  // namespace kezo::net
