// Channel streaming: stream operations, received packets, payload changes
// and call statistics.
#include "MediaTestSupport.h"

#include <functional>

using namespace brevanto;

namespace
{
// Builds a PCMU codec by hand, so these tests do not depend on the engine's codec list. The record
// is zeroed first so that no field or name byte is left undefined; the rate fits the 8 bits per
// sample of PCMU, 8000 x 8 = 64000.
MediaEngine::BrevCodecInst pcmu()
{
    MediaEngine::BrevCodecInst codec;
    std::memset(&codec, 0, sizeof(codec));
    codec.pltype = 0;
    std::snprintf(codec.plname, sizeof(codec.plname), "PCMU");
    codec.plfreq = 8000;
    codec.pacsize = 160;
    codec.channels = 1;
    codec.rate = 64000;
    codec.preference = 6;
    return codec;
}
} // namespace

// Runs every table entry twice, first with the kit call failing and then with it working. The
// second run shows that a failure does not block the operation afterwards.
TEST_F(MediaFixture, EveryStreamFailureReportsItsTextAndErrorClass)
{
    ASSERT_FALSE(initEngine());
    int channel = claim();
    MediaEngine::BrevCodecInst codec = pcmu();
    struct Case
    {
        const char* op;
        // The codes probe the edges of the error classes: 9000 and 9099 give the limited text,
        // 10000 and 10099 the hardware text. Their neighbours 8999 and 10100 already fall back to
        // the unexpected text, as do the other codes in the 8000s.
        int code;
        const char* text;
        const char* report;
        std::function<bool(char*)> call;
    } cases[] = {
        {"SetRecPort", 8020, "startListen(): failed! (1)", UNEXPECTED_TEXT,
         [&](char* m) { return MediaEngine::startListen(channel, 5004, m); }},
        {"StartListen", 9001, "startListen(): failed! (2)", LIMITED_TEXT,
         [&](char* m) { return MediaEngine::startListen(channel, 5004, m); }},
        {"StopListen", 10002, "stopListen(): failed!", HARDWARE_TEXT,
         [&](char* m) { return MediaEngine::stopListen(channel, m); }},
        {"SetSendCodec", 8006, "startSend(): failed! (3)", UNEXPECTED_TEXT,
         [&](char* m) { return MediaEngine::startSend(channel, "127.0.0.1", 5004, &codec, m); }},
        {"StartSend", 10099, "startSend(): failed! (4)", HARDWARE_TEXT,
         [&](char* m) { return MediaEngine::startSend(channel, "127.0.0.1", 5004, &codec, m); }},
        {"StopSend", 9099, "stopSend(): failed!", LIMITED_TEXT,
         [&](char* m) { return MediaEngine::stopSend(channel, m); }},
        {"StartPlayout", 10100, "startPlayout(): failed!", UNEXPECTED_TEXT,
         [&](char* m) { return MediaEngine::startPlayout(channel, m); }},
        {"StopPlayout", 8999, "stopPlayout(): failed!", UNEXPECTED_TEXT,
         [&](char* m) { return MediaEngine::stopPlayout(channel, m); }},
        {"SetRecPayloadType", 9000, "error while setRecPayloadType()", LIMITED_TEXT,
         [&](char* m) { return MediaEngine::setRecPayloadType(channel, &codec, m); }},
        {"SetSendTransport", 10000, "failed to set external transport", HARDWARE_TEXT,
         [&](char* m) { return MediaEngine::setExtUdpTransport(channel, "", 0, 0, -1, -1, m); }},
        {"SetSendTransport", 8003, "failed in MediaEngine::setExtVrlTransport() ", UNEXPECTED_TEXT,
         [&](char* m) { return MediaEngine::setExtVrlTransport(channel, "", 0, 0, -1, -1, m); }},
    };
    for (const auto& c : cases)
    {
        // Traced by text and not by op, because SetSendTransport stands in the table twice, once
        // for each transport function.
        SCOPED_TRACE(c.text);
        media.clear();
        kit.fail(c.op, c.code);
        // Fills the buffer with x so that text left unwritten would show up in the comparison. The
        // last byte is set to zero to keep it a valid string.
        std::memset(msg, 'x', sizeof(msg) - 1);
        msg[sizeof(msg) - 1] = '\0';
        EXPECT_TRUE(c.call(msg));
        EXPECT_STREQ(c.text, msg);
        EXPECT_EQ(std::vector<std::string>{c.report}, mediaErrorTexts());
        kit.heal(c.op);
        // The payload change writes its buffer only on failure.
        bool clears = std::string(c.op) != "SetRecPayloadType";
        // An operation that clears its buffer must turn the x's into an empty string. For the
        // payload change the buffer is emptied beforehand, so the same check below shows that
        // success writes nothing into it.
        std::memset(msg, clears ? 'x' : '\0', sizeof(msg) - 1);
        EXPECT_FALSE(c.call(msg));
        EXPECT_STREQ("", msg);
    }
}

