// Two voice channels of the media engine, on the real voice engine's file
// devices, call each other through connection pairs from the pool: over
// direct UDP, relayed UDP and the relay's TCP link. The tone one channel
// captures must be heard in the other channel's playout.
#include "AudioCheck.h"
#include "CodecSelection.h"
#include "EventListeners.h"
#include "PoolFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <strings.h>

using namespace relaytest;
using brevanto::Connection;
using brevanto::MediaEngine;

namespace
{

enum MediaPath
{
    DirectUdp,
    RelayedUdp,
    RelayTcpLink
};

struct Offer
{
    bool isNated = false;
    bool overRelay = false;
    bool useTcp = false;
    std::string address;
    unsigned rtp = 0;
    unsigned rtcp = 0;
};

class MediaFixture : public PoolFixture
{
protected:
    brevanto::MediaEngine* mediaEngine() override { return mEngine.get(); }

    void SetUp() override
    {
        setenv("BRAPI_AUDIO_DEVICE", "null", 1);
        MediaEngine::setConnectionTesterFactory(nullptr);
        mListeners.reset(new brevanto::EventListeners(nullptr));
        mEngine.reset(new MediaEngine(mListeners.get(), 1));
        ASSERT_FALSE(mEngine->init("alice", "example.test", "secret", "", mMsg)) << mMsg;
        // The capture plays the tone the playout carries: no echo
        // cancelling, gain or noise processing of it.
        ASSERT_FALSE(MediaEngine::setAcousticEchoCancellation(0, mMsg)) << mMsg;
        ASSERT_FALSE(MediaEngine::setAutomaticGainControl(false, mMsg)) << mMsg;
        ASSERT_FALSE(MediaEngine::setNoiseSuppression(false, 0, mMsg)) << mMsg;
        ASSERT_TRUE(findCodec("PCMU", &mPcmu));
        PoolFixture::SetUp();
        // The tester factory installed with the pool stays out of these tests.
        MediaEngine::setConnectionTesterFactory(nullptr);
    }
    void TearDown() override
    {
        PoolFixture::TearDown();
        MediaEngine::setSoundDevice("null", "null", mMsg);
        mEngine.reset();
        mListeners.reset();
    }
    bool findCodec(const char* name, MediaEngine::BrevCodecInst* out)
    {
        for (int i = 0; !MediaEngine::getCodecInfo(i, out, mMsg); ++i)
        {
            if (strcasecmp(out->plname, name) == 0 && out->plfreq == 8000)
                return true;
        }
        return false;
    }
    int claim()
    {
        int index = -1;
        EXPECT_FALSE(MediaEngine::getNextAvailableVoiceChannelId(&index, mMsg)) << mMsg;
        return index;
    }
    bool offer(Connection* pair, Offer& out, bool forceRelay)
    {
        return pair->getPubliclyAddressableIpAddressPortPair(&out.isNated, &out.overRelay,
                                                             &out.address, &out.rtp, &out.rtcp,
                                                             &out.useTcp, mMsg, forceRelay);
    }
    uint32_t packetsReceived(int index)
    {
        brevanto::CBrevantoAPI::CallStatistics stats{};
        char msg[256];
        if (MediaEngine::getCallStatistics(MediaEngine::getChannel(index), &stats, msg))
            return 0;
        return stats.packetsReceived;
    }

    testsupport::TempDir mDir;
    std::unique_ptr<brevanto::EventListeners> mListeners;
    std::unique_ptr<MediaEngine> mEngine;
    MediaEngine::BrevCodecInst mPcmu;
};

class MediaPathTest : public MediaFixture, public ::testing::WithParamInterface<MediaPath>
{
};

} // namespace

