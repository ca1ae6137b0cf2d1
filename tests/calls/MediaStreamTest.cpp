// The media stream of a call on the real media engine (null sound device)
// with an answer SDP of the factory over a pair of the pool; the pair is
// watched through a wrapper that records every call and the channel's
// playout and sending flags at the moment the pair is stopped.
#include "MediaStream.h"
#include "CallStateSdp.h"
#include "CallTestSupport.h"
#include "Connection.h"
#include "EngineCallFixture.h"
#include "SdpFactory/SdpFactory.h"
#include "SdpTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace brevanto;
using calltest::ChannelProbe;
typedef CallManager::CallState CS;

namespace
{

// Stands in for the pool's pair in the local SDP. As in the code it wraps, a return of true means
// failure, with the reason in msg.
class RecordingPair : public Connection
{
public:
    RecordingPair(Connection* inner, int channel)
        : Connection(inner->type(), inner->persistence(), inner->protocol()), mInner(inner),
          mChannel(channel)
    {
    }

    // One list for all methods, so comparing it checks the order of the calls as well as their
    // arguments.
    std::vector<std::string> calls;
    // Makes mutateIf fail; newAnswer creates a new wrapper, which starts with false again.
    bool refuseMutate = false;

    // Queries like this one and the local binding getters are forwarded without an entry, so they
    // don't disturb the expected lists.
    bool getPubliclyAddressableIpAddressPortPair(bool* isNated, bool* overRelay,
                                                 std::string* ipAddress, unsigned* rtp,
                                                 unsigned* rtcp, bool* useTcp, char* msg,
                                                 bool forceRelay) override
    {
        return mInner->getPubliclyAddressableIpAddressPortPair(isNated, overRelay, ipAddress, rtp,
                                                               rtcp, useTcp, msg, forceRelay);
    }
    bool setSendCodec(CodecSelection* selection, char* msg) override
    {
        // The remote RTP port shows which remote SDP the codec selection was taken from.
        calls.push_back("setSendCodec:" + std::to_string(selection->mRtpPort));
        return mInner->setSendCodec(selection, msg);
    }
    bool prepare(MediaEngine* engine, int channel, char* msg) override
    {
        calls.push_back("prepare:" + std::to_string(channel));
        return mInner->prepare(engine, channel, msg);
    }
    // The one recorded call that is not forwarded: the wrapper decides the outcome itself.
    bool mutateIf(const std::string& address, unsigned rtp, unsigned rtcp, char* msg) override
    {
        calls.push_back("mutateIf:" + address + ":" + std::to_string(rtp) + ":" +
                        std::to_string(rtcp));
        if (refuseMutate)
        {
            snprintf(msg, 256, "%s", "TCP relays do not mutate!");
            return true;
        }
        return false; // the pair stays as it is: the peer is not really near by
    }
    bool startStream(char* msg) override
    {
        calls.push_back("startStream");
        return mInner->startStream(msg);
    }
    bool stopStream(char* msg) override
    {
        // The flags are read before the call is forwarded, so they show what the stream had
        // already switched off by then. Reading them after stop could not tell the order.
        calls.push_back(std::string("stopStream playing=") +
                        (ChannelProbe::playing(mChannel) ? "1" : "0") +
                        " sending=" + (ChannelProbe::sending(mChannel) ? "1" : "0"));
        return mInner->stopStream(msg);
    }
    bool redirectStream(CodecSelection* selection, char* msg) override
    {
        calls.push_back("redirectStream:" + std::to_string(selection->mRtpPort));
        return mInner->redirectStream(selection, msg);
    }
    bool reset(char* msg) override
    {
        calls.push_back("reset");
        return mInner->reset(msg);
    }
    unsigned getLocalBindingPort1() override { return mInner->getLocalBindingPort1(); }
    unsigned getLocalBindingPort2() override { return mInner->getLocalBindingPort2(); }
    const std::string& getLocalBindingAddress() override
    {
        return mInner->getLocalBindingAddress();
    }

private:
    // Not owned: it belongs with the local SDP's record, and dropAnswer puts it back there.
    Connection* mInner;
    int mChannel;
};

class MediaStreamTest : public calltest::EnginePoolFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startEngineAndPool());
        ASSERT_FALSE(MediaEngine::getNextAvailableVoiceChannelId(&mChannel, mMsg)) << mMsg;
        mRemote = remoteSdp(testsupport::freePort(false));
        // Needs both mRemote, which it answers, and mChannel, which the wrapper probes.
        ASSERT_NO_FATAL_FAILURE(newAnswer());
    }
    void TearDown() override
    {
        // The answer goes first, while the pool that its pair returns to still exists; the channel
        // is released before the engine stops.
        dropAnswer();
        mRemote.reset();
        if (mChannel >= 0)
            MediaEngine::releaseVoiceChannel(mChannel, mMsg);
        stopPoolAndEngine();
    }

    // A fresh answer with a pair of its own (a stopped relayed pair has given
    // its relay allocation up), watched through the wrapper.
    void newAnswer()
    {
        // Must run before mInner is overwritten, because the old record still needs its own pair
        // back.
        dropAnswer();
        SdpFactory factory(mEngine.engine());
        mLocal.reset(factory.getAnswerSdp(mRemote.get(), false, mMsg));
        ASSERT_TRUE(mLocal != nullptr) << mMsg;
        // The tests watch slot 0 only, so the answer must offer exactly one pair.
        ASSERT_EQ(1u, mLocal->numberOfConnections());
        mInner = mLocal->offeredConnections()[0];
        mPair.reset(new RecordingPair(mInner, mChannel));
        mLocal->setConnection(0, mPair.get());
    }
    // The order matters: the inner pair returns to its slot, then the record is destroyed, and the
    // wrapper goes last so that the record never points to a deleted one. Without an answer it
    // does nothing harmful, so newAnswer can call it the first time too.
    void dropAnswer()
    {
        if (mLocal)
            mLocal->setConnection(0, mInner); // back to the pool with the record
        mLocal.reset();
        mPair.reset();
    }

    std::unique_ptr<CallStateSdp> remoteSdp(int port)
    {
        std::unique_ptr<CallStateSdp> sdp(
            new CallStateSdp(calltest::sdpContents(calltest::peerSdp(port)), true));
        // EXPECT rather than ASSERT, since a fatal googletest assertion needs a function that
        // returns void.
        EXPECT_FALSE(sdp->parseSdp(mMsg)) << mMsg;
        return sdp;
    }

    // Stays -1 until the engine has given a channel, so TearDown releases nothing after an early
    // failure in SetUp.
    int mChannel = -1;
    std::unique_ptr<CallStateSdp> mRemote;
    std::unique_ptr<CallStateSdp> mLocal;
    Connection* mInner = nullptr;
    std::unique_ptr<RecordingPair> mPair;
};

} // namespace

