/*
 * Turns server texts into IPv4 socket addresses, using c-ares for names while the calling thread
 * waits. The single-text overload splits its input at ";" and hands the pieces to the vector
 * overload, which converts dotted addresses at once and starts a query for each name. A select
 * loop then drives the channel, and the callback stores answers in one record per name; these are
 * appended to the result after the channel is destroyed. Channel and records are local to the
 * call.
 */
#include "BrevantoDNS.h"

#include "TransportUtils.h"
#include "resip/rutil/Log.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>

#include <cstdlib>
#include <cstring>
#include <list>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::DNS

namespace brevanto
{

namespace
{
// Collects the answers for one name. The port travels along because a host lookup returns
// addresses only.
struct PendingLookup
{
    unsigned short port; // network byte order
    std::vector<BrevantoDNS::ipv4_addr> addresses;
};

BrevantoDNS::ipv4_addr makeAddr(in_addr_t address, unsigned short portNetOrder)
{
    BrevantoDNS::ipv4_addr a;
    std::memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = portNetOrder;
    a.sin_addr.s_addr = address;
    return a;
}
} // namespace

// Runs inside c-ares calls on the resolving thread, so the record needs no lock. On failure host
// may be null, hence the checks before anything is read.
void dns_call_back(void* arg, int status, int /*timeouts*/, hostent* host)
{
    if (status != ARES_SUCCESS || !host || host->h_addrtype != AF_INET)
        return;
    PendingLookup* lookup = static_cast<PendingLookup*>(arg);
    for (char** p = host->h_addr_list; p && *p; ++p)
    {
        in_addr_t a;
        // Copied bytewise because the address list holds plain char pointers with no promised
        // alignment; the bytes are already in network order.
        std::memcpy(&a, *p, sizeof(a));
        lookup->addresses.push_back(makeAddr(a, lookup->port));
    }
}

// Tests the characters only, not the form: "1.2.3" and even "..." pass, and inet_addr decides
// later. Empty text gives false.
bool BrevantoDNS::isIpAddress(const std::string& text)
{
    DebugLog(<< "isIpAddress(): [called]");
    bool dotted = !text.empty();
    for (char c : text)
    {
        if (!(c == '.' || (c >= '0' && c <= '9')))
        {
            dotted = false;
            break;
        }
    }
    DebugLog(<< "isIpAddress(): [returning] " << (dotted ? 1 : 0));
    return dotted;
}

std::string BrevantoDNS::addr2str(ipv4_addr address)
{
    char buf[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &address.sin_addr, buf, sizeof(buf));
    return buf;
}

std::vector<BrevantoDNS::ipv4_addr> BrevantoDNS::HostToIP(const std::vector<std::string>& hosts,
                                                          unsigned short defaultPort)
{
    DebugLog(<< "HostToIP(): [called]");
    std::vector<ipv4_addr> result;
    static bool aresReady = (ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS);
    (void)aresReady;
    ares_channel channel;
    if (ares_init(&channel) != ARES_SUCCESS)
    {
        ErrLog(<< "HostToIP(): ares_init failed");
        return result;
    }
    // A list keeps its elements in place as it grows; c-ares holds a pointer to each record until
    // its callback has run.
    std::list<PendingLookup> pending;
    for (const std::string& text : hosts)
    {
        std::string host = text;
        unsigned short port = defaultPort;
        // Splits at the first colon: "host:5070" gives "host" and 5070, while "host:" gives port 0
        // rather than the default.
        std::string::size_type colon = text.find(':');
        if (colon != std::string::npos)
        {
            host = text.substr(0, colon);
            port = static_cast<unsigned short>(std::strtol(text.c_str() + colon + 1, nullptr, 10));
        }
        if (isIpAddress(host))
        {
            // The classic dotted forms (1.2.3 is 1.2.0.3). A text the
            // conversion rejects would read as 255.255.255.255: drop it.
            in_addr_t address = inet_addr(host.c_str());
            if (address == INADDR_NONE && host != "255.255.255.255")
            {
                WarningLog(<< "HostToIP(): not a valid address: " << host);
                continue;
            }
            result.push_back(makeAddr(address, htons(port)));
            continue;
        }
        if (host.empty())
            continue;
        pending.push_back(PendingLookup{htons(port), {}});
        // The callback may run before this call returns, so the record is added first.
        ares_gethostbyname(channel, host.c_str(), AF_INET, dns_call_back, &pending.back());
    }
    for (;;)
    {
        char errBuf[256] = {0};
        fd_set readSet, writeSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        int nfds = ares_fds(channel, &readSet, &writeSet);
        // No descriptors to watch means no query is outstanding, which ends the wait.
        if (nfds == 0)
            break;
        timeval cap = {5, 0};
        timeval tv;
        // Waits until the next query timer is due, but 5 seconds at most.
        timeval* tvp = ares_timeout(channel, &cap, &tv);
        if (TransportUtils::Select(nfds, &readSet, &writeSet, nullptr, tvp, errBuf) == -1)
        {
            ErrLog(<< "HostToIP(): " << errBuf);
            break;
        }
        // Also needed when no socket is ready, since this call handles expired timers, with their
        // retries and failures.
        ares_process(channel, &readSet, &writeSet);
    }
    // Queries still open after a failed select get their callback here with an error status, so
    // pending must outlive the channel.
    ares_destroy(channel);
    for (PendingLookup& lookup : pending)
        result.insert(result.end(), lookup.addresses.begin(), lookup.addresses.end());
    StackLog(<< "HostToIP(): "
             << "result vector size: " << result.size());
    return result;
}

std::vector<BrevantoDNS::ipv4_addr> BrevantoDNS::HostToIP(std::string hosts,
                                                          unsigned short defaultPort)
{
    // One leading separator is skipped; every other piece, empty or not, is
    // an entry (empty ones resolve to nothing).
    std::vector<std::string> entries;
    std::string::size_type pos = 0;
    if (!hosts.empty() && hosts[0] == ';')
        pos = 1;
    for (;;)
    {
        // For ";a;b:5060" the search starts at 1, finds ";" at 2 and adds "a", then restarts at 3
        // and adds "b:5060" as the last piece.
        std::string::size_type semi = hosts.find(';', pos);
        entries.push_back(
            hosts.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos));
        if (semi == std::string::npos)
            break;
        pos = semi + 1;
    }
    return HostToIP(entries, defaultPort);
}

std::ostream& operator<<(std::ostream& os, BrevantoDNS::ipv4_addr address)
{
    return os << BrevantoDNS::addr2str(address) << ":" << ntohs(address.sin_port);
}

std::ostream& operator<<(std::ostream& os, std::vector<BrevantoDNS::ipv4_addr>& addresses)
{
    for (const BrevantoDNS::ipv4_addr& a : addresses)
        os << a << std::endl;
    return os;
}

std::ostream& operator<<(std::ostream& os, std::vector<BrevantoDNS::ipv4_addr>* addresses)
{
    return addresses ? os << *addresses : os;
}

// A null pointer prints nothing and leaves the stream usable.
std::ostream& operator<<(std::ostream& os, BrevantoDNS::ipv4_addr* address)
{
    return address ? os << *address : os;
}

} // namespace brevanto
