/*
 * Checks the text commands a relay client and a media relay exchange, by building them, parsing
 * them and comparing every byte or error text. Small helpers put tagged elements together, and the
 * tests feed the result to request and reply records or expect it in their buffers. The build
 * calls return a heap record, or null with a text in err, while parseBuffer returns true when it
 * fails. Later tests also pass a reply through the line cipher, look at what reaches the log, and
 * change the relay key. The key and the log set-up are shared by the whole process, so the tests
 * that change them put them back before they end.
 */
#include "VrlCmdObject.h"
#include "VrlRelayKey.h"

#include "RelayLine.h"

#include "LogCapture.h"
#include "resip/rutil/Log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// The part before the first colon is the user, here u1, and replies carry just that part. The
// middle part is a distinctive word, so the logging test can search the captured text for it.
const char* const kUserPass = "u1:c1secret:d1";

// Writes the value as it stands, without escaping, so a table row can pass in stray tags or leave
// one out by writing the text by hand.
std::string el(const std::string& name, const std::string& value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

// Nests both elements in a status group. The parser finds the inner two without the group as well,
// which a row of RepliesParse shows.
std::string status(const std::string& code, const std::string& message)
{
    return el("status", el("status_code", code) + el("status_message", message));
}

// Only the rtp text and the status code vary. User, protocol, relay type, relay id and the rtcp
// port of 40001 are fixed, and RepliesParse compares against those same constants, so change both
// places together.
std::string allocReply(const std::string& rtp = "40000", const std::string& code = "200")
{
    return el("command", "ALR2") + el("userpass", "u1") + el("protocol", "UDP") +
           el("relay_type", "RTP") + status(code, "allocated") + el("relay_id", "R7") +
           el("rtp", rtp) + el("rtcp", "40001") + "\n";
}

// Form shared by the SDR2, RDR2 and TDR2 replies, which carry a relay id but no ports.
std::string shortReply(const std::string& cmd, const std::string& code = "200")
{
    return el("command", cmd) + el("userpass", "u1") + status(code, "done") + el("relay_id", "R7") +
           "\n";
}

// Exposes the masking helper and lets a record carry a kind of no command.
class Probe : public VrlCmdRequestObject
{
public:
    explicit Probe(CmdType type = VrlCmd_Alloc) : VrlCmdRequestObject(type) {}
    using VrlCmdObject::maskUserPassword;
};

using LogCapture = testsupport::LogText;

} // namespace

// Compares whole buffers, so the order of the elements and the closing newline count as part of
// the format, not just the values.
TEST(VrlCmdObject, RequestsAreBuiltExactly)
{
    char err[256];
    {
        // The call is made on a temporary that dies at the end of the statement. The returned
        // record is a separate one that the caller owns, hence the unique_ptr.
        std::unique_ptr<VrlCmdAlloc> r(
            VrlCmdAlloc().constructRequest(kUserPass, "UDP", "RTP", err));
        ASSERT_TRUE(r) << err;
        // The request puts relay_type ahead of protocol, while the ALR2 reply has them the other
        // way round. The parser accepts either order, but the built text is fixed.
        EXPECT_EQ(el("command", "AL2") + el("userpass", kUserPass) + el("relay_type", "RTP") +
                      el("protocol", "UDP") + "\n",
                  r->mBuffer);
        EXPECT_EQ("u1", r->mUser);
        EXPECT_EQ(kUserPass, r->mUserPass);
        EXPECT_EQ("UDP", r->transportProtocol());
        EXPECT_EQ("RTP", r->relayType());
        EXPECT_TRUE(r->isRequest());
        EXPECT_FALSE(r->isResponse());
        EXPECT_STREQ("", err);
    }
    // SD2 and RD2 differ in the command id alone, so both share this tail. The ports 0 and 65535
    // are the two ends of the 16-bit range and must come through unchanged.
    const std::string dest = el("relay_id", "R7") + el("ipaddr", "10.1.2.3") + el("rtp", "0") +
                             el("rtcp", "65535") + "\n";
    {
        std::unique_ptr<VrlCmdSetDest> r(
            VrlCmdSetDest().constructRequest(kUserPass, "R7", "10.1.2.3", 0, 65535, err));
        ASSERT_TRUE(r) << err;
        EXPECT_EQ(el("command", "SD2") + el("userpass", kUserPass) + dest, r->mBuffer);
        EXPECT_EQ("R7", r->relayId());
        EXPECT_EQ("10.1.2.3", r->ipAddr());
        EXPECT_EQ(0, r->rtpPort());
        EXPECT_EQ(65535, r->rtcpPort());
    }
    {
        std::unique_ptr<VrlCmdRedirect> r(
            VrlCmdRedirect().constructRequest(kUserPass, "R7", "10.1.2.3", 0, 65535, err));
        ASSERT_TRUE(r) << err;
        EXPECT_EQ(el("command", "RD2") + el("userpass", kUserPass) + dest, r->mBuffer);
        EXPECT_EQ(65535, r->rtcpPort());
    }
    {
        std::unique_ptr<VrlCmdTearDown> r(VrlCmdTearDown().constructRequest("nocolon", "R7", err));
        ASSERT_TRUE(r) << err;
        EXPECT_EQ(el("command", "TD2") + el("userpass", "nocolon") + el("relay_id", "R7") + "\n",
                  r->mBuffer);
        EXPECT_EQ("nocolon", r->mUser); // no colon: the user is the whole text
        EXPECT_EQ("R7", r->relayId());
    }
    // An empty relay id is written as it is.
    std::unique_ptr<VrlCmdTearDown> empty(VrlCmdTearDown().constructRequest(kUserPass, "", err));
    ASSERT_TRUE(empty);
    EXPECT_EQ("", empty->relayId());
}