TEST_F(MediaFixture, StreamOperationsCheckTheEngineAndTheChannel)
{
    MediaEngine::BrevCodecInst codec = pcmu();
    EXPECT_TRUE(MediaEngine::startPlayout(0, msg));
    EXPECT_STREQ("cannot call function before calling init()", msg);
    ASSERT_FALSE(initEngine());
    // An unknown channel leaves startPlayout's and startSend's buffer as it was.
    std::strcpy(msg, "untouched");
    EXPECT_TRUE(MediaEngine::startPlayout(55, msg));
    EXPECT_STREQ("untouched", msg);
    EXPECT_TRUE(MediaEngine::startSend(55, "127.0.0.1", 1, &codec, msg));
    EXPECT_STREQ("untouched", msg);
    // Unlike the two start calls, stopSend empties the buffer even for an unknown channel, so
    // "untouched" is gone.
    EXPECT_TRUE(MediaEngine::stopSend(55, msg));
    EXPECT_STREQ("", msg);
    EXPECT_EQ(0u, kit.count("StartPlayout"));

    // A failed receive port is not followed by listening.
    int channel = claim();
    kit.fail("SetRecPort");
    EXPECT_TRUE(MediaEngine::startListen(channel, 5004, msg));
    EXPECT_EQ(0u, kit.count("StartListen"));
    EXPECT_EQ(1u, mediaErrorTexts().size());

    // The codec reaches the kit field by field.
    ASSERT_FALSE(MediaEngine::startSend(channel, "127.0.0.1", 5004, &codec, msg));
    // The recorded values are the codec's plname, pltype and plfreq, in that order.
    EXPECT_TRUE(kit.called("SetSendCodec(" + std::to_string(channel) + ",PCMU,0,8000)"));
}

TEST_F(MediaFixture, ReceivedPacketsReachTheKitOnlyWhilePlaying)
{
    ASSERT_FALSE(initEngine());
    int channel = claim();
    char packet[172] = {};
    // A voice packet for a channel that is not playing is dropped and still counts as success, so
    // the answer alone does not tell whether it was delivered. Control packets go through without
    // playout.
    EXPECT_FALSE(MediaEngine::receivedRtpPacket(channel, packet, sizeof(packet)));
    EXPECT_EQ(0u, kit.count("ReceivedRTPPacket"));
    EXPECT_FALSE(MediaEngine::receivedRtcpPacket(channel, packet, 40));
    EXPECT_EQ(1u, kit.count("ReceivedRTCPPacket"));

    ASSERT_FALSE(MediaEngine::startPlayout(channel, msg));
    EXPECT_FALSE(MediaEngine::receivedRtpPacket(channel, packet, sizeof(packet)));
    EXPECT_TRUE(kit.called("ReceivedRTPPacket(" + std::to_string(channel) + ",172)"));
    // The message arrives through a queue, so the test waits for it, for up to 5000 ms, instead of
    // checking at once.
    EXPECT_TRUE(queued.waitFor("spkr 7 0 9", 1, 5000));

    kit.fail("ReceivedRTPPacket", 8015);
    kit.fail("ReceivedRTCPPacket", 8016);
    media.clear();
    EXPECT_TRUE(MediaEngine::receivedRtpPacket(channel, packet, sizeof(packet)));
    EXPECT_TRUE(MediaEngine::receivedRtcpPacket(channel, packet, 40));
    // Packet errors are returned to the caller but raise no media error report, unlike the stream
    // operations above.
    EXPECT_TRUE(mediaErrorTexts().empty());
    EXPECT_TRUE(MediaEngine::receivedRtpPacket(77, packet, sizeof(packet)));

    ASSERT_FALSE(MediaEngine::stopPlayout(channel, msg));
    kit.heal("ReceivedRTPPacket");
    // Delivered packets from earlier would still be counted, so the list is emptied before
    // checking that playout has really stopped the delivery.
    kit.clearCalls();
    EXPECT_FALSE(MediaEngine::receivedRtpPacket(channel, packet, sizeof(packet)));
    EXPECT_EQ(0u, kit.count("ReceivedRTPPacket"));
}

