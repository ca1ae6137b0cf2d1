// Reading an SDP into the call's SDP record: the codec chosen against the
// voice engine's ranked codec table (static and dynamic payload numbers, the
// peer's address, RTP and RTCP ports), telephone events and comfort noise,
// hold at 0.0.0.0, and the finalisation of a local record.
#include "BrevantoSslOps/SslOpsHelper.h"
#include "CallStateSdp.h"
#include "CodecSelection.h"
#include "SdpTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using brevanto::CallStateSdp;
using brevanto::CodecSelection;
using brevanto::MediaEngine;
using sdptest::sdpOf;

namespace
{

// Runs each test against a live engine. The codec table that parsing matches against comes from
// that engine, so no record can be parsed before SetUp has succeeded.
class SdpParseTest : public ::testing::Test
{
protected:
    // start() returns false on success, hence ASSERT_FALSE. A failure here is fatal, so the test
    // body is skipped and the engine's text is printed.
    void SetUp() override { ASSERT_FALSE(mEngine.start(mErr)) << mErr; }
    // Runs after a failed SetUp too. stop() drops the engine before the listeners, because the
    // engine was built with a raw pointer to them.
    void TearDown() override { mEngine.stop(); }

    sdptest::MediaEngineHolder mEngine;
    char mErr[256];
};

// What one parse is expected to select; name null: no common codec.
struct Selection
{
    // When this is null, the loop checks only that no selection came back, and the remaining
    // fields are never compared.
    const char* name;
    int rate;
    // True when the codec was matched through the SDP's rtpmap under a number other than the
    // engine's: speex/8000 as 102 is dynamic, as 97 it is not.
    bool dynamic;
    int payloadType;
    // The number in the engine's own table. It differs from payloadType only for a dynamic match,
    // such as 102 in the SDP against 97 in the engine.
    int enginePayloadType;
    const char* address;
    unsigned rtpPort;
    // The RTP port plus one, unless the media line carries a usable a=rtcp value: 4000 gives 4001,
    // or 53020 with a=rtcp:53020.
    unsigned rtcpPort;
};

struct ParseCase
{
    const char* what;
    std::vector<const char*> lines;
    Selection expected;
};

// Session-level lines shared by the cases. The connection line must stay at index 3, because
// withHead replaces it by position.
const char* const kHead[] = {"v=0", "o=peer 1 1 IN IP4 192.0.2.1", "s=-", "c=IN IP4 192.0.2.1",
                             "t=0 0"};

// Builds a whole SDP as a list of lines. Only pointers are stored, so the strings must outlive the
// result, as the literals used here do.
std::vector<const char*> withHead(std::vector<const char*> body, const char* connection = nullptr)
{
    std::vector<const char*> lines(std::begin(kHead), std::end(kHead));
    // The replacement takes the entire line and need not be a connection: passing an "i=" line
    // yields an SDP with no session-level address.
    if (connection)
        lines[3] = connection;
    // The body follows the session lines, so whatever stands before its first "m=" is still
    // session level, as the a=rtcp line in one case is.
    lines.insert(lines.end(), body.begin(), body.end());
    return lines;
}

} // namespace

