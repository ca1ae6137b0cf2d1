/*
 * Tests the DNS-SD presence of SIP users: the address header peers exchange, the map of peers near
 * by, and registration, browsing and resolving against a real daemon. The first tests need no
 * daemon, as they call the parser or feed browse replies straight into the callback. The last two
 * run in a forked child with its own network and mounts, where a private D-Bus and avahi-daemon
 * can be started without touching the host. There each failed check returns its own code, which
 * comes back as the child's exit status.
 */
#include "Rendezvous.h"
#include "NetTestUtil.h"
#include "TestSupport.h"
#include "resip/rutil/Log.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using brevanto::Rendezvous;

namespace brevanto
{
// Feeds a reply to the browse callback as the DNS-SD library would, with the Rendezvous object as
// its context pointer, so a test controls flags, error and name without a daemon.
class RendezvousTestAccess
{
public:
    static void browseReply(Rendezvous& r, DNSServiceFlags flags, DNSServiceErrorType error,
                            const char* name)
    {
        Rendezvous::serviceBrowseReplyCallBack(nullptr, flags, 0, error, name, "_sip._udp.",
                                               "local.", &r);
    }
};
} // namespace brevanto

using brevanto::RendezvousTestAccess;

namespace
{

// Holds copies of the texts, since the callback's pointers need not outlive the call. hasUser
// keeps a null user apart from an empty one, which would look the same in the string.
struct PeerEvent
{
    int event;
    std::string domain;
    std::string instance;
    int account;
    bool hasUser;
    std::string user;
};

// Events can arrive on the Rendezvous thread while the test reads them, so both sides take the
// mutex, and events() returns a copy that can be walked without the lock.
class RecordingSink : public brevanto::NetEventSink
{
public:
    int fireNetworkEvent(int, const char*) override { return 0; }
    void fireRendezvousEvent(const char*, int event, const char* domain, const char*,
                             const char* instanceName, int accountIndex, const char* user,
                             const char*) override
    {
        std::lock_guard<std::mutex> g(mMutex);
        mEvents.push_back(PeerEvent{event, domain ? domain : "", instanceName ? instanceName : "",
                                    accountIndex, user != nullptr, user ? user : ""});
    }
    std::vector<PeerEvent> events()
    {
        std::lock_guard<std::mutex> g(mMutex);
        return mEvents;
    }
    // Searches the whole record on each round, so an event that came before the call counts as
    // well, and a match is not removed. The lock is held just while the list is copied, which lets
    // new events in between the polls.
    bool waitFor(int event, const std::string& instance, int ms)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline)
        {
            for (const PeerEvent& e : events())
                if (e.event == event && e.instance == instance)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    std::mutex mMutex;
    std::vector<PeerEvent> mEvents;
};

// Returns whether the resolve failed, and separately stores whether the peer is in the near-by
// map. The two are independent: a known peer is near even when no daemon can resolve it.
bool nearBy(const char* user, const char* domain, bool* result)
{
    char addr[32];
    unsigned short port = 0;
    char err[256];
    bool near = false;
    bool failed = Rendezvous::serviceResolve(user, domain, &near, addr, sizeof(addr), &port, err);
    *result = near;
    return failed;
}

} // namespace

