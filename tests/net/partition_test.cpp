// A partition between the PC's station and a `vorn station` in a network
// namespace this test makes (and removes): nftables in the namespace drops
// the station's traffic, calls fail within the time-out, and the link heals
// when the rule goes. Needs root (namespaces, nftables); skipped without.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <fstream>
#include <thread>
#include <sys/wait.h>

#include "kezo/test_network.h"
#include "remote_fixture.h"

namespace vorn::testing {
namespace {

// Shell commands build a network namespace joined to this one by a veth pair; a station runs
// inside it and this process calls it across the pair. The same lookup is made three ways: with
// the link up, with a drop rule in place, and again after the rule is flushed, retried until it
// succeeds. The namespace must be ready before the station starts, and it is declared first so
// that it is destroyed last. Shell returns a command's exit status, or -1 if it did not exit
// normally.
int Shell(const std::string &command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A namespace with one end of a veth pair; the other end stays here. Both
// go with the namespace.
class Namespace {
public:
    Namespace() : name_("vornpart" + std::to_string(::getpid())) {
        // Picks one of 64 blocks of four addresses, as a /30 needs. For process 1234, 1234 % 64 is
        // 18 and the block starts at 72, so this end gets .73 and the far end .74. The last block
        // starts at 252 and uses .253 and .254.
        const unsigned net = static_cast<unsigned>(::getpid()) % 64 * 4;
        here_ = "10.213.0." + std::to_string(net + 1);
        there_ = "10.213.0." + std::to_string(net + 2);
        // Linux limits interface names to 15 characters, so only the last five digits of the
        // process id are used.
        const std::string a = "vpa" + std::to_string(::getpid() % 100000);
        const std::string b = "vpb" + std::to_string(::getpid() % 100000);
        // The chain stops at the first command that fails. The order matters: the namespace must
        // exist before the pair can put an end in it, and the table before its chain.
        ready_ = Shell("ip netns add " + name_) == 0 &&
                 Shell("ip link add " + a + " type veth peer name " + b + " netns " + name_) == 0 &&
                 Shell("ip addr add " + here_ + "/30 dev " + a) == 0 && Shell("ip link set " + a + " up") == 0 &&
                 Shell(Exec() + "ip addr add " + there_ + "/30 dev " + b) == 0 &&
                 Shell(Exec() + "ip link set " + b + " up") == 0 && Shell(Exec() + "ip link set lo up") == 0 &&
                 Shell(Exec() + "nft add table inet vornpart") == 0 &&
                 Shell(Exec() + "nft add chain inet vornpart input '{ type filter hook input priority 0; policy accept; }'") == 0;
    }
    // Also runs when the set-up stopped half-way, and the result is ignored because there may be
    // nothing to delete.
    ~Namespace() { Shell("ip netns del " + name_); }
    bool Ready() const { return ready_; }
    std::string Exec() const { return "ip netns exec " + name_ + " "; }
    const std::string &Name() const { return name_; }
    const std::string &There() const { return there_; }
    // Packets from this end are dropped without an answer, so a caller sees silence and no reset,
    // and must run into its time-out. Flushing removes the rule but keeps the chain, whose policy
    // accepts.
    bool Cut(bool cut) const {
        return Shell(Exec() + (cut ? "nft add rule inet vornpart input ip saddr " + here_ + " drop"
                                   : std::string("nft flush chain inet vornpart input"))) == 0;
    }

private:
    std::string name_;
    std::string here_;
    std::string there_;
    bool ready_ = false;
};

using Partition = RemoteNetworkTest;

TEST_F(Partition, CallsFailWithinTheTimeOutAndTheLinkHeals) {
    if (::geteuid() != 0 || Shell("command -v nft") != 0 || Shell("command -v ip") != 0)
        GTEST_SKIP() << "needs root, ip and nft";
    Namespace ns;
    if (!ns.Ready()) GTEST_SKIP() << "network namespaces cannot be made here";
    StationProcess station;
    const std::string folder = StationFolder(5);
    // Listen on the namespace's address rather than loopback.
    const auto files = creds_.Files(5);
    // Port 0 lets the system choose a free port, which station.Port() gives later. The temporary
    // stream closes at the end of the statement, so the file is complete before the station
    // starts.
    std::ofstream(folder + "/KEZO.INI") << "[Network]\nNode=5\nListen=" << ns.There() << ":0\nAuthority="
                                        << files.authority << "\nCertificate=" << files.certificate
                                        << "\nKey=" << files.key << "\n";
    ASSERT_TRUE(station.Start(folder, {"station", "--apps", VORNAPF_APP_FOLDER}, {"ip", "netns", "exec", ns.Name()}))
        << station.Log();
    const auto files1 = creds_.Files(1);
    kzh_ProfileSet("Network:Node", "1");
    kzh_ProfileSet("Network:Authority", files1.authority.c_str());
    kzh_ProfileSet("Network:Certificate", files1.certificate.c_str());
    kzh_ProfileSet("Network:Key", files1.key.c_str());
    kzh_ProfileSet("Network:Station05", (ns.There() + ":" + std::to_string(station.Port())).c_str());
    kzh_ProfileSet("Network:ReconnectMax", "200");
    ASSERT_EQ(kzh_NetworkStart(), 0) << kzh_NetworkError();

    auto *cls = kezo_test::NewClass(kezo_test::kNetTransport);
    std::snprintf(cls->ClassName, sizeof cls->ClassName, "VTERM");
    ASSERT_EQ(cls_Register(cls, 0, 0), 0);
    // Releases the driver it finds and returns only the status, so it can be called repeatedly
    // without keeping references.
    auto find = [] {
        DrvRecord *driver = nullptr;
        const int32_t status = drv_Find(":Network:Station05:VTERM:T", 0, &driver, 0);
        if (driver != nullptr) kezo_test::Release(driver);
        return status;
    };
    // The link must work first, or the failure after the cut would prove nothing.
    EXPECT_EQ(find(), 0);
    kzh_SetNetTimeout(500);
    ASSERT_TRUE(ns.Cut(true));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(find(), KZ_ERR_UNREACHABLE);
    // A loose upper bound: it shows that the call ends, not how exactly it keeps to the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_TRUE(ns.Cut(false));
    kzh_SetNetTimeout(3000);
    int32_t status = KZ_ERR_UNREACHABLE;
    // The link need not be back at once, so up to 20 lookups are made with 200 ms between them,
    // about 4 s of waiting besides the calls themselves.
    for (int i = 0; i < 20 && status != 0; ++i) {
        status = find();
        if (status != 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(status, 0) << station.Log();
    cls_Unregister(cls, 0);
    kezo_test::Release(cls);
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(), 0) << station.Log();
}

}  // namespace
}  // namespace vorn::testing
