// The APDU round trip that a PC/SC client sees: SCardTransmit (libpcsclite)
// -> pcscd -> vpcd -> the PC/SC port -> the T=0 reader and the card engine
// -> event to the application's callback over the in-process network ->
// SW12Put back -> the card -> the port -> vpcd -> pcscd -> the client.
// The baseline, measured in the same run with the same client, is a
// trivial card on vpcd's other reader that answers 90 00 at once. Reported:
// median and p99 of both and their ratios, with every thread of this
// process (and of pcscd when this run started it) on one CPU, and unpinned.
// A last run measures the same command through the virtual terminal alone,
// to tell the port's share from the chain's.
//
// pcscd and vpcd's ports are one per machine: the benchmark takes the same
// machine-wide turn as the PC/SC tests, and starts (and stops) a pcscd of
// its own when none runs, with the tests' reader entry that keeps vpcd's
// ports out of the kernel's range for sockets' own ports.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winscard.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/header_event.h"
#include "common/thread_pinning.h"
#include "kezo/harness.h"
#include "vorn/vorn.h"
#include "vornapf/vornapf.h"
#include "vornapf/vornapf_pcsc.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kStation = 5;
constexpr uint16_t kUsualPort = 35963;  // "Virtual PCD 00 00" of the system's pcscd; 00 01 is one up
const char kEmulatorReader[] = "Virtual PCD 00 00";
const char kTrivialReader[] = "Virtual PCD 00 01";
constexpr int kRounds = 2000;

double Percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    const size_t at = std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())));
    std::nth_element(samples.begin(), samples.begin() + static_cast<long>(at), samples.end());
    return samples[at];
}

// ---- the machine-wide turn and pcscd ---------------------------------------------

int TakeTurn() {
    const std::string path = (std::filesystem::temp_directory_path() / "vorn-pcscd.lock").string();
    const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) flock(fd, LOCK_EX);
    return fd;
}

bool ReadersListed() {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
    char names[1024];
    DWORD length = sizeof names;
    const bool listed = SCardListReaders(context, nullptr, names, &length) == SCARD_S_SUCCESS;
    SCardReleaseContext(context);
    return listed;
}

bool PcscdRuns() { return std::system("pidof pcscd >/dev/null 2>&1") == 0; }

// Writes a reader entry into folder and returns vpcd's first port in it,
// or 0. The script runs without a shell, so the folder's name is passed on
// as it is.
uint16_t WriteReaderEntry(const std::string &folder) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char python[] = "python3";
    std::string script = VORN_VPCD_READER_SCRIPT;
    std::string where = folder;
    char *argv[] = {python, script.data(), where.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, python, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char text[16] = {};
    const ssize_t got = spawned == 0 ? read(out[0], text, sizeof text - 1) : -1;
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        got <= 0)
        return 0;
    const unsigned long port = std::strtoul(text, nullptr, 10);
    return port > 0 && port < 65535 ? static_cast<uint16_t>(port) : 0;
}