TEST_P(MediaPathTest, VoiceReachesTheFarChannel)
{
    const MediaPath path = GetParam();
    const std::string in = mDir.file("tone.wav"), out = mDir.file("out.wav");
    ASSERT_TRUE(writeTone(in, 1000, 4.0));
    ASSERT_FALSE(MediaEngine::setSoundDevice(("file:" + in).c_str(), ("file:" + out).c_str(), mMsg))
        << mMsg;

    auto fetch = [&]
    {
        return path == RelayTcpLink ? mPool->fetchTcpConnection(0, 2, mMsg)
                                    : mPool->fetchUdpConnection(0, 2, mMsg);
    };
    Connection* pairA = fetch();
    Connection* pairB = fetch();
    ASSERT_NE(nullptr, pairA) << mMsg;
    ASSERT_NE(nullptr, pairB) << mMsg;

    // Each side offers its public address; each sends to the other's offer.
    Offer a, b;
    ASSERT_FALSE(offer(pairA, a, path == RelayedUdp)) << mMsg;
    ASSERT_FALSE(offer(pairB, b, path == RelayedUdp)) << mMsg;
    EXPECT_EQ(path != DirectUdp, a.overRelay);
    EXPECT_EQ(path == RelayTcpLink, a.useTcp);
    brevanto::CodecSelection toB, toA;
    toB.mMediaEngineCodec = mPcmu;
    toB.mAddress = b.address;
    toB.mRtpPort = b.rtp;
    toB.mRtcpPort = b.rtcp;
    toA.mMediaEngineCodec = mPcmu;
    toA.mAddress = a.address;
    toA.mRtpPort = a.rtp;
    toA.mRtcpPort = a.rtcp;
    ASSERT_FALSE(pairA->setSendCodec(&toB, mMsg));
    ASSERT_FALSE(pairB->setSendCodec(&toA, mMsg));

    const int chanA = claim(), chanB = claim();
    for (int index : {chanA, chanB})
        ASSERT_FALSE(MediaEngine::setRecPayloadType(MediaEngine::getChannel(index), &mPcmu, mMsg))
            << mMsg;
    ASSERT_FALSE(pairA->prepare(mEngine.get(), chanA, mMsg)) << mMsg;
    ASSERT_FALSE(pairB->prepare(mEngine.get(), chanB, mMsg)) << mMsg;
    // B's microphone is muted: what the playout carries came from A.
    ASSERT_FALSE(MediaEngine::muteChannel(MediaEngine::getChannel(chanB), true, mMsg)) << mMsg;
    ASSERT_FALSE(pairA->startStream(mMsg)) << mMsg;
    ASSERT_FALSE(pairB->startStream(mMsg)) << mMsg;

    // Both directions carry packets; 60 packets are 1.2 s of sound.
    EXPECT_TRUE(waitUntil([&] { return packetsReceived(chanB) >= 60; }, 10000))
        << packetsReceived(chanB);
    EXPECT_TRUE(waitUntil([&] { return packetsReceived(chanA) >= 20; }, 5000))
        << packetsReceived(chanA);

    // The end of a call: the channel stops before its pair, which may close
    // the sockets the channel sends on.
    for (int index : {chanA, chanB})
    {
        EXPECT_FALSE(MediaEngine::stopPlayout(MediaEngine::getChannel(index), mMsg)) << mMsg;
        EXPECT_FALSE(MediaEngine::stopSend(MediaEngine::getChannel(index), mMsg)) << mMsg;
    }
    EXPECT_FALSE(pairA->stopStream(mMsg));
    EXPECT_FALSE(pairB->stopStream(mMsg));
    std::vector<int16_t> played;
    waitUntil(
        [&]
        {
            played = readWave(out);
            return !played.empty();
        },
        3000);
    const std::vector<int16_t> steady = steadyPart(played);
    ASSERT_FALSE(steady.empty()) << "no audio arrived";
    EXPECT_TRUE(toneDominates(steady, 1000));

    if (path != DirectUdp)
    {
        // The relayed streams' allocations end with the streams.
        EXPECT_TRUE(
            mRelay.process().waitForOutput(path == RelayTcpLink ? "link closed" : "torn down"));
    }
    EXPECT_FALSE(MediaEngine::releaseVoiceChannel(chanA, mMsg)) << mMsg;
    EXPECT_FALSE(MediaEngine::releaseVoiceChannel(chanB, mMsg)) << mMsg;
    EXPECT_FALSE(mPool->releaseConnection(pairA, mMsg));
    EXPECT_FALSE(mPool->releaseConnection(pairB, mMsg));
}

std::string pathName(const ::testing::TestParamInfo<MediaPath>& info)
{
    static const char* const names[] = {"DirectUdp", "RelayedUdp", "RelayTcpLink"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Paths, MediaPathTest,
                         ::testing::Values(DirectUdp, RelayedUdp, RelayTcpLink), pathName);

using StreamStartTest = MediaFixture;

TEST_F(StreamStartTest, AFailedStartReportsItsOwnReason)
{
    Connection* pair = mPool->fetchUdpConnection(0, 2, mMsg);
    ASSERT_NE(nullptr, pair);
    Offer own;
    ASSERT_FALSE(offer(pair, own, false)) << mMsg;
    brevanto::CodecSelection selection;
    selection.mMediaEngineCodec = mPcmu;
    std::snprintf(selection.mMediaEngineCodec.plname, sizeof(selection.mMediaEngineCodec.plname),
                  "%s", "NOSUCHCODEC");
    selection.mAddress = "127.0.0.1";
    selection.mRtpPort = own.rtp;
    selection.mRtcpPort = own.rtcp;
    ASSERT_FALSE(pair->setSendCodec(&selection, mMsg));
    const int chan = claim();
    ASSERT_FALSE(pair->prepare(mEngine.get(), chan, mMsg)) << mMsg;
    // The send codec is refused: the text is the refusal's, not the one of
    // the stop that cleans up after it.
    EXPECT_TRUE(pair->startStream(mMsg));
    EXPECT_STRNE("", mMsg);
    EXPECT_FALSE(MediaEngine::stopPlayout(MediaEngine::getChannel(chan), mMsg)) << mMsg;
    EXPECT_FALSE(pair->stopStream(mMsg));
    EXPECT_FALSE(MediaEngine::releaseVoiceChannel(chan, mMsg)) << mMsg;
    EXPECT_FALSE(mPool->releaseConnection(pair, mMsg));
}