TEST_F(SdpParseTest, CodecChoiceAddressAndPorts)
{
    // Rank is the order of the engine's table, which lists GSM before PCMU before PCMA. An offer
    // of "8 0 3" therefore selects 3, although it comes last in the offer.
    const ParseCase cases[] = {
        // PCMU (rank 6) under its static number beats speex, which matches the
        // 8000 Hz engine codec by name alone (rank 12).
        {"static beats dynamic by rank",
         withHead({"m=audio 4000 RTP/AVP 0 98", "a=rtpmap:98 speex/16000"}),
         {"PCMU", 8000, false, 0, 0, "192.0.2.1", 4000, 4001}},
        {"dynamic number of the offer",
         withHead({"m=audio 4000 RTP/AVP 102", "a=rtpmap:102 SPEEX/8000"}),
         {"speex", 8000, true, 102, 97, "192.0.2.1", 4000, 4001}},
        {"the engine's own dynamic number is a static match",
         withHead({"m=audio 4000 RTP/AVP 97", "a=rtpmap:97 speex/8000"}),
         {"speex", 8000, false, 97, 97, "192.0.2.1", 4000, 4001}},
        {"best rank wins over the offer's order",
         withHead({"m=audio 4000 RTP/AVP 8 0 3"}),
         {"GSM", 8000, false, 3, 3, "192.0.2.1", 4000, 4001}},
        {"equal codec in two media lines: the first stays",
         withHead({"m=audio 4000 RTP/AVP 0", "m=audio 5000 RTP/AVP 0"}),
         {"PCMU", 8000, false, 0, 0, "192.0.2.1", 4000, 4001}},
        {"a better codec in a later media line",
         withHead({"m=audio 4000 RTP/AVP 8", "m=audio 5000 RTP/AVP 0"}),
         {"PCMU", 8000, false, 0, 0, "192.0.2.1", 5000, 5001}},
        {"telephone events and comfort noise carry no voice",
         withHead({"m=audio 4000 RTP/AVP 97 101 13", "a=rtpmap:97 speex/8000",
                   "a=rtpmap:101 telephone-event/8000"}),
         {"speex", 8000, false, 97, 97, "192.0.2.1", 4000, 4001}},
        {"no voice codec at all",
         withHead({"m=audio 4000 RTP/AVP 101 13", "a=rtpmap:101 telephone-event/8000"}),
         {nullptr, 0, false, 0, 0, "", 0, 0}},
        {"no common codec",
         withHead({"m=audio 4000 RTP/AVP 18 4"}),
         {nullptr, 0, false, 0, 0, "", 0, 0}},
        {"no media line", withHead({}), {nullptr, 0, false, 0, 0, "", 0, 0}},
        {"rtcp attribute with address",
         withHead({"m=audio 4000 RTP/AVP 0", "a=rtcp:53020 IN IP4 192.0.2.9"}),
         {"PCMU", 8000, false, 0, 0, "192.0.2.1", 4000, 53020}},
        {"several rtcp values: the first",
         withHead({"m=audio 4000 RTP/AVP 0", "a=rtcp:53020", "a=rtcp:53030"}),
         {"PCMU", 8000, false, 0, 0, "192.0.2.1", 4000, 53020}},
        {"rtcp at session level only is not the media line's",
         withHead({"a=rtcp:53020", "m=audio 4000 RTP/AVP 0"}),
         {"PCMU", 8000, false, 0, 0, "192.0.2.1", 4000, 4001}},
        {"rtcp value that is no port",
         withHead({"m=audio 4000 RTP/AVP 0", "a=rtcp:none"}),
         {"PCMU", 8000, false, 0, 0, "192.0.2.1", 4000, 4001}},
        {"rtcp value beyond the port range",
         withHead({"m=audio 4000 RTP/AVP 0", "a=rtcp:70000"}),
         {"PCMU", 8000, false, 0, 0, "192.0.2.1", 4000, 4001}},
        {"media-level connection",
         withHead({"m=audio 4000 RTP/AVP 0", "c=IN IP4 192.0.2.7"}),
         {"PCMU", 8000, false, 0, 0, "192.0.2.7", 4000, 4001}},
        {"media-level connection without a session-level one",
         withHead({"m=audio 4000 RTP/AVP 0", "c=IN IP4 192.0.2.7", "c=IN IP4 192.0.2.8"},
                  "i=no session connection"),
         {"PCMU", 8000, false, 0, 0, "192.0.2.7", 4000, 4001}},
        // The address of an earlier media line does not carry over to a line
        // without a connection of its own.
        {"each media line has its own address",
         withHead({"m=audio 4000 RTP/AVP 8", "c=IN IP4 192.0.2.7", "m=audio 5000 RTP/AVP 0"}),
         {"PCMU", 8000, false, 0, 0, "192.0.2.1", 5000, 5001}},
        {"a later line's own address",
         withHead({"m=audio 4000 RTP/AVP 8", "m=audio 5000 RTP/AVP 0", "c=IN IP4 192.0.2.8"}),
         {"PCMU", 8000, false, 0, 0, "192.0.2.8", 5000, 5001}},
        {"every media type is read",
         withHead({"m=video 6000 RTP/AVP 0"}),
         {"PCMU", 8000, false, 0, 0, "192.0.2.1", 6000, 6001}},
    };
    for (const ParseCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Reading an SDP must give the same choice whether it is an offer or an answer; the role
        // is only recorded at this stage and matters later, when the codec is fetched for sending.
        for (bool isOffer : {true, false})
        {
            // A fresh record for every pass, since a record reads its SDP only once.
            CallStateSdp record(sdpOf(c.lines), isOffer);
            // The fill leaves no terminator in the buffer, so the empty string expected below
            // proves that a successful parse clears the message itself.
            std::memset(mErr, 'x', sizeof(mErr));
            // False means success, and that includes SDPs without a common codec: those parse
            // cleanly and show up only as a null selection.
            ASSERT_FALSE(record.parseSdp(mErr)) << mErr;
            EXPECT_STREQ("", mErr);
            CodecSelection* selection = record.codecSelection(mErr);
            if (!c.expected.name)
            {
                EXPECT_EQ(nullptr, selection);
                continue;
            }
            ASSERT_NE(nullptr, selection);
            EXPECT_STREQ(c.expected.name, selection->mMediaEngineCodec.plname);
            EXPECT_EQ(c.expected.rate, selection->mMediaEngineCodec.plfreq);
            EXPECT_EQ(c.expected.dynamic, selection->mDynamicPayload);
            EXPECT_EQ(c.expected.payloadType, selection->mPayloadType);
            EXPECT_EQ(c.expected.enginePayloadType, selection->mMediaEnginePayloadType);
            // Still the engine's number, even for a dynamic match in an offer, because
            // mediaEngineCodec() has not been called on this selection yet.
            EXPECT_EQ(c.expected.enginePayloadType, selection->mMediaEngineCodec.pltype);
            EXPECT_EQ(c.expected.address, selection->mAddress);
            EXPECT_EQ(c.expected.rtpPort, selection->mRtpPort);
            EXPECT_EQ(c.expected.rtcpPort, selection->mRtcpPort);
            EXPECT_EQ(isOffer, selection->mIsOffer);
            // The selection keeps the media line it was taken from. With PCMA on 4000 and PCMU on
            // 5000, that is the second line.
            EXPECT_EQ(c.expected.rtpPort, selection->mMedium.port());
            EXPECT_FALSE(record.isOnRfc3264Hold());
        }
    }
}