TEST(RendezvousHeader, WriteAndRead)
{
    char out[64];
    char err[256];
    EXPECT_FALSE(
        Rendezvous::getRendezvousSipHeader(out, sizeof(out), "192.168.1.20", 64064, 5004, err));
    EXPECT_STREQ(out, "a1 192.168.1.20 n1 64064 r0 5004");
    // 32 characters need 33 bytes with the terminator, so the call below with a size of 32 must
    // fail.
    EXPECT_EQ(std::strlen(out), 32u);
    EXPECT_TRUE(Rendezvous::getRendezvousSipHeader(out, 32, "192.168.1.20", 64064, 5004, err));
    EXPECT_STREQ(err, "buffer size too small!");
    EXPECT_TRUE(Rendezvous::getRendezvousSipHeader(out, 0, "192.168.1.20", 64064, 5004, err));

    struct Case
    {
        const char* header;
        bool failed;
        const char* error;
        const char* address;
        unsigned sip;
        unsigned rtp;
    };
    // The error column is empty for good headers, so the parser has to clear the buffer on success
    // too. A port that is not a number gives 0 and no failure, while 99999 is refused because it
    // is above 65535.
    const Case cases[] = {
        {"a1 192.168.1.20 n1 64064 r0 5004", false, "", "192.168.1.20", 64064, 5004},
        {"a1 10.0.0.7 n1 5060 r0 7078 trailing", false, "", "10.0.0.7", 5060, 7078},
        {"a1 10.0.0.7 n1 x r0 7078", false, "", "10.0.0.7", 0, 7078},
        {"a1 10.0.0.7 r0 7078", true, "invalid redezvous header. n1 field not found", "", 0, 0},
        {"n1 5060 r0 7078", true, "invalid redezvous header. a1 field not found", "", 0, 0},
        {"a1 10.0.0.7 n1 5060", true, "invalid redezvous header. r0 field not found", "", 0, 0},
        // Where media goes is the peer's to say only as an IPv4 address.
        {"a1 evil.example n1 5060 r0 7078", true,
         "invalid redezvous header. a1 field is not an IPv4 address", "", 0, 0},
        {"a1 n1 5060 r0 7078", true, "invalid redezvous header. a1 field is not an IPv4 address",
         "", 0, 0},
        {"a1 10.0.0.7 n1 99999 r0 7078", true, "invalid redezvous header. port out of range", "", 0,
         0},
    };
    for (const Case& c : cases)
    {
        // These start values show what the parser wrote: a refused header must leave the address
        // as it was, and the 1 must become 0 in the case with the port x.
        std::string address = "unchanged";
        unsigned sip = 1;
        unsigned rtp = 1;
        EXPECT_EQ(Rendezvous::parseRendezvousHeader(c.header, address, sip, rtp, err), c.failed)
            << c.header;
        EXPECT_STREQ(err, c.error) << c.header;
        if (!c.failed)
        {
            EXPECT_EQ(address, c.address) << c.header;
            EXPECT_EQ(sip, c.sip) << c.header;
            EXPECT_EQ(rtp, c.rtp) << c.header;
        }
        else
        {
            EXPECT_EQ(address, "unchanged") << c.header;
        }
    }
}

TEST(RendezvousPeers, BrowseRepliesKeepTheNearByMap)
{
    // Keeps Avahi's Bonjour compatibility layer from printing its warning; it is set before the
    // first Rendezvous object is made.
    setenv("AVAHI_COMPAT_NOWARN", "1", 1);
    RecordingSink sink;
    // The index 1 given here is the account number expected in the events.
    Rendezvous r(1, &sink);
    bool near = true;

    // The names cover a full address, one without a domain, one with a port that must not end up
    // in the domain, and one that is no SIP address. The last still raises an event, but with a
    // null user. The reply with an error code must leave no trace, hence four events from five
    // replies.
    RendezvousTestAccess::browseReply(r, kDNSServiceFlagsAdd, 0, "sip:bob@example.com");
    RendezvousTestAccess::browseReply(r, kDNSServiceFlagsAdd, 0, "sip:carol");
    RendezvousTestAccess::browseReply(r, kDNSServiceFlagsAdd, 0, "sip:dave@example.com:5070");
    RendezvousTestAccess::browseReply(r, kDNSServiceFlagsAdd, 0, "office printer");
    RendezvousTestAccess::browseReply(r, kDNSServiceFlagsAdd, kDNSServiceErr_Unknown,
                                      "sip:mallory@example.com");
    auto events = sink.events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].event, 0);
    EXPECT_EQ(events[0].user, "bob");
    EXPECT_EQ(events[0].domain, "example.com");
    EXPECT_EQ(events[0].account, 1);
    EXPECT_EQ(events[1].user, "carol");
    EXPECT_EQ(events[1].domain, "");
    EXPECT_EQ(events[2].domain, "example.com");
    EXPECT_FALSE(events[3].hasUser);

    // Near by (the resolve itself has no daemon to ask here).
    nearBy("bob", "example.com", &near);
    EXPECT_TRUE(near);
    nearBy("carol", "", &near);
    EXPECT_TRUE(near);
    nearBy("dave", "example.com", &near);
    EXPECT_TRUE(near);
    // An unknown peer is no failure: the call returns false and near becomes false, so callers
    // have to look at both.
    EXPECT_FALSE(nearBy("mallory", "example.com", &near));
    EXPECT_FALSE(near);

    // Flags without the Add bit mean that the service went away. The sink gets event 1 instead of
    // 0, and the peer leaves the map.
    RendezvousTestAccess::browseReply(r, 0, 0, "sip:bob@example.com");
    EXPECT_EQ(sink.events().back().event, 1);
    EXPECT_FALSE(nearBy("bob", "example.com", &near));
    EXPECT_FALSE(near);
}

TEST(RendezvousPeers, SetParamsLimits)
{
    Rendezvous r(0, nullptr);
    char err[256];
    // A DNS label holds at most 63 bytes. With 61 characters, the "sip:" prefix alone brings the
    // name to 65, before any domain. The second argument is published as an instance of its own,
    // so it is held to the limit as well.
    std::string longUser(61, 'u');
    EXPECT_TRUE(r.setParams(longUser.c_str(), "", "example.com", "10.0.0.1", 5060, "1", err));
    EXPECT_STREQ(err, "service name too large!");
    EXPECT_TRUE(r.setParams("alice", longUser.c_str(), "example.com", "10.0.0.1", 5060, "1", err));
    EXPECT_STREQ(err, "service name too large!");
    EXPECT_FALSE(r.setParams("alice", "1001", "ex.com", "10.0.0.1", 5060, "1", err));
}