// Values from outside (the peer's address, the relay's id) are checked
// before they are written into a command.
TEST(VrlCmdObject, UnsafeValuesAreRefused)
{
    struct Case
    {
        std::string ip;
        std::string relayId;
        const char* error;
    };
    const Case cases[] = {
        {"10.0.0.1</ipaddr><rtp>1", "R7", "invalid destination address"},
        {"relay.example.com", "R7", "invalid destination address"},
        {"", "R7", "invalid destination address"},
        {"10.0.0", "R7", "invalid destination address"},
        {"256.0.0.1", "R7", "invalid destination address"},
        {" 10.0.0.1", "R7", "invalid destination address"},
        {"::1", "R7", "invalid destination address"},
        {std::string("10.0.0.1\0x", 10), "R7", "invalid destination address"},
        {"10.0.0.1", "R7</relay_id><relay_id>R8", "invalid relay id"},
        {"10.0.0.1", "<b>", "invalid relay id"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ip + " / " + c.relayId);
        char err[256];
        // A refusal yields null and leaves nothing to free. Both commands that carry an address
        // have to apply the same checks and give the same text.
        EXPECT_EQ(nullptr, VrlCmdSetDest().constructRequest(kUserPass, c.relayId, c.ip, 1, 2, err));
        EXPECT_STREQ(c.error, err);
        EXPECT_EQ(nullptr,
                  VrlCmdRedirect().constructRequest(kUserPass, c.relayId, c.ip, 1, 2, err));
        EXPECT_STREQ(c.error, err);
    }
    char err[256];
    // A teardown carries no address, so the relay id is the one value checked here. A single
    // closing bracket is enough for a refusal.
    EXPECT_EQ(nullptr, VrlCmdTearDown().constructRequest(kUserPass, "R7>", err));
    EXPECT_STREQ("invalid relay id", err);
}

