/*
 * Tests turning host texts with optional ports into IPv4 socket addresses. Lists and
 * semicolon-separated texts go through the same conversion, and the results are mostly compared as
 * printed text. Apart from the test with names, the inputs need no resolver.
 */
#include "BrevantoDNS.h"

#include <gtest/gtest.h>

#include <sstream>

using brevanto::BrevantoDNS;
using brevanto::operator<<;

namespace
{
// A blank follows each address, also the last, so the expected texts end in one; an empty list
// gives an empty text.
std::string show(const std::vector<BrevantoDNS::ipv4_addr>& list)
{
    std::ostringstream os;
    for (const auto& a : list)
        os << a << " ";
    return os.str();
}
} // namespace

TEST(BrevantoDNS, DottedTextsConvertWithoutLookupAndKeepTheirPorts)
{
    struct Case
    {
        std::vector<std::string> hosts;
        unsigned short defaultPort;
        const char* expected;
    } cases[] = {
        {{}, 5060, ""},
        {{"10.0.0.1"}, 5060, "10.0.0.1:5060 "},
        {{"10.0.0.1:7000", "10.0.0.2"}, 0, "10.0.0.1:7000 10.0.0.2:0 "},
        {{"10.0.0.1:abc", "10.0.0.2:", "10.0.0.3:70000"},
         9,
         "10.0.0.1:0 10.0.0.2:0 10.0.0.3:4464 "},
        {{"10.0.0.4:x:5060"}, 1, "10.0.0.4:0 "},
        {{"1.2.3"}, 1, "1.2.0.3:1 "},
        // A dotted text the conversion rejects adds nothing (not 255.255.255.255).
        {{"999.1.1.1", "10.0.0.5"}, 2, "10.0.0.5:2 "},
        {{"1..2"}, 2, ""},
    };
    // The default port applies only where the text has no colon; a colon without a number after it
    // gives port 0. 70000 keeps its low 16 bits, 70000 - 65536 = 4464. In "1.2.3" the last number
    // fills the two low bytes, hence 1.2.0.3.
    for (const auto& c : cases)
        EXPECT_EQ(show(BrevantoDNS::HostToIP(c.hosts, c.defaultPort)), c.expected)
            << testing::PrintToString(c.hosts);
}

TEST(BrevantoDNS, NamesComeAfterDottedAddressesInInputOrder)
{
    auto r = BrevantoDNS::HostToIP(std::vector<std::string>{"localhost:5061", "10.1.1.1:5"}, 0);
    // More than two are allowed, since a name may resolve to several addresses.
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(BrevantoDNS::addr2str(r[0]), "10.1.1.1");
    EXPECT_EQ(BrevantoDNS::addr2str(r[1]), "127.0.0.1");
    // The port is stored in network byte order and has to be converted before comparing.
    EXPECT_EQ(ntohs(r[1].sin_port), 5061);
    EXPECT_EQ(r[1].sin_family, AF_INET);
    // An unresolvable name contributes nothing; the others are kept.
    auto u = BrevantoDNS::HostToIP(std::vector<std::string>{"no-such-host.invalid", "10.2.2.2"}, 3);
    EXPECT_EQ(show(u), "10.2.2.2:3 ");
}

TEST(BrevantoDNS, OneTextSplitsAtSemicolons)
{
    EXPECT_EQ(show(BrevantoDNS::HostToIP(std::string(";10.0.0.1:1;;10.0.0.2;"), 7)),
              "10.0.0.1:1 10.0.0.2:7 ");
    EXPECT_EQ(show(BrevantoDNS::HostToIP(std::string(""), 7)), "");
}

TEST(BrevantoDNS, IsIpAddressAndText)
{
    struct Case
    {
        const char* text;
        bool dotted;
    } cases[] = {{"", false},        {"1.2.3.4", true},    {"999.1", true},
                 {"1.2.3.a", false}, {"localhost", false}, {"...", true}};
    // Only the characters count, not whether the address is valid: "999.1" and "..." pass, while a
    // letter or an empty text does not.
    for (const auto& c : cases)
        EXPECT_EQ(BrevantoDNS::isIpAddress(c.text), c.dotted) << c.text;
    auto a = BrevantoDNS::HostToIP(std::vector<std::string>{"192.168.0.1:5060"}, 0);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(BrevantoDNS::addr2str(a[0]), "192.168.0.1");
    std::ostringstream os;
    os << a;
    EXPECT_EQ(os.str(), "192.168.0.1:5060\n");
}