namespace
{

// Used instead of the gtest macros, whose failures would stay in the forked child. It returns from
// the enclosing function, so the code ends up as the exit status; it must not be 0, which means
// success, and distinct codes show which check failed.
#define CHECK(cond, code)                                                                          \
    do                                                                                             \
    {                                                                                              \
        if (!(cond))                                                                               \
        {                                                                                          \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__);                 \
            return code;                                                                           \
        }                                                                                          \
    } while (0)

// In the private namespaces: an empty /run (no system bus) and our hosts.
int privateRun(const testsupport::TempDir& dir)
{
    // Hides the host's /run, and with it the system bus socket, behind an empty file system. This
    // needs the private mount namespace, or the host would lose its own /run.
    CHECK(mount("tmpfs", "/run", "tmpfs", 0, "mode=755") == 0, 90);
    mkdir("/run/dbus", 0755);
    mkdir("/run/avahi-daemon", 0755);
    dir.write("hosts", "127.0.0.1 localhost\n10.77.0.1 brtest.local brtest\n");
    // Binds the test's file over /etc/hosts and leaves the real one unchanged. The name and
    // address match the host name in avahi.conf and the address of brv0 in betweenTwoProcesses.
    CHECK(mount(dir.file("hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0, 91);
    setenv("AVAHI_COMPAT_NOWARN", "1", 1);
    resip::Log::initialize(resip::Log::Cerr, 4, "TEST");
    return 0;
}

// Runs without a bus or a daemon, so the registration cannot succeed. The thread has to end
// without a shutdown call, and the object must accept parameters again afterwards.
int withoutDaemon()
{
    testsupport::TempDir dir;
    int rc = privateRun(dir);
    if (rc)
        return rc;
    Rendezvous r(0, nullptr);
    char err[256];
    CHECK(!r.setParams("alice", "1001", "example.com", "10.77.0.1", 5060, "1", err), 1);
    r.run();
    // The registration fails and the thread ends by itself.
    for (int i = 0; i < 150 && r.isRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CHECK(!r.isRunning(), 2);
    r.join();
    // Not initialised: parameters can be given again.
    CHECK(!r.setParams("alice", "1001", "example.com", "10.77.0.1", 5060, "1", err), 3);
    return 0;
}

// The other user on the network, in a process of its own. It stays registered while the parent
// holds the write end of the pipe; closing that end makes the read return, and the ordered
// shutdown that follows withdraws its services.
int peerProcess(int stopFd)
{
    RecordingSink sink;
    Rendezvous peer(0, &sink);
    char err[256];
    if (peer.setParams("bob", "2002", "example.com", "10.77.0.1", 5070, "1", err))
        return 1;
    peer.run();
    char c;
    (void)!read(stopFd, &c, 1);
    peer.shutdown();
    peer.join();
    return 0;
}

// Sets up a network, a bus and a daemon, then follows one peer from its appearance to its
// departure. Codes 10 to 14 stand for the setup, 20 to 36 for the behaviour under test, and 90 and
// 91 come from privateRun.
int betweenTwoProcesses()
{
    testsupport::TempDir dir;
    int rc = privateRun(dir);
    if (rc)
        return rc;
    // A new network namespace has just a loopback device, and that is down. The veth pair gives
    // avahi a working interface; both ends have to be up before either has a carrier.
    CHECK(std::system("ip link set lo up && ip link add brv0 type veth peer name brv1 && "
                      "ip addr add 10.77.0.1/24 dev brv0 && ip addr add 10.77.0.2/24 dev brv1 && "
                      "ip link set brv0 up && ip link set brv1 up") == 0,
          10);
    dir.write("bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>system</type>"
              "<listen>unix:path=/run/dbus/system_bus_socket</listen><auth>EXTERNAL</auth>"
              "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
              "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy>"
              "</busconfig>\n");
    // The daemon is tied to brv0, and its host and domain name form brtest.local, the name in the
    // private hosts file.
    dir.write("avahi.conf", "[server]\nhost-name=brtest\ndomain-name=local\nuse-ipv4=yes\n"
                            "use-ipv6=no\nallow-interfaces=brv0\nenable-dbus=yes\n"
                            "ratelimit-interval-usec=1000000\nratelimit-burst=1000\n"
                            "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
    testsupport::ChildProcess bus(
        {"dbus-daemon", "--config-file=" + dir.file("bus.conf"), "--nofork", "--nopidfile"});
    struct stat st;
    // The daemon is started after the bus socket exists, since it connects to the bus at startup.
    // The wait is at most 250 times 20 ms, about 5 seconds.
    for (int i = 0; i < 250 && stat("/run/dbus/system_bus_socket", &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CHECK(stat("/run/dbus/system_bus_socket", &st) == 0, 11);
    testsupport::ChildProcess avahi({"avahi-daemon", "-f", dir.file("avahi.conf"), "--no-drop-root",
                                     "--no-chroot", "--no-rlimits"});
    if (!avahi.waitForOutput("Server startup complete", 15000))
    {
        std::fprintf(stderr, "%s\n", avahi.output().c_str());
        return 12;
    }

    int stop[2];
    CHECK(pipe(stop) == 0, 13);
    // The fork comes before this process creates its own Rendezvous object, because a fork copies
    // just the calling thread and a running one would be missing in the child.
    pid_t peer = fork();
    CHECK(peer >= 0, 14);
    if (peer == 0)
    {
        // The child must close its copy of the write end, or its read would never see end of file.
        // Leaving through _exit skips the destructors of the copied dir, bus and avahi objects,
        // which belong to the parent.
        close(stop[1]);
        _exit(peerProcess(stop[0]));
    }
    close(stop[0]);

    RecordingSink sink;
    Rendezvous me(0, &sink);
    char err[256];
    CHECK(!me.setParams("alice", "1001", "example.com", "10.77.0.1", 5060, "1", err), 20);
    me.run();
    if (!sink.waitFor(0, "sip:bob@example.com", 15000))
    {
        for (const PeerEvent& e : sink.events())
            std::fprintf(stderr, "event %d %s\n", e.event, e.instance.c_str());
        std::fprintf(stderr, "%s\n", avahi.output().c_str());
        return 21;
    }
    // The peer publishes its second name as a separate instance. The check after this one expects
    // our own registration too, as browsing does not leave out local services.
    CHECK(sink.waitFor(0, "sip:2002@example.com", 5000), 22);
    CHECK(sink.waitFor(0, "sip:alice@example.com", 5000), 23);

    char addr[32] = {0};
    unsigned short port = 0;
    bool near = false;
    CHECK(!Rendezvous::serviceResolve("bob", "example.com", &near, addr, sizeof(addr), &port, err),
          24);
    // 5070 is the peer's port; ours is 5060, so a mix-up of the two registrations would show here.
    CHECK(near && std::string(addr) == "10.77.0.1" && port == 5070, 25);
    CHECK(!Rendezvous::serviceResolve("2002", "example.com", &near, addr, sizeof(addr), &port, err),
          26);
    CHECK(port == 5070, 27);
    CHECK(Rendezvous::serviceResolve("bob", "example.com", &near, addr, 4, &port, err), 28);
    CHECK(std::string(err) == "ipaddr size too small to fit results!", 29);

    // Registered: parameters are refused until the flag is reset.
    CHECK(me.setParams("alice", "1001", "example.com", "10.77.0.1", 5060, "1", err), 30);
    CHECK(std::string(err) == "already initialized!", 31);

    // The peer leaves: its instances are withdrawn.
    close(stop[1]);
    int status = 0;
    // Waiting for the peer's exit makes sure its shutdown and join are done, and the status shows
    // that it had registered without an error. The removal event is still waited for, since it
    // reaches us through the daemon.
    waitpid(peer, &status, 0);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0, 32);
    CHECK(sink.waitFor(1, "sip:bob@example.com", 15000), 33);
    // As for a peer never seen, resolving one that has left is no failure, but near turns false.
    CHECK(!Rendezvous::serviceResolve("bob", "example.com", &near, addr, sizeof(addr), &port, err),
          34);
    CHECK(!near, 35);

    // The order matters: shutdown asks the thread to end, join waits for it, and then the flag is
    // reset so that setParams is accepted again.
    me.shutdown();
    me.join();
    me.resetShutdownFlag();
    CHECK(!me.setParams("alice", "1001", "example.com", "10.77.0.1", 5060, "1", err), 36);
    return 0;
}

} // namespace

TEST(RendezvousDnsSd, WithoutADaemonTheThreadEnds)
{
    NETTEST_EXPECT_ISOLATED(runInNewNamespaces, withoutDaemon);
}

TEST(RendezvousDnsSd, RegisterBrowseResolveBetweenTwoProcesses)
{
    NETTEST_EXPECT_ISOLATED(runInNewNamespaces, betweenTwoProcesses);
}

// The D-Bus library under the DNS-SD client takes its connection locks in
// an order ThreadSanitizer reports; that order is the library's own.
extern "C" const char* __tsan_default_suppressions()
{
    // The ThreadSanitizer runtime looks this function up by its C name; the entry silences
    // deadlock reports that involve libdbus and leaves data race reports on.
    return "deadlock:libdbus-1.so\n";
}