// Start binds the pair after giving it the codec; a redirect only moves the
// pair; stop stops playout, then sending, then the pair, and resets it.
TEST_F(MediaStreamTest, StartRedirectStop)
{
    CS::MediaStream stream(mEngine.engine(), mLocal.get(), mRemote.get(), false, mChannel, false,
                           nullptr);
    bool fallback = false;
    ASSERT_FALSE(stream.start(fallback, mMsg)) << mMsg;
    unsigned firstPort = mRemote->codecSelection(mMsg)->mRtpPort;
    // The codec with the peer's port has to reach the pair before prepare ties it to the channel,
    // and only then does the stream start.
    EXPECT_EQ((std::vector<std::string>{"setSendCodec:" + std::to_string(firstPort),
                                        "prepare:" + std::to_string(mChannel), "startStream"}),
              mPair->calls);
    EXPECT_TRUE(ChannelProbe::playing(mChannel));
    EXPECT_TRUE(ChannelProbe::sending(mChannel));
    // The stream took its pair from the local SDP, so it reports the wrapper and not the inner
    // pair.
    EXPECT_EQ(mPair.get(), stream.connection());

    mPair->calls.clear();
    std::unique_ptr<CallStateSdp> moved = remoteSdp(testsupport::freePort(false));
    unsigned secondPort = moved->codecSelection(mMsg)->mRtpPort;
    ASSERT_FALSE(stream.redirect(moved.get(), true, true, mMsg)) << mMsg;
    // A single entry: no stop, prepare or start takes place, and the port is that of the new
    // remote SDP.
    EXPECT_EQ(std::vector<std::string>{"redirectStream:" + std::to_string(secondPort)},
              mPair->calls);
    EXPECT_TRUE(ChannelProbe::sending(mChannel));
    EXPECT_FALSE(MediaEngine::isSRTPSession(mChannel)); // the flag of redirect is not read

    mPair->calls.clear();
    EXPECT_FALSE(stream.stop(mMsg));
    // Both flags are already 0 when the pair is asked to stop, and the reset comes after it.
    EXPECT_EQ((std::vector<std::string>{"stopStream playing=0 sending=0", "reset"}), mPair->calls);
    EXPECT_FALSE(ChannelProbe::playing(mChannel));
    EXPECT_FALSE(ChannelProbe::sending(mChannel));
}