pid_t StartPcscd(const std::string &readers) {
    pid_t pid = 0;
    char name[] = "pcscd";
    char foreground[] = "--foreground";
    char config[] = "-c";
    std::string folder = readers;
    char *argv[] = {name, foreground, config, folder.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid, name, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

// ---- the trivial card: 90 00 at once -------------------------------------------

class TrivialCard {
public:
    void Start(uint16_t port) {
        port_ = port;
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_.store(true);
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }

private:
    bool ReadAll(uint8_t *buffer, size_t count) {
        for (size_t done = 0; done < count;) {
            const ssize_t n = recv(fd_, buffer + done, count - done, 0);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    void Run() {
        while (!stop_.load()) {
            fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port_);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
                close(fd_);
                fd_ = -1;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            const int one = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            static const uint8_t kAtr[] = {0x00, 0x04, 0x3B, 0x02, 0x14, 0x50};
            static const uint8_t kOk[] = {0x00, 0x02, 0x90, 0x00};
            uint8_t frame[4096];
            for (;;) {
                uint8_t prefix[2];
                if (!ReadAll(prefix, 2)) break;
                setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
                const size_t size = (size_t{prefix[0]} << 8) | prefix[1];
                if (size > sizeof frame || !ReadAll(frame, size)) break;
                if (size == 1 && frame[0] == 4) send(fd_, kAtr, sizeof kAtr, MSG_NOSIGNAL);
                if (size > 1) send(fd_, kOk, sizeof kOk, MSG_NOSIGNAL);
            }
            close(fd_);
            fd_ = -1;
        }
    }
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int fd_ = -1;
    uint16_t port_ = 0;
};

// ---- the emulated card: the application answers 90 00 from its callback -------

DrvRecord *g_handle = nullptr;

int32_t Answer(DrvRecord *, const uint8_t *data, uint32_t length, void *) {
    if (!bench::IsCommandHeader(data, length)) return 0;
    return vorn_SW12Put(g_handle, 0x9000);
}

void Quiet(void *, const char *, uint32_t) {}

// ---- pinning -------------------------------------------------------------------

// Puts every thread of a process on cpu (or back on all of them).
void PinProcess(pid_t pid, const cpu_set_t &set) {
    for (pid_t tid : bench::ThreadIds(pid)) bench::PinThreadTo(tid, set);
}

struct Chain {
    int turn = -1;
    pid_t pcscd = 0;
    std::string readers;  // the reader entry of our pcscd, if we started it
    KzStation *station = nullptr;
    VornPcscPort *port = nullptr;
    TrivialCard trivial;
    bool ready = false;

    bool Setup() {
        turn = TakeTurn();
        uint16_t vpcd_port = kUsualPort;
        if (!PcscdRuns()) {
            std::string folder = (std::filesystem::temp_directory_path() / "vorn-bench-readers-XXXXXX").string();
            if (mkdtemp(folder.data()) == nullptr) return false;
            readers = folder;
            vpcd_port = WriteReaderEntry(readers);
            if (vpcd_port == 0) return false;
            pcscd = StartPcscd(readers);
            for (int i = 0; i < 100 && !ReadersListed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kzh_TraceCapture(Quiet, nullptr, 1);
        station = kzh_StationCreate(kStation);
        if (station == nullptr || vornapf_Register() != 0 || usercfg_Start(0) != 0 ||
            vorn_AppStart(nullptr, kStation) != 0 || vorn_New(&g_handle, Answer, nullptr, kStation) != 0 ||
            vterm_PcscOpen(kStation, "127.0.0.1", vpcd_port, &port) != 0) {
            return false;
        }
        trivial.Start(static_cast<uint16_t>(vpcd_port + 1));  // vpcd's second reader
        ready = true;
        return true;
    }
    void Teardown() {
        trivial.Stop();
        vterm_PcscClose(port);
        if (g_handle != nullptr) vorn_Del(g_handle);
        vorn_AppEnd(nullptr, kStation);
        usercfg_End(0);
        vornapf_Unregister();
        if (station != nullptr) kzh_StationDestroy(station);
        kzh_TraceCapture(nullptr, nullptr, 0);
        if (pcscd != 0) {
            kill(pcscd, SIGTERM);
            waitpid(pcscd, nullptr, 0);
        }
        if (!readers.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(readers, ignored);
        }
        if (turn >= 0) close(turn);
    }
};

// Set up once for both runs, torn down by main before the process exits
// (and before the framework's own statics go).
Chain *g_chain = nullptr;

Chain &TheChain() {
    if (g_chain == nullptr) {
        g_chain = new Chain;
        g_chain->Setup();
    }
    return *g_chain;
}

bool Connect(SCARDCONTEXT context, const char *reader, SCARDHANDLE *card) {
    DWORD protocol = 0;
    for (int i = 0; i < 100; ++i) {
        if (SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, card, &protocol) ==
            SCARD_S_SUCCESS) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

double TransmitMicros(SCARDHANDLE card, bool *ok) {
    static const uint8_t kCommand[] = {0x00, 0x10, 0x00, 0x00};
    uint8_t response[258];
    DWORD length = sizeof response;
    const auto start = Clock::now();
    const LONG result = SCardTransmit(card, SCARD_PCI_T0, kCommand, sizeof kCommand, nullptr, response, &length);
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    *ok = result == SCARD_S_SUCCESS && length == 2 && response[0] == 0x90 && response[1] == 0x00;
    return micros;
}

void BM_PcscApduRoundTrip(benchmark::State &state) {
    const bool pinned = state.range(0) != 0;
    Chain &chain = TheChain();
    if (!chain.ready) {
        state.SkipWithError("the PC/SC chain could not be set up (pcscd, vpcd, the emulator)");
        return;
    }
    SCARDCONTEXT context = 0;
    SCARDHANDLE emulated = 0;
    SCARDHANDLE trivial = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS ||
        !Connect(context, kEmulatorReader, &emulated) || !Connect(context, kTrivialReader, &trivial)) {
        state.SkipWithError("no card in the vpcd readers");
        return;
    }
    cpu_set_t all;
    sched_getaffinity(0, sizeof all, &all);
    if (pinned) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        PinProcess(getpid(), one);
        if (chain.pcscd != 0) PinProcess(chain.pcscd, one);
    }
    state.counters["pcscd_pinned"] = pinned && chain.pcscd != 0 ? 1 : 0;
    std::vector<double> card_us;
    std::vector<double> base_us;
    uint32_t failures = 0;
    bool ok = false;
    for (int i = 0; i < 200; ++i) {  // warm-up
        TransmitMicros(emulated, &ok);
        TransmitMicros(trivial, &ok);
    }
    for (auto _ : state) {
        // Interleaved, so that both see the same machine.
        card_us.push_back(TransmitMicros(emulated, &ok));
        failures += ok ? 0 : 1;
        base_us.push_back(TransmitMicros(trivial, &ok));
        failures += ok ? 0 : 1;
    }
    if (pinned) {
        PinProcess(getpid(), all);
        if (chain.pcscd != 0) PinProcess(chain.pcscd, all);
    }
    SCardDisconnect(emulated, SCARD_LEAVE_CARD);
    SCardDisconnect(trivial, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);

    const double card_median = Percentile(card_us, 0.5);
    const double base_median = Percentile(base_us, 0.5);
    const double card_p99 = Percentile(card_us, 0.99);
    const double base_p99 = Percentile(base_us, 0.99);
    state.counters["emulator_median_us"] = card_median;
    state.counters["trivial_median_us"] = base_median;
    state.counters["emulator_p99_us"] = card_p99;
    state.counters["trivial_p99_us"] = base_p99;
    state.counters["ratio_median"] = base_median > 0 ? card_median / base_median : 0;
    state.counters["ratio_p99"] = base_p99 > 0 ? card_p99 / base_p99 : 0;
    state.counters["failures"] = failures;
}
BENCHMARK(BM_PcscApduRoundTrip)->ArgName("pinned")->Arg(0)->Arg(1)->UseRealTime()
    ->Unit(benchmark::kMicrosecond)->Iterations(kRounds);

// The same command and the same application without the PC/SC stack: the
// virtual terminal's APDU level on the card, in this process. What the
// PC/SC round trip costs beyond this and beyond the trivial card is the
// port's own share. Runs last: it takes the card out of the reader.
// The argument is a pause between commands, as the PC/SC stack leaves one
// (its own round trip): with it, the chain's threads have stopped spinning
// and gone to sleep by the time the next command comes.
void BM_VirtualTerminalApduRoundTrip(benchmark::State &state) {
    const auto gap = std::chrono::microseconds(state.range(0));
    Chain &chain = TheChain();
    if (!chain.ready) {
        state.SkipWithError("the chain could not be set up");
        return;
    }
    if (chain.port != nullptr) {
        vterm_PcscClose(chain.port);
        chain.port = nullptr;
    }
    VornTerminal *terminal = nullptr;
    uint8_t atr[VORNAPF_ATR_MAX];
    uint32_t atr_length = sizeof atr;
    if (vterm_Open(kStation, &terminal) != 0 ||
        vterm_Reset(terminal, VORNAPF_RESET_COLD, atr, &atr_length) != 0) {
        state.SkipWithError("no virtual terminal on the card");
        return;
    }
    static const uint8_t kCommand[] = {0x00, 0x10, 0x00, 0x00};
    std::vector<double> samples;
    uint32_t failures = 0;
    for (auto _ : state) {
        if (gap.count() != 0) {
            const auto until = Clock::now() + gap;
            while (Clock::now() < until) {
            }
        }
        uint8_t response[258];
        uint32_t length = sizeof response;
        const auto start = Clock::now();
        const int32_t status = vterm_TransmitApdu(terminal, kCommand, sizeof kCommand, response, &length);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (status != 0 || length != 2) ++failures;
    }
    vterm_Close(terminal);
    state.counters["chain_median_us"] = Percentile(samples, 0.5);
    state.counters["chain_p99_us"] = Percentile(samples, 0.99);
    state.counters["failures"] = failures;
}
BENCHMARK(BM_VirtualTerminalApduRoundTrip)->ArgName("gap_us")->Arg(0)->Arg(100)->UseRealTime()
    ->Unit(benchmark::kMicrosecond)->Iterations(kRounds);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (g_chain != nullptr) {
        g_chain->Teardown();
        delete g_chain;
    }
    benchmark::Shutdown();
    return 0;
}