// For a dynamic match, mediaEngineCodec() puts the SDP's number into the codec if the SDP is an
// offer, and leaves the engine's number if it is an answer. Here speex/8000 is 102 in the SDP and
// 97 in the engine.
TEST_F(SdpParseTest, TheEngineSendsWithTheOfferersNumberOnly)
{
    const std::vector<const char*> lines =
        withHead({"m=audio 4000 RTP/AVP 102", "a=rtpmap:102 speex/8000"});
    struct
    {
        bool isOffer;
        int sendPayload;
    } cases[] = {{true, 102}, {false, 97}};
    for (const auto& c : cases)
    {
        CallStateSdp record(sdpOf(lines), c.isOffer);
        ASSERT_FALSE(record.parseSdp(mErr)) << mErr;
        CodecSelection* selection = record.codecSelection(mErr);
        ASSERT_NE(nullptr, selection);
        // This call has to come before the field is read below: it is what writes 102 into
        // mMediaEngineCodec, which holds 97 straight after parsing.
        EXPECT_EQ(c.sendPayload, selection->mediaEngineCodec().pltype) << c.isOffer;
        // The record keeps the number it was configured with.
        EXPECT_EQ(c.sendPayload, selection->mMediaEngineCodec.pltype);
        // The engine's own number is kept apart from the codec record, so it survives the rewrite
        // to 102.
        EXPECT_EQ(97, selection->mMediaEnginePayloadType);
        EXPECT_STREQ("speex", selection->mediaEngineCodec().plname);
    }

    // A static match never changes the record.
    CallStateSdp pcmu(sdpOf(withHead({"m=audio 4000 RTP/AVP 0"})), true);
    ASSERT_FALSE(pcmu.parseSdp(mErr));
    EXPECT_EQ(0, pcmu.codecSelection(mErr)->mediaEngineCodec().pltype);
}