// The flag given to start works both ways. Going in, it allows the stream to go on with the
// unchanged pair when the peer's address is refused; coming out, it is still true only in the case
// where the pair accepted the address.
TEST_F(MediaStreamTest, Rendezvous)
{
    struct Case
    {
        const char* name;
        bool params;
        unsigned rtpPort;
        bool refuse;
        bool fallback;
        bool failed;
        bool fallbackAfter;
        std::vector<std::string> calls;
    };
    // These entries can be built once, because newAnswer changes neither the channel nor mRemote.
    std::string prepare = "prepare:" + std::to_string(mChannel);
    std::string send = "setSendCodec:" + std::to_string(mRemote->codecSelection(mMsg)->mRtpPort);
    // RTCP is expected one port above RTP, so 40000 gives "40000:40001". A refusal without
    // fallback ends the list at mutateIf, before the pair is prepared.
    Case cases[] = {
        {"accepted",
         true,
         40000,
         false,
         true,
         false,
         true,
         {send, "mutateIf:192.0.2.44:40000:40001", prepare, "startStream"}},
        {"refused, fallback",
         true,
         40000,
         true,
         true,
         false,
         false,
         {send, "mutateIf:192.0.2.44:40000:40001", prepare, "startStream"}},
        {"refused, no fallback",
         true,
         40000,
         true,
         false,
         true,
         false,
         {send, "mutateIf:192.0.2.44:40000:40001"}},
        // RTCP would land on port 65536: refused before the pair is asked
        {"port too high", true, 65535, false, true, false, false, {send, prepare, "startStream"}},
        {"no parameters", false, 0, false, true, false, false, {send, prepare, "startStream"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(newAnswer());
        CS::PeerRendezvousParams params;
        params.rtpPort = c.rtpPort;
        snprintf(params.address, sizeof(params.address), "%s", "192.0.2.44");
        // From here the list holds only what start does.
        mPair->calls.clear();
        mPair->refuseMutate = c.refuse;
        // The flag before the parameters is true in every case, so "no parameters" differs by its
        // null pointer alone.
        CS::MediaStream stream(mEngine.engine(), mLocal.get(), mRemote.get(), false, mChannel, true,
                               c.params ? &params : nullptr);
        bool fallback = c.fallback;
        EXPECT_EQ(c.failed, stream.start(fallback, mMsg)) << mMsg;
        EXPECT_EQ(c.fallbackAfter, fallback);
        // Compared before stop, which would add entries of its own.
        EXPECT_EQ(c.calls, mPair->calls);
        stream.stop(mMsg);
    }
}

TEST_F(MediaStreamTest, WithoutAUsablePair)
{
    // a stream that never started: stop still stops the channel and succeeds
    CS::MediaStream idle(mEngine.engine(), mLocal.get(), mRemote.get(), false, mChannel, false,
                         nullptr);
    EXPECT_FALSE(idle.stop(mMsg));
    EXPECT_TRUE(idle.redirect(mRemote.get(), false, false, mMsg));
    EXPECT_STREQ("no media stream to redirect", mMsg);
    // Neither the stop nor the refused redirect reached the pair.
    EXPECT_TRUE(mPair->calls.empty());

    // a local SDP that offers no pair
    CallStateSdp bare(calltest::sdpContents(calltest::peerSdp(40010)), false);
    ASSERT_FALSE(bare.parseSdp(mMsg)) << mMsg;
    CS::MediaStream stream(mEngine.engine(), &bare, mRemote.get(), false, mChannel, false, nullptr);
    bool fallback = false;
    EXPECT_TRUE(stream.start(fallback, mMsg));
    EXPECT_STREQ("invalid number of offered connections in SDP!", mMsg);

    // no codec in common with the peer
    std::unique_ptr<CallStateSdp> g729(new CallStateSdp(
        calltest::sdpContents(calltest::peerSdp(40012, "18", {"18 G729/8000"})), true));
    ASSERT_FALSE(g729->parseSdp(mMsg)) << mMsg;
    CS::MediaStream nocodec(mEngine.engine(), mLocal.get(), g729.get(), false, mChannel, false,
                            nullptr);
    EXPECT_TRUE(nocodec.start(fallback, mMsg));
    EXPECT_STREQ("critical failure. codec selection is null", mMsg);
    // The list was not cleared in this test, so it also shows that the start without a codec
    // failed before the pair was given anything to do.
    EXPECT_TRUE(mPair->calls.empty());
}
