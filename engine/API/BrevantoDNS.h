// Blocking IPv4 resolver of server texts ("host", "host:port", "a;b:5060").
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <netinet/in.h>

namespace brevanto
{

class BrevantoDNS
{
public:
    // One IPv4 socket address laid out as a sockaddr_in (family AF_INET, port
    // and address in network byte order, 8 zero bytes).
    typedef struct sockaddr_in ipv4_addr;

    BrevantoDNS() {}

    // Resolves every text; dotted addresses come first in input order, then
    // the A records of each name in input order. A text without a colon gets
    // defaultPort. Blocks until every lookup has ended; failures contribute
    // nothing.
    static std::vector<ipv4_addr> HostToIP(const std::vector<std::string>& hosts,
                                           unsigned short defaultPort);
    // The same for one text of entries separated by ";".
    static std::vector<ipv4_addr> HostToIP(std::string hosts, unsigned short defaultPort);

    static bool isIpAddress(const std::string& text);
    static std::string addr2str(ipv4_addr address);
};

std::ostream& operator<<(std::ostream& os, BrevantoDNS::ipv4_addr address);
std::ostream& operator<<(std::ostream& os, std::vector<BrevantoDNS::ipv4_addr>& addresses);
std::ostream& operator<<(std::ostream& os, std::vector<BrevantoDNS::ipv4_addr>* addresses);
std::ostream& operator<<(std::ostream& os, BrevantoDNS::ipv4_addr* address);

} // namespace brevanto