TEST_F(SdpParseTest, TelephoneEventsAndComfortNoise)
{
    // The payload values are expected to be 0 when the matching flag is false. Unlike voice
    // codecs, where the first of two equals stays, a later entry replaces an earlier one here.
    struct
    {
        const char* what;
        std::vector<const char*> lines;
        bool dtmf;
        int dtmfPayload;
        bool cn;
        int cnPayload;
    } cases[] = {
        {"neither", withHead({"m=audio 4000 RTP/AVP 0"}), false, 0, false, 0},
        {"telephone-event and static CN",
         withHead({"m=audio 4000 RTP/AVP 0 101 13", "a=rtpmap:101 telephone-event/8000"}), true,
         101, true, 13},
        {"plural name, another number, case ignored",
         withHead({"m=audio 4000 RTP/AVP 0 110 99", "a=rtpmap:110 Telephone-Events/8000",
                   "a=rtpmap:99 cn/16000"}),
         true, 110, true, 99},
        {"the last one wins over several media lines",
         withHead({"m=audio 4000 RTP/AVP 0 100 13", "a=rtpmap:100 telephone-event/8000",
                   "m=audio 5000 RTP/AVP 0 120 105", "a=rtpmap:120 telephone-event/8000",
                   "a=rtpmap:105 CN/16000"}),
         true, 120, true, 105},
        {"without any common voice codec",
         withHead({"m=audio 4000 RTP/AVP 18 101", "a=rtpmap:101 telephone-event/8000"}), true, 101,
         false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CallStateSdp record(sdpOf(c.lines), true);
        ASSERT_FALSE(record.parseSdp(mErr)) << mErr;
        EXPECT_EQ(c.dtmf, record.rfc2833DtmfSupported());
        EXPECT_EQ(c.dtmfPayload, record.rfc2833DtmfPayloadValue());
        EXPECT_EQ(c.cn, record.comfortNoiseSupported());
        EXPECT_EQ(c.cnPayload, record.comfortNoisePayloadValue());
        // The engine's telephone-event record, under the SDP's number.
        MediaEngine::BrevCodecInst dtmf = record.rfc2833DtmfMediaEngineCodec();
        EXPECT_STREQ("telephone-event", dtmf.plname);
        EXPECT_EQ(8000, dtmf.plfreq);
        // Without telephone events in the SDP the codec keeps the engine's number 101, although
        // rfc2833DtmfPayloadValue() gives 0. With "110 Telephone-Events" it becomes 110.
        EXPECT_EQ(c.dtmf ? c.dtmfPayload : 101, dtmf.pltype);
    }
}

// Hold is judged by the address that applies to the selected media line: its own connection if it
// has one, otherwise the session's. Without a selection there is no hold, even if the session sits
// at the zero address.
TEST_F(SdpParseTest, HoldAtTheZeroAddress)
{
    struct
    {
        const char* what;
        std::vector<const char*> lines;
        bool hold;
    } cases[] = {
        {"session-level 0.0.0.0", withHead({"m=audio 4000 RTP/AVP 0"}, "c=IN IP4 0.0.0.0"), true},
        {"media-level 0.0.0.0 under a real address",
         withHead({"m=audio 4000 RTP/AVP 0", "c=IN IP4 0.0.0.0"}), true},
        {"media-level real address under 0.0.0.0",
         withHead({"m=audio 4000 RTP/AVP 0", "c=IN IP4 192.0.2.5"}, "c=IN IP4 0.0.0.0"), false},
        {"only a line that lost on rank is at 0.0.0.0",
         withHead({"m=audio 4000 RTP/AVP 8", "c=IN IP4 0.0.0.0", "m=audio 5000 RTP/AVP 3"}), false},
        {"no common codec", withHead({"m=audio 4000 RTP/AVP 18"}, "c=IN IP4 0.0.0.0"), false},
    };
    for (const auto& c : cases)
    {
        CallStateSdp record(sdpOf(c.lines), true);
        ASSERT_FALSE(record.parseSdp(mErr)) << mErr;
        // In the lost-on-rank case GSM on port 5000 beats PCMA on 4000, so the session's real
        // address counts and the record is not on hold.
        EXPECT_EQ(c.hold, record.isOnRfc3264Hold()) << c.what;
    }
}

TEST_F(SdpParseTest, ParsedOnceOnly)
{
    CallStateSdp record(sdpOf(withHead({"m=audio 4000 RTP/AVP 0"})), true);
    ASSERT_FALSE(record.parseSdp(mErr)) << mErr;
    CodecSelection* first = record.codecSelection(mErr);
    ASSERT_NE(nullptr, first);

    // A changed SDP is not read again: the selection stays as it was.
    record.sdp()->session().media().front().port() = 6000;
    // A repeated parse also returns false, the success value. Only the text in the buffer tells it
    // apart from a first one.
    EXPECT_FALSE(record.parseSdp(mErr));
    EXPECT_STREQ("sdp cannot be parsed multiple times!", mErr);
    // The same pointer comes back, so a selection obtained earlier stays usable after the refused
    // second parse.
    EXPECT_EQ(first, record.codecSelection(mErr));
    EXPECT_EQ(4000u, first->mRtpPort);
}

// finalize() returns true on failure. The remote record is parsed up front, so each refusal below
// comes from the state of the local one.
TEST_F(SdpParseTest, FinalizeNeedsAParsedRecordWithOnePair)
{
    CallStateSdp remote(sdpOf(withHead({"m=audio 4000 RTP/AVP 0"})), false);
    ASSERT_FALSE(remote.parseSdp(mErr));

    CallStateSdp unparsed(sdpOf(withHead({"m=audio 4000 RTP/AVP 0"})), true);
    // This record has no connection pair either, yet the parse message is the one reported: that
    // check comes first.
    EXPECT_TRUE(unparsed.finalize(&remote, mErr));
    EXPECT_STREQ("sdp has not been parsed to finalzie!", mErr);

    // Parsed, with no pair and with two (empty) entries.
    CallStateSdp local(sdpOf(withHead({"m=audio 4000 RTP/AVP 0"})), true);
    ASSERT_FALSE(local.parseSdp(mErr));
    std::memset(mErr, 'x', sizeof(mErr));
    // Having no pair at all is refused with the same text as having too many, because exactly one
    // is required.
    EXPECT_TRUE(local.finalize(&remote, mErr));
    EXPECT_STREQ("too many connections in SDP to finalize! narrow first", mErr);
    local.offeredConnections(
        2, new brevanto::Connection* [2] { nullptr, nullptr });
    EXPECT_TRUE(local.finalize(&remote, mErr));
    EXPECT_STREQ("too many connections in SDP to finalize! narrow first", mErr);
    // One entry that holds no pair.
    delete[] local.offeredConnections();
    // The test frees the two-entry array itself before installing this one. The count of 1 is now
    // right, but the null entry still makes finalize() refuse.
    local.offeredConnections(
        1, new brevanto::Connection* [1] { nullptr });
    EXPECT_TRUE(local.finalize(&remote, mErr));
    EXPECT_STREQ("too many connections in SDP to finalize! narrow first", mErr);
}

// Only the exact value "1" turns in-band tones on, so "11" does not. A value too long to be read
// counts as on.
TEST_F(SdpParseTest, InBandDtmfFollowsTheSetting)
{
    struct
    {
        std::string value;
        bool inBand;
    } cases[] = {{"1", true},
                 {"0", false},
                 {"", false},
                 {"11", false},
                 // Unreadable in the 128-byte buffer: in band.
                 {std::string(200, '0'), true}};
    // One unparsed record serves all cases: the answer depends on the setting alone and is looked
    // up anew at each call.
    CallStateSdp record(sdpOf(withHead({"m=audio 4000 RTP/AVP 0"})), true);
    for (const auto& c : cases)
    {
        ASSERT_FALSE(brevanto::SslOpsHelper::setPropertyValue("audio::event::dtmf_ib",
                                                              c.value.c_str(), mErr));
        EXPECT_EQ(c.inBand, record.inBandDtmfSupported()) << "\"" << c.value << "\"";
    }
    // The setting is not part of the fixture, so it is put back to "1" instead of leaving the 200
    // zeros of the last case for later tests.
    brevanto::SslOpsHelper::setPropertyValue("audio::event::dtmf_ib", "1", mErr);
}

// Uses no fixture, so that no engine is running when the first parse is attempted.
TEST(SdpWithoutMediaEngine, ParseFailsAndCanBeRepeated)
{
    // Guards the precondition: an engine left over from another test would let the first parse
    // succeed.
    ASSERT_FALSE(MediaEngine::initialized());
    char err[256];
    CallStateSdp record(sdpOf(withHead({"m=audio 4000 RTP/AVP 0"})), true);
    // The failed attempt returns true and must not mark the record as parsed, or the second parse
    // below would be refused.
    EXPECT_TRUE(record.parseSdp(err));
    EXPECT_STREQ("cannot call function before calling init()", err);
    EXPECT_EQ(nullptr, record.codecSelection(err));

    // Not parsed: a later parse on a running engine reads it.
    sdptest::MediaEngineHolder engine;
    ASSERT_FALSE(engine.start(err)) << err;
    // The very record that failed before is read now, and the empty text shows that the earlier
    // error message was cleared.
    EXPECT_FALSE(record.parseSdp(err)) << err;
    EXPECT_STREQ("", err);
    ASSERT_NE(nullptr, record.codecSelection(err));
    EXPECT_STREQ("PCMU", record.codecSelection(err)->mMediaEngineCodec.plname);
    engine.stop();
}
