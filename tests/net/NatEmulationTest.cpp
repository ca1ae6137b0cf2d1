// NAT classification against real address translation: a client namespace
// behind a router namespace whose nftables rules play each kind of NAT, and
// coturn in a server namespace with two addresses.
#include "NetTestUtil.h"
#include "TestSupport.h"
#include "stun/Stun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

using namespace brevanto;

namespace
{

// The first octet sits in the top byte: 0xC6 is 198, 0x33 is 51, 0x64 is 100 and the last byte is
// the host number.
const uint32_t kServerIp = 0xC6336402;    // 198.51.100.2
const uint32_t kServerAltIp = 0xC6336403; // 198.51.100.3

struct NatCase
{
    const char* name;
    // nftables ruleset of the router; empty means plain routing.
    const char* rules;
    bool routeBack; // the server knows the client's private network
    NatType expected;
};

// Lets the test framework print a case by name; otherwise it would dump the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const NatCase& c)
{
    return os << c.name;
}

// Rule sets of the router: a NAT chain and a filter chain.
#define NAT_TABLE(pre, post)                                                                       \
    "table ip nat {\n"                                                                             \
    "  chain prerouting {\n"                                                                       \
    "    type nat hook prerouting priority -100;\n" pre "  }\n"                                    \
    "  chain postrouting {\n"                                                                      \
    "    type nat hook postrouting priority 100;\n" post "  }\n"                                   \
    "}\n"
// The argument must be a string literal, because it is joined to its neighbours by literal
// concatenation. The policy is accept, so whatever the rules do not drop is forwarded.
#define FILTER_TABLE(rules)                                                                        \
    "table ip filter {\n"                                                                          \
    "  chain forwarding {\n"                                                                       \
    "    type filter hook forward priority 0; policy accept;\n" rules "  }\n"                      \
    "}\n"

const NatCase kCases[] = {
    {"open", "", true, StunTypeOpen},
    // No translation, but only answers to what went out come in.
    {"symmetric_firewall",
     FILTER_TABLE("    iifname \"n1\" ct state established,related accept\n"
                  "    iifname \"n1\" drop\n"),
     true, StunTypeSymFirewall},
    // Everything arriving outside goes to the client (ports are preserved).
    {"full_cone",
     NAT_TABLE("    iifname \"n1\" udp dport 16384-32768 dnat to 10.1.0.2\n",
               "    oifname \"n1\" masquerade\n"),
     false, StunTypeConeNat},
    // From the server's address any port may answer.
    {"restricted",
     NAT_TABLE("    iifname \"n1\" ip saddr 198.51.100.2 udp dport 16384-32768 dnat to 10.1.0.2\n",
               "    oifname \"n1\" masquerade\n"),
     false, StunTypeRestrictedNat},
    // Connection tracking alone: only the exact address and port answer.
    {"port_restricted", NAT_TABLE("", "    oifname \"n1\" masquerade\n"), false,
     StunTypePortRestrictedNat},
    // A new random port for every destination.
    {"symmetric", NAT_TABLE("", "    oifname \"n1\" masquerade random,fully-random\n"), false,
     StunTypeSymNat},
    {"blocked", FILTER_TABLE("    meta l4proto udp drop\n"), true, StunTypeBlocked},
};

// True only if the command ran and exited with 0. Its output is thrown away, so the caller has to
// supply its own reason for a failure.
bool sh(const std::string& cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Three named network namespaces: client, router and server.
class NatLab
{
public:
    // Failures are recorded in mWhy and leave ready() false instead of failing the test, so a
    // machine without the needed rights or tools skips the case.
    explicit NatLab(const NatCase& c)
    {
        // The process id keeps the names of test processes running at the same time apart.
        const std::string id = std::to_string(getpid());
        mCli = "brnat-c" + id;
        mNat = "brnat-r" + id;
        mSrv = "brnat-s" + id;
        if (!sh("ip netns add " + mCli) || !sh("ip netns add " + mNat) ||
            !sh("ip netns add " + mSrv))
        {
            mWhy = "cannot create network namespaces (ip netns add)";
            return;
        }
        mMade = true;
        const std::string c0 = "ip netns exec " + mCli + " ";
        const std::string r0 = "ip netns exec " + mNat + " ";
        const std::string s0 = "ip netns exec " + mSrv + " ";
        // Stops at the first command that fails. Each link gets its address and is brought up
        // before a route uses it, since the kernel refuses a gateway it cannot reach. The inner sh
        // makes the redirect happen inside the router's namespace; otherwise the outer shell would
        // switch on forwarding in its own.
        bool ok = sh(r0 + "ip link add n0 type veth peer name c0 netns " + mCli) &&
                  sh(r0 + "ip link add n1 type veth peer name s0 netns " + mSrv) &&
                  sh(c0 + "ip link set lo up") && sh(r0 + "ip link set lo up") &&
                  sh(s0 + "ip link set lo up") && sh(c0 + "ip addr add 10.1.0.2/24 dev c0") &&
                  sh(c0 + "ip link set c0 up") && sh(c0 + "ip route add default via 10.1.0.1") &&
                  sh(r0 + "ip addr add 10.1.0.1/24 dev n0") && sh(r0 + "ip link set n0 up") &&
                  sh(r0 + "ip addr add 198.51.100.1/24 dev n1") && sh(r0 + "ip link set n1 up") &&
                  sh(r0 + "sh -c 'echo 1 > /proc/sys/net/ipv4/ip_forward'") &&
                  sh(s0 + "ip addr add 198.51.100.2/24 dev s0") &&
                  sh(s0 + "ip addr add 198.51.100.3/24 dev s0") && sh(s0 + "ip link set s0 up");
        if (ok && c.routeBack)
            ok = sh(s0 + "ip route add 10.1.0.0/24 via 198.51.100.1");
        // A first character of zero means an empty ruleset, as in "open", and then nft is not run
        // at all.
        if (ok && c.rules[0])
        {
            mDir.write("rules.nft", c.rules);
            ok = sh(r0 + "nft -f " + mDir.file("rules.nft"));
        }
        if (!ok)
        {
            mWhy = "cannot set up the namespaces' links and rules";
            return;
        }
        // The server command is appended to "ip netns exec", so coturn runs inside the server
        // namespace and can bind both of its addresses.
        std::vector<std::string> argv = {"ip", "netns", "exec", mSrv};
        std::vector<std::string> server =
            nettest::stunOnlyServerArgs("198.51.100.2", "198.51.100.3", 3478, mDir);
        argv.insert(argv.end(), server.begin(), server.end());
        mServer.reset(new testsupport::ChildProcess(argv));
        // Classifying before the server listens would look like blocked UDP, so the lab becomes
        // ready only after this output, with up to 15 seconds allowed.
        if (!mServer->waitForOutput("Total General servers", 15000))
        {
            mWhy = "coturn did not start: " + mServer->output();
            return;
        }
        mReady = true;
    }
    ~NatLab()
    {
        // Released before the namespaces go, because a process still running in one would keep it
        // alive after its name is deleted.
        mServer.reset();
        // Named namespaces outlive the process that made them, so they have to be deleted
        // explicitly.
        if (mMade)
        {
            sh("ip netns del " + mCli);
            sh("ip netns del " + mNat);
            sh("ip netns del " + mSrv);
        }
    }
    bool ready() const { return mReady; }
    const std::string& why() const { return mWhy; }

    // Classifies from the client namespace; the NAT type, or -1.
    int classify(long long* ms, bool* preservePort)
    {
        int pipefd[2];
        if (pipe(pipefd) != 0)
            return -1;
        // setns() moves the calling thread for good. Doing it in a child leaves the test process
        // in its own namespace for the next case.
        pid_t pid = fork();
        if (pid == 0)
        {
            close(pipefd[0]);
            int fd = open(("/run/netns/" + mCli).c_str(), O_RDONLY);
            // Exits without writing, which the parent sees as an empty read and turns into -1.
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
                _exit(1);
            StunAddress4 server = {3478, kServerIp};
            bool preserve = false;
            bool hairpin = false;
            auto start = std::chrono::steady_clock::now();
            // Type, milliseconds and the port flag travel as three ints. That is small enough for
            // the pipe to take in one piece, so a single read gets them all.
            int result[3];
            result[0] = Stun::stunNatType(server, false, &preserve, &hairpin, 0, nullptr);
            result[1] = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
            result[2] = preserve;
            (void)!write(pipefd[1], result, sizeof(result));
            // _exit() skips the exit handlers and stdio buffers inherited from the parent, which
            // would otherwise run or be printed twice.
            _exit(0);
        }
        // The parent must drop its own write end before reading. Otherwise a child that dies
        // without writing would never produce end of file and the read would hang.
        close(pipefd[1]);
        int result[3] = {-1, 0, 0};
        ssize_t n = read(pipefd[0], result, sizeof(result));
        close(pipefd[0]);
        int status = 0;
        // Reaps the child so that no zombie is left behind; the exit status is not needed, as the
        // size of the read already tells success.
        waitpid(pid, &status, 0);
        // On this path *ms and *preservePort keep the values the caller gave them.
        if (n != sizeof(result))
            return -1;
        *ms = result[1];
        *preservePort = result[2] != 0;
        return result[0];
    }

private:
    std::string mCli, mNat, mSrv;
    // Declared before the server handle, so the directory with the server's files is destroyed
    // after it.
    testsupport::TempDir mDir;
    std::unique_ptr<testsupport::ChildProcess> mServer;
    bool mMade = false;
    bool mReady = false;
    std::string mWhy;
};

class NatEmulation : public ::testing::TestWithParam<NatCase>
{
};

} // namespace

TEST_P(NatEmulation, ClassifiesTheTranslation)
{
    const NatCase& c = GetParam();
    NatLab lab(c);
    // An unusable lab says nothing about the classifier, so the case is skipped with the recorded
    // reason.
    if (!lab.ready())
        GTEST_SKIP() << lab.why();
    long long ms = 0;
    bool preserve = false;
    int type = lab.classify(&ms, &preserve);
    EXPECT_EQ(type, c.expected) << c.name;
    std::printf("%s: classified as %d in %lld ms (ports %s)\n", c.name, type, ms,
                preserve ? "preserved" : "changed");
    // At most 7 cycles of 200 ms, counted again after the first answer.
    EXPECT_LT(ms, 3500);
}

// The case name becomes part of the test name, which may hold only letters, digits and underscores
// and must be unique.
INSTANTIATE_TEST_SUITE_P(Types, NatEmulation, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NatCase>& info)
                         { return std::string(info.param.name); });