// Runs reply texts through the record type named in each row. Rows with an error check the refusal
// text, the others check the fields that were read.
TEST(VrlCmdObject, RepliesParse)
{
    // Picks the record that does the parsing, which need not match the command in the text.
    // AllocRequest is there to show that a request record refuses a reply.
    enum Kind
    {
        Alloc,
        SetDest,
        Redirect,
        TearDown,
        AllocRequest
    };
    struct Case
    {
        const char* name;
        Kind kind;
        std::string text;
        const char* error; // null: accepted
        // Null in the rows that expect an error. The loop moves on before reading it there, as
        // comparing a std::string with a null pointer would be undefined.
        const char* statusCode;
        // The value ends at the first closing tag after the opening one, so
        // ab</relay_id>cd</relay_id> gives ab. If the closing tag stands only ahead of the opening
        // one, the value runs to the end of the text and gives tail. With no closing tag anywhere
        // the element counts as missing, as the userpass and rtp rows show.
        const char* relayId;
        int rtp; // -1: not checked
    };
    const std::string st = status("200", "ok");
    // The rtp rows pin how a port text becomes a 16-bit number: letters give 0, leading blanks are
    // skipped, 65536 wraps to 0, -1 to 65535 and 70000 to 4464. For 99999999999 the expected 65535
    // equals the low 16 bits of the largest int, whereas plain wrapping would give 59391. A bad
    // port text is therefore no parse error. Where two elements are missing, the text names the
    // one checked first: relay_id comes before protocol.
    const Case cases[] = {
        {"canonical ALR2", Alloc, allocReply(), nullptr, "200", "R7", 40000},
        {"reordered ALR2", Alloc,
         el("rtcp", "40001") + el("relay_id", "R7") + status("200", "x") + el("rtp", "40000") +
             el("relay_type", "RTP") + el("userpass", "u1") + el("protocol", "UDP") +
             el("command", "ALR2"),
         nullptr, "200", "R7", 40000},
        {"status 404 is left to the caller", Alloc, allocReply("40000", "404"), nullptr, "404",
         "R7", 40000},
        {"rtp letters", Alloc, allocReply("abc"), nullptr, "200", "R7", 0},
        {"rtp 65536", Alloc, allocReply("65536"), nullptr, "200", "R7", 0},
        {"rtp blank 123", Alloc, allocReply(" 123"), nullptr, "200", "R7", 123},
        {"rtp -1", Alloc, allocReply("-1"), nullptr, "200", "R7", 65535},
        {"rtp beyond int", Alloc, allocReply("99999999999"), nullptr, "200", "R7", 65535},
        {"rtp 70000", Alloc, allocReply("70000"), nullptr, "200", "R7", 70000 - 65536},
        {"ALR2 given to the request", AllocRequest, allocReply(),
         "buffer does not match command type AL2", nullptr, nullptr, -1},
        {"command id in lower case", Alloc,
         el("command", "alr2") + el("userpass", "u1") + st + el("relay_id", "R7"),
         "buffer does not match command type ALR2", nullptr, nullptr, -1},
        {"command tag in other case", SetDest,
         el("Command", "SDR2") + el("userpass", "u1") + st + el("relay_id", "R7"),
         "buffer does not match command type SDR2", nullptr, nullptr, -1},
        {"SDR2 given to the redirect reply", Redirect, shortReply("SDR2"),
         "buffer does not match command type RDR2", nullptr, nullptr, -1},
        {"no userpass", TearDown, el("command", "TDR2") + st + el("relay_id", "R7"),
         "invalid command. missing username and password.", nullptr, nullptr, -1},
        {"no userpass close", TearDown,
         el("command", "TDR2") + "<userpass>u1" + st + el("relay_id", "R7"),
         "invalid command. missing username and password.", nullptr, nullptr, -1},
        {"no status_code", SetDest,
         el("command", "SDR2") + el("userpass", "u1") + el("status_message", "m") +
             el("relay_id", "R7"),
         "invalid command. missing status_code.", nullptr, nullptr, -1},
        {"no status_message", SetDest,
         el("command", "SDR2") + el("userpass", "u1") + el("status_code", "200") +
             el("relay_id", "R7"),
         "invalid command. missing status_message.", nullptr, nullptr, -1},
        {"status group tags are not needed", SetDest,
         el("command", "SDR2") + el("userpass", "u1") + el("status_code", "200") +
             el("status_message", "m") + el("relay_id", "R7"),
         nullptr, "200", "R7", -1},
        {"no rtp close", Alloc,
         el("command", "ALR2") + el("userpass", "u1") + el("protocol", "UDP") +
             el("relay_type", "RTP") + st + el("relay_id", "R7") + "<rtp>40000" +
             el("rtcp", "40001"),
         "invalid command. missing transport rtp.", nullptr, nullptr, -1},
        {"no rtcp", Alloc,
         el("command", "ALR2") + el("userpass", "u1") + el("protocol", "UDP") +
             el("relay_type", "RTP") + st + el("relay_id", "R7") + el("rtp", "1"),
         "invalid command. missing transport rtcp.", nullptr, nullptr, -1},
        {"no relay_type", Alloc,
         el("command", "ALR2") + el("userpass", "u1") + el("protocol", "UDP") + st +
             el("relay_id", "R7") + el("rtp", "1") + el("rtcp", "2"),
         "invalid command. missing transport relay_type.", nullptr, nullptr, -1},
        {"no relay_id and no protocol: relay_id first", Alloc,
         el("command", "ALR2") + el("userpass", "u1") + el("relay_type", "RTP") + st +
             el("rtp", "1") + el("rtcp", "2"),
         "invalid command. missing transport relay_id.", nullptr, nullptr, -1},
        {"no protocol", Alloc,
         el("command", "ALR2") + el("userpass", "u1") + el("relay_type", "RTP") + st +
             el("relay_id", "R7") + el("rtp", "1") + el("rtcp", "2"),
         "invalid command. missing transport protocol.", nullptr, nullptr, -1},
        {"canonical SDR2", SetDest, shortReply("SDR2"), nullptr, "200", "R7", -1},
        {"canonical RDR2", Redirect, shortReply("RDR2"), nullptr, "200", "R7", -1},
        {"canonical TDR2", TearDown, shortReply("TDR2", "500"), nullptr, "500", "R7", -1},
        {"TDR2 without relay id", TearDown, el("command", "TDR2") + el("userpass", "u1") + st,
         "invalid command. missing transport relay_id.", nullptr, nullptr, -1},
        {"empty values", TearDown,
         el("command", "TDR2") + el("userpass", "") + status("", "") + el("relay_id", ""), nullptr,
         "", "", -1},
        {"value holding its own closing tag", TearDown,
         el("command", "TDR2") + el("userpass", "u1") + st + "<relay_id>ab</relay_id>cd</relay_id>",
         nullptr, "200", "ab", -1},
        {"closing tag before the opening one", TearDown,
         el("command", "TDR2") + el("userpass", "u1") + st + "</relay_id><relay_id>tail", nullptr,
         "200", "tail", -1},
        {"empty text", SetDest, "", "buffer does not match command type SDR2", nullptr, nullptr,
         -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<VrlCmdObject> record;
        switch (c.kind)
        {
        case Alloc:
            record.reset(new VrlCmdAllocResponse());
            break;
        case SetDest:
            record.reset(new VrlCmdSetDestResponse());
            break;
        case Redirect:
            record.reset(new VrlCmdRedirectResponse());
            break;
        case TearDown:
            record.reset(new VrlCmdTearDownResponse());
            break;
        case AllocRequest:
            record.reset(new VrlCmdAlloc());
            break;
        }
        char err[256];
        // Fills the buffer with a non-empty pattern, so the later comparison with an empty text
        // proves that a successful parse writes err itself.
        std::memset(err, 'Z', sizeof(err));
        const bool failed = record->parseBuffer(c.text, err);
        if (c.error)
        {
            EXPECT_TRUE(failed);
            EXPECT_STREQ(c.error, err);
            // A failed parse makes no promise about the fields, so nothing more is read from the
            // record.
            continue;
        }
        ASSERT_FALSE(failed) << err;
        EXPECT_STREQ("", err);
        EXPECT_TRUE(record->isResponse());
        EXPECT_EQ(c.text, record->mBuffer);
        // Gives null for a request record. That cannot happen here, because the AllocRequest row
        // expects an error and has already left the loop body.
        auto* reply = dynamic_cast<VrlCmdResponseObject*>(record.get());
        ASSERT_TRUE(reply);
        EXPECT_EQ(c.statusCode, reply->mStatusCode);
        // The relay id is read through each concrete reply type, one branch per type. A new reply
        // kind needs its own branch, or this stays empty and the comparison below fails.
        std::string relayId;
        if (auto* a = dynamic_cast<VrlCmdAllocResponse*>(reply))
        {
            relayId = a->relayId();
            // These constants hold for every accepted Alloc row of the table. A new accepted row
            // has to keep UDP, RTP, 40001 and u1, or bring its own expectations.
            EXPECT_EQ("UDP", a->transportProtocol());
            EXPECT_EQ("RTP", a->mRelayType);
            EXPECT_EQ(40001, a->rtcpPort());
            EXPECT_EQ("u1", a->mUser);
            if (c.rtp >= 0)
            {
                EXPECT_EQ(c.rtp, a->rtpPort());
            }
        }
        else if (auto* s = dynamic_cast<VrlCmdSetDestResponse*>(reply))
        {
            relayId = s->relayId();
        }
        else if (auto* r = dynamic_cast<VrlCmdRedirectResponse*>(reply))
        {
            relayId = r->relayId();
        }
        else if (auto* t = dynamic_cast<VrlCmdTearDownResponse*>(reply))
        {
            relayId = t->relayId();
        }
        EXPECT_EQ(c.relayId, relayId);
    }
}

TEST(VrlCmdObject, RequestsParseAndCheckTheirElements)
{
    struct Case
    {
        const char* name;
        // The table creates the records with new, and the loop takes each over in a unique_ptr.
        // The loop uses only non-fatal checks, since leaving it early would leave the later
        // records undeleted.
        VrlCmdObject* record;
        std::string text;
        const char* error;
    };
    const std::string up = el("userpass", kUserPass);
    // Every row but the last lacks one element or carries another command. The TDR2 row matters
    // because a request and its reply have similar ids, and a request record must tell them apart.
    const Case cases[] = {
        {"AL2 without protocol", new VrlCmdAlloc(),
         el("command", "AL2") + up + el("relay_type", "FT"),
         "invalid command. missing transport protocol."},
        {"AL2 without relay type", new VrlCmdAlloc(),
         el("command", "AL2") + up + el("protocol", "TCP"),
         "invalid command. missing transport relay_type."},
        {"SD2 without ipaddr", new VrlCmdSetDest(),
         el("command", "SD2") + up + el("relay_id", "R") + el("rtp", "1") + el("rtcp", "2"),
         "invalid command. missing transport ipaddr."},
        {"RD2 without relay id", new VrlCmdRedirect(),
         el("command", "RD2") + up + el("ipaddr", "1.2.3.4") + el("rtp", "1") + el("rtcp", "2"),
         "invalid command. missing transport relay_id."},
        {"TD2 given SD2", new VrlCmdTearDown(), el("command", "SD2") + up + el("relay_id", "R"),
         "buffer does not match command type TD2"},
        {"TD2 given TDR2", new VrlCmdTearDown(), el("command", "TDR2") + up + el("relay_id", "R"),
         "buffer does not match command type TD2"},
        {"SD2 complete", new VrlCmdSetDest(),
         el("command", "SD2") + up + el("relay_id", "R") + el("ipaddr", "1.2.3.4") +
             el("rtp", "1") + el("rtcp", "2"),
         nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<VrlCmdObject> record(c.record);
        char err[256];
        const bool failed = record->parseBuffer(c.text, err);
        EXPECT_EQ(c.error != nullptr, failed);
        // err starts out uninitialised, so this relies on parseBuffer writing it on success as
        // well as on failure.
        EXPECT_STREQ(c.error ? c.error : "", err);
    }
}

TEST(VrlCmdObject, RepliesBuiltByTheRequestRecords)
{
    char err[256];
    std::unique_ptr<VrlCmdAlloc> alloc(VrlCmdAlloc().constructRequest(kUserPass, "TCP", "FT", err));
    ASSERT_TRUE(alloc);
    // An AL2 request knows no relay id yet, so the id and the two ports are passed in. User,
    // protocol and relay type are taken over from the request.
    std::unique_ptr<VrlCmdAllocResponse> ar(alloc->constructResponse("R9", 200, "OK", 5, 6, err));
    ASSERT_TRUE(ar) << err;
    // The request held the full credential, yet the reply carries just the user u1. The numbers
    // 200, 5 and 6 are written as plain decimal text.
    EXPECT_EQ(el("command", "ALR2") + el("userpass", "u1") + el("protocol", "TCP") +
                  el("relay_type", "FT") + status("200", "OK") + el("relay_id", "R9") +
                  el("rtp", "5") + el("rtcp", "6") + "\n",
              ar->mBuffer);
    EXPECT_EQ(5, ar->rtpPort());

    std::unique_ptr<VrlCmdSetDest> sd(
        VrlCmdSetDest().constructRequest(kUserPass, "R9", "127.0.0.1", 1, 2, err));
    // Here the relay id comes from the request, so only the status is passed. A 404 still builds a
    // complete reply: a refusal travels as a status, not as a failed build.
    std::unique_ptr<VrlCmdSetDestResponse> sr(sd->constructResponse(404, "no such relay", err));
    ASSERT_TRUE(sr);
    EXPECT_EQ(el("command", "SDR2") + el("userpass", "u1") + status("404", "no such relay") +
                  el("relay_id", "R9") + "\n",
              sr->mBuffer);
    EXPECT_EQ("404", sr->mStatusCode);
    EXPECT_EQ("no such relay", sr->mStatusMessage);

    std::unique_ptr<VrlCmdRedirect> rd(
        VrlCmdRedirect().constructRequest(kUserPass, "R9", "127.0.0.1", 1, 2, err));
    std::unique_ptr<VrlCmdRedirectResponse> rr(rd->constructResponse(200, "m", err));
    ASSERT_TRUE(rr);
    // R9 was given to the request alone, which shows that the reply took it from there.
    EXPECT_EQ("R9", rr->relayId());

    std::unique_ptr<VrlCmdTearDown> td(VrlCmdTearDown().constructRequest(kUserPass, "R9", err));
    std::unique_ptr<VrlCmdTearDownResponse> tr(td->constructResponse(200, "gone", err));
    ASSERT_TRUE(tr);
    EXPECT_EQ("u1", tr->mUser);
    EXPECT_EQ("gone", tr->mStatusMessage);
}

TEST(VrlCmdObject, CommandIdsAndKindWithoutCommand)
{
    struct Case
    {
        VrlCmdObject::CmdType type;
        const char* request;
        const char* response;
    };
    // Request and reply kinds of the same command answer with the same pair of ids, so a request
    // record can name the reply it belongs to. The values 4 and 9 stand for no command and give
    // two empty ids.
    const Case cases[] = {
        {VrlCmdObject::VrlCmd_Alloc, "AL2", "ALR2"},
        {VrlCmdObject::VrlCmd_SetDest, "SD2", "SDR2"},
        {VrlCmdObject::VrlCmd_Redirect, "RD2", "RDR2"},
        {VrlCmdObject::VrlCmd_TearDown, "TD2", "TDR2"},
        {(VrlCmdObject::CmdType)4, "", ""},
        {VrlCmdObject::VrlCmd_AllocResponse, "AL2", "ALR2"},
        {VrlCmdObject::VrlCmd_SetDestResponse, "SD2", "SDR2"},
        {VrlCmdObject::VrlCmd_RedirectResponse, "RD2", "RDR2"},
        {VrlCmdObject::VrlCmd_TearDownResponse, "TD2", "TDR2"},
        {(VrlCmdObject::CmdType)9, "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        Probe p(c.type);
        EXPECT_EQ(c.request, p.requestCmdIdString());
        EXPECT_EQ(c.response, p.responseCmdIdString());
    }
    // A record of no kind skips the command check.
    Probe none((VrlCmdObject::CmdType)4);
    char err[256];
    // The text holds no command element at all. With an empty id there is nothing to compare, so
    // parsing goes straight to the credential and splits a:b into the user a.
    EXPECT_FALSE(none.parseBuffer(el("userpass", "a:b"), err));
    EXPECT_EQ("a", none.mUser);
}

// Checks the masking helper on its own first, then the log lines that building and parsing
// commands produce.
TEST(VrlCmdObject, CredentialIsMaskedInLogs)
{
    // Text without a complete userpass element comes back unchanged. Otherwise the value is
    // replaced by eight X, whatever its length: an empty value and one of 300 characters look
    // alike, and the elements around it stay.
    EXPECT_EQ("abc", Probe::maskUserPassword("abc"));
    EXPECT_EQ("<userpass>u1:pw", Probe::maskUserPassword("<userpass>u1:pw"));
    EXPECT_EQ("<userpass>XXXXXXXX</userpass>", Probe::maskUserPassword(el("userpass", "")));
    EXPECT_EQ(el("command", "TD2") + "<userpass>XXXXXXXX</userpass>" + el("relay_id", "R"),
              Probe::maskUserPassword(el("command", "TD2") + el("userpass", std::string(300, 'p')) +
                                      el("relay_id", "R")));

    LogCapture capture;
    // Sends the log to the capture object at the Stack level, so the detailed lines are included.
    // The capture is a local, which is why the log is initialised again without it before the test
    // ends.
    resip::Log::initialize(resip::Log::OnlyExternal, resip::Log::Stack, "test", nullptr, &capture);
    char err[256];
    std::unique_ptr<VrlCmdAlloc> a(VrlCmdAlloc().constructRequest(kUserPass, "UDP", "RTP", err));
    std::unique_ptr<VrlCmdSetDest> s(
        VrlCmdSetDest().constructRequest(kUserPass, "R7", "1.2.3.4", 1, 2, err));
    std::unique_ptr<VrlCmdTearDown> t(VrlCmdTearDown().constructRequest(kUserPass, "R7", err));
    // The refusal paths may log too, so a bad address and a reply cut off after the credential are
    // run as well. The first call returns null, so there is no record to keep.
    VrlCmdSetDest().constructRequest(kUserPass, "R7", "bad", 1, 2, err);
    VrlCmdAllocResponse().parseBuffer(el("command", "ALR2") + el("userpass", kUserPass), err);
    resip::Log::initialize(resip::Log::Cerr, 0, "test");

    const std::string log = capture.text();
    // This has to hold for the next check to mean anything: with an empty log the secret would be
    // absent too.
    EXPECT_NE(std::string::npos, log.find("<userpass>XXXXXXXX</userpass>")) << log;
    EXPECT_EQ(std::string::npos, log.find("c1secret")) << log;
}

// A reply enciphered under another key, or written in lower-case digits,
// comes out as other bytes and does not parse.
TEST(VrlCmdObject, RepliesUnderTheWrongKeyDoNotParse)
{
    const brevanto::CBlowFish ours = relaytest::keyedCipher(brevanto::VrlRelayKey::get());
    // This key has 20 bytes as well, the length VrlRelayKey::set insists on, so the two ciphers
    // differ in the key's content and not in its size.
    const brevanto::CBlowFish theirs = relaytest::keyedCipher("notTheRelayKey012345");

    std::string text;
    // decodeLine returns false on success. This round trip under one key is the control case for
    // the two that follow.
    ASSERT_FALSE(relaytest::decodeLine(ours, relaytest::encodeLine(ours, allocReply()), text));
    char err[256];
    VrlCmdAllocResponse good;
    EXPECT_FALSE(good.parseBuffer(text, err)) << err;

    // Deciphering with another key still succeeds, because the line has the right length and valid
    // digits. The mismatch shows up later, when the parser finds no ALR2 command in the bytes.
    ASSERT_FALSE(relaytest::decodeLine(ours, relaytest::encodeLine(theirs, allocReply()), text));
    VrlCmdAllocResponse wrongKey;
    EXPECT_TRUE(wrongKey.parseBuffer(text, err));
    EXPECT_STREQ("buffer does not match command type ALR2", err);

    std::string lower = relaytest::encodeLine(ours, allocReply());
    for (char& ch : lower)
    {
        // The cast to unsigned char is needed because tolower is undefined for negative values.
        // Just the letters among the hex digits change.
        ch = (char)std::tolower((unsigned char)ch);
    }
    ASSERT_FALSE(relaytest::decodeLine(ours, lower, text));
    VrlCmdAllocResponse lowerCase;
    EXPECT_TRUE(lowerCase.parseBuffer(text, err));
    EXPECT_STREQ("buffer does not match command type ALR2", err);
}

TEST(VrlRelayKey, IsASettingWithTheBuiltInDefault)
{
    EXPECT_EQ("relaywordpin&*^@8413", brevanto::VrlRelayKey::get());
    EXPECT_EQ(20u, brevanto::VrlRelayKey::get().size());
    char err[256];
    // A key of the wrong length is refused with true and a text, and the key in use stays as it
    // was, which the comparison with the default confirms.
    EXPECT_TRUE(brevanto::VrlRelayKey::set("short", err));
    EXPECT_STREQ("the relay key must be 20 bytes long", err);
    EXPECT_EQ(brevanto::VrlRelayKey::DefaultKey, brevanto::VrlRelayKey::get());
    EXPECT_FALSE(brevanto::VrlRelayKey::set("abcdefghijklmnopqrst", err));
    EXPECT_STREQ("", err);
    EXPECT_EQ("abcdefghijklmnopqrst", brevanto::VrlRelayKey::get());
    // The key is shared by the whole process, so it must go back to the default before other tests
    // build ciphers from it.
    brevanto::VrlRelayKey::reset();
    EXPECT_EQ(brevanto::VrlRelayKey::DefaultKey, brevanto::VrlRelayKey::get());
}