TEST_F(MediaFixture, PayloadChangeRestartsPlayingChannelsAndOnlySendersSendAgain)
{
    ASSERT_FALSE(initEngine());
    MediaEngine::BrevCodecInst codec = pcmu();
    int a = claim(); // 0: sending and playing
    claim();
    claim();
    int b = claim(); // 3: playing only
    ASSERT_FALSE(MediaEngine::startSend(a, "127.0.0.1", 1, &codec, msg));
    ASSERT_FALSE(MediaEngine::startPlayout(a, msg));
    ASSERT_FALSE(MediaEngine::startPlayout(b, msg));
    kit.clearCalls();

    ASSERT_FALSE(MediaEngine::setRecPayloadType(b, &codec, msg)) << msg;
    // The change is asked for channel 3 only, yet channel 0 is stopped and restarted too because
    // it is playing. Just channel 0 was sending, so it alone gets StopSend and StartSend; the idle
    // channels 1 and 2 do not appear.
    std::vector<std::string> expected = {
        "StopSend(0)",  "StopPlayout(0)",  "StopPlayout(3)", "SetRecPayloadType(3,PCMU,0)",
        "StartSend(0)", "StartPlayout(0)", "StartPlayout(3)"};
    EXPECT_EQ(expected, kit.calls());

    // Once stopped, a channel no longer sends after a change.
    ASSERT_FALSE(MediaEngine::stopSend(a, msg));
    kit.clearCalls();
    ASSERT_FALSE(MediaEngine::setRecPayloadType(a, &codec, msg));
    EXPECT_EQ(0u, kit.count("StartSend"));
    // Channels 0 and 3 both still play, which makes two restarts.
    EXPECT_EQ(2u, kit.count("StartPlayout"));
}

TEST_F(MediaFixture, StopPlayoutEndsARecordingFirst)
{
    ASSERT_FALSE(initEngine());
    int index = -1;
    ASSERT_FALSE(MediaEngine::getNextAvailableVoiceChannelId(&index, msg));
    // Both numbers are needed: playout works on the channel, recording on the index.
    int channel = MediaEngine::getChannel(index);
    ASSERT_FALSE(MediaEngine::startPlayout(channel, msg));
    ASSERT_FALSE(MediaEngine::startRecordingChannel(index, "/tmp/call.wav", msg, false));

    kit.fail("StopRecordingCall");
    // If the recording cannot be stopped, playout goes on and msg carries the recording's error
    // text. The state stays 1, so the second attempt below still finds a recording to end.
    EXPECT_TRUE(MediaEngine::stopPlayout(channel, msg));
    EXPECT_STREQ("error while stopRecordingCall()", msg);
    EXPECT_EQ(0u, kit.count("StopPlayout"));
    EXPECT_EQ(1, MediaEngineAccess::recording(index));

    kit.heal("StopRecordingCall");
    kit.clearCalls();
    ASSERT_FALSE(MediaEngine::stopPlayout(channel, msg)) << msg;
    EXPECT_LT(kit.indexOf("StopRecordingCall()"),
              kit.indexOf("StopPlayout(" + std::to_string(channel) + ")"));
    EXPECT_EQ(0, MediaEngineAccess::recording(index));
}

TEST_F(MediaFixture, CallStatisticsCopyTheKitsRecord)
{
    // All nine values differ, so two swapped fields would be noticed. 70000 is above 65535, so a
    // copy through 16 bits would arrive as 4464.
    kit.stats = {12, 3, 70000, 160, 45, 17200, 100, 16900, 98};
    CBrevantoAPI::CallStatistics stats;
    std::memset(&stats, 0, sizeof(stats));
    ASSERT_FALSE(MediaEngine::getCallStatistics(4, &stats, msg));
    EXPECT_EQ(12, stats.fractionLost);
    EXPECT_EQ(3u, stats.cumulativeLost);
    EXPECT_EQ(70000u, stats.extendedMax);
    EXPECT_EQ(160u, stats.jitter);
    EXPECT_EQ(45u, stats.rttMs);
    EXPECT_EQ(17200u, stats.bytesSent);
    EXPECT_EQ(100u, stats.packetsSent);
    EXPECT_EQ(16900u, stats.bytesReceived);
    EXPECT_EQ(98u, stats.packetsReceived);
    // The kit's record sets no quality here. The field was zeroed before the call, so the -1 must
    // have been written by getCallStatistics itself.
    EXPECT_FLOAT_EQ(-1.0f, stats.quality);

    kit.fail("RTCPStat");
    // A marker that differs from the kit's 160: if it is still 5 after the failed call, the jitter
    // was not overwritten.
    stats.jitter = 5;
    EXPECT_TRUE(MediaEngine::getCallStatistics(4, &stats, msg));
    EXPECT_STREQ("failed to fire call-stats", msg);
    EXPECT_EQ(5u, stats.jitter);
    EXPECT_TRUE(mediaErrorTexts().empty());
}
