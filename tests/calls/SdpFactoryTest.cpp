// This side's SDPs as the factories write them: the offer, the answer with
// its payload numbering after the offer, and the hold offer, over the voice
// engine's codec table and a connection pair of the pool (a STUN server and
// the testbed relay on loopback). Whole texts are compared; only the random
// session id and the pair's public address and ports are filled in.
#include "SdpFactory/SdpFactory.h"
#include "../relay/PoolFixture.h"
#include "CallStateSdp.h"
#include "CodecSelection.h"
#include "SdpFactory/SdpScheme/StunSdpFactory.h"
#include "SdpTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using brevanto::CallStateSdp;
using brevanto::CodecSelection;
using brevanto::Connection;
using brevanto::SdpFactory;
using sdptest::sdpOf;
using sdptest::textOf;

namespace
{

// The text of one of this side's SDPs.
std::string sdpText(uint64_t sessionId, const std::string& address, unsigned port,
                    const std::string& formats, const std::vector<std::string>& rtpmaps,
                    int rtcpPort)
{
    std::string text = "v=0\r\no=TalvoProject " + std::to_string(sessionId) + " 1 IN IP4 " +
                       address + "\r\ns=TalvoAudioSession\r\nc=IN IP4 " + address +
                       "\r\nt=0 0\r\nm=audio " + std::to_string(port) + " RTP/AVP " + formats +
                       "\r\n";
    for (const std::string& map : rtpmaps)
        text += "a=rtpmap:" + map + "\r\n";
    if (rtcpPort >= 0)
        text += "a=rtcp:" + std::to_string(rtcpPort) + "\r\n";
    return text;
}

std::vector<std::string> engineRtpmaps()
{
    return std::vector<std::string>(std::begin(sdptest::kEngineRtpmaps),
                                    std::end(sdptest::kEngineRtpmaps));
}

uint64_t sessionIdOf(CallStateSdp* sdp)
{
    return sdp->sdp()->session().origin().getSessionId();
}

unsigned portOf(CallStateSdp* sdp)
{
    return static_cast<unsigned>(sdp->sdp()->session().media().front().port());
}

class SdpFactoryTest : public relaytest::PoolFixture
{
protected:
    brevanto::MediaEngine* mediaEngine() override { return mEngine.engine(); }

    void SetUp() override
    {
        ASSERT_FALSE(mEngine.start(mMsg)) << mMsg;
        PoolFixture::SetUp();
        // The bandwidth tester installed with the pool stays out of these tests.
        brevanto::MediaEngine::setConnectionTesterFactory(nullptr);
        mFactory.reset(new SdpFactory(mEngine.engine()));
    }
    void TearDown() override
    {
        mFactory.reset();
        PoolFixture::TearDown();
        mEngine.stop();
    }

    // The peer's offer, parsed as the call record keeps it.
    std::unique_ptr<CallStateSdp> offer(std::initializer_list<const char*> media,
                                        const char* address = "192.0.2.10")
    {
        std::string connection = std::string("c=IN IP4 ") + address;
        std::string text = "v=0\r\no=peer 7 7 IN IP4 " + std::string(address) + "\r\ns=-\r\n" +
                           connection + "\r\nt=0 0\r\n";
        for (const char* line : media)
            text += std::string(line) + "\r\n";
        resip::SdpContents sdp;
        EXPECT_TRUE(sdp.parse(text.c_str())) << text;
        std::unique_ptr<CallStateSdp> record(new CallStateSdp(sdp, true));
        EXPECT_FALSE(record->parseSdp(mMsg)) << mMsg;
        return record;
    }

    // True when the pool has a free pair to hand out (the persistent one
    // once it exists).
    bool pairFree()
    {
        char msg[256];
        Connection* pair = mPool->fetchUdpConnection(0, 1, msg);
        if (!pair)
            return false;
        mPool->releaseConnection(pair, msg);
        return true;
    }

    sdptest::MediaEngineHolder mEngine;
    std::unique_ptr<SdpFactory> mFactory;
};

} // namespace

TEST_F(SdpFactoryTest, OfferText)
{
    std::unique_ptr<CallStateSdp> offer(mFactory->getOfferSdp(false, mMsg));
    ASSERT_NE(nullptr, offer) << mMsg;
    EXPECT_STREQ("", mMsg);

    ASSERT_EQ(1u, offer->numberOfConnections());
    Connection* pair = offer->offeredConnections()[0];
    ASSERT_NE(nullptr, pair);
    EXPECT_EQ(Connection::CONNECTION_UDP, pair->protocol());
    EXPECT_TRUE(pair->inUse());
    // On loopback's open NAT the public ports are the pair's own.
    EXPECT_EQ(sdpText(sessionIdOf(offer.get()), "127.0.0.1", pair->getLocalBindingPort1(),
                      sdptest::kEngineFormats, engineRtpmaps(),
                      static_cast<int>(pair->getLocalBindingPort2())),
              textOf(*offer->sdp()));

    // The record is parsed: the best codec of the table at this side's address.
    CodecSelection* selection = offer->codecSelection(mMsg);
    ASSERT_NE(nullptr, selection);
    EXPECT_TRUE(selection->mIsOffer);
    EXPECT_STREQ("GSM", selection->mMediaEngineCodec.plname);
    EXPECT_EQ("127.0.0.1", selection->mAddress);
    EXPECT_EQ(pair->getLocalBindingPort2(), selection->mRtcpPort);
    EXPECT_TRUE(offer->rfc2833DtmfSupported());
    EXPECT_EQ(101, offer->rfc2833DtmfPayloadValue());
    EXPECT_TRUE(offer->comfortNoiseSupported());
    EXPECT_EQ(105, offer->comfortNoisePayloadValue());
    EXPECT_FALSE(offer->isOnRfc3264Hold());

    // Destroying the record gives the pair back.
    EXPECT_FALSE(pairFree());
    offer.reset();
    EXPECT_TRUE(pairFree());
}

TEST_F(SdpFactoryTest, AnswerTextsNumberAfterTheOffer)
{
    struct
    {
        const char* what;
        std::initializer_list<const char*> media;
        const char* formats;
        std::vector<std::string> rtpmaps;
    } cases[] = {
        // Every engine codec is answered, under its own numbers.
        {"a single static codec offered",
         {"m=audio 4000 RTP/AVP 0"},
         sdptest::kEngineFormats,
         engineRtpmaps()},
        {"the engine's own numbers",
         {"m=audio 4000 RTP/AVP 0 97 98 101", "a=rtpmap:97 speex/8000", "a=rtpmap:98 speex/16000",
          "a=rtpmap:101 telephone-event/8000"},
         sdptest::kEngineFormats,
         engineRtpmaps()},
        // A dynamically numbered codec takes the offer's number.
        {"telephone-event under another number",
         {"m=audio 4000 RTP/AVP 0 100", "a=rtpmap:100 telephone-event/8000"},
         "3 0 8 100 13 105 97 98",
         {"3 GSM/8000", "0 PCMU/8000", "8 PCMA/8000", "100 telephone-event/8000", "13 CN/8000",
          "105 CN/16000", "97 speex/8000", "98 speex/16000"}},
        {"the plural name",
         {"m=audio 4000 RTP/AVP 0 110", "a=rtpmap:110 telephone-events/8000"},
         "3 0 8 110 13 105 97 98",
         {"3 GSM/8000", "0 PCMU/8000", "8 PCMA/8000", "110 telephone-event/8000", "13 CN/8000",
          "105 CN/16000", "97 speex/8000", "98 speex/16000"}},
        // The offer's number wins over the one the engine listed earlier,
        // which moves to the smallest free number.
        {"an earlier codec gives way to the offer's number",
         {"m=audio 4000 RTP/AVP 0 101", "a=rtpmap:101 speex/8000"},
         "3 0 8 96 13 105 101 98",
         {"3 GSM/8000", "0 PCMU/8000", "8 PCMA/8000", "96 telephone-event/8000", "13 CN/8000",
          "105 CN/16000", "101 speex/8000", "98 speex/16000"}},
        // A number already given out goes to a codec the offer did not name
        // only once: the later one takes the smallest free number.
        {"a later codec gives way to an adopted number",
         {"m=audio 4000 RTP/AVP 0 98", "a=rtpmap:98 speex/8000"},
         "3 0 8 101 13 105 98 96",
         {"3 GSM/8000", "0 PCMU/8000", "8 PCMA/8000", "101 telephone-event/8000", "13 CN/8000",
          "105 CN/16000", "98 speex/8000", "96 speex/16000"}},
        // The offer's number is taken only for the codec at its clock rate.
        {"one speex at 16000 Hz",
         {"m=audio 4000 RTP/AVP 0 120", "a=rtpmap:120 speex/16000"},
         "3 0 8 101 13 105 97 120",
         {"3 GSM/8000", "0 PCMU/8000", "8 PCMA/8000", "101 telephone-event/8000", "13 CN/8000",
          "105 CN/16000", "97 speex/8000", "120 speex/16000"}},
        {"comfort noise at 16000 Hz under another number",
         {"m=audio 4000 RTP/AVP 0 13 118", "a=rtpmap:118 CN/16000"},
         "3 0 8 101 13 118 97 98",
         {"3 GSM/8000", "0 PCMU/8000", "8 PCMA/8000", "101 telephone-event/8000", "13 CN/8000",
          "118 CN/16000", "97 speex/8000", "98 speex/16000"}},
        // Statically numbered codecs keep their numbers.
        {"a static codec under a dynamic number",
         {"m=audio 4000 RTP/AVP 0 99", "a=rtpmap:99 GSM/8000"},
         sdptest::kEngineFormats,
         engineRtpmaps()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CallStateSdp> remote = offer(c.media);
        ASSERT_NE(nullptr, remote->codecSelection(mMsg));
        std::unique_ptr<CallStateSdp> answer(mFactory->getAnswerSdp(remote.get(), false, mMsg));
        ASSERT_NE(nullptr, answer) << mMsg;
        ASSERT_EQ(1u, answer->numberOfConnections());
        Connection* pair = answer->offeredConnections()[0];
        ASSERT_NE(nullptr, pair);
        EXPECT_EQ(sdpText(sessionIdOf(answer.get()), "127.0.0.1", pair->getLocalBindingPort1(),
                          c.formats, c.rtpmaps, static_cast<int>(pair->getLocalBindingPort2())),
                  textOf(*answer->sdp()));
        ASSERT_NE(nullptr, answer->codecSelection(mMsg));
        EXPECT_FALSE(answer->codecSelection(mMsg)->mIsOffer);
    }
}

TEST_F(SdpFactoryTest, SdpsOneAfterTheOtherNumberIndependently)
{
    std::unique_ptr<CallStateSdp> remote =
        offer({"m=audio 4000 RTP/AVP 0 101", "a=rtpmap:101 speex/8000"});
    std::unique_ptr<CallStateSdp> first(mFactory->getAnswerSdp(remote.get(), false, mMsg));
    std::unique_ptr<CallStateSdp> second(mFactory->getAnswerSdp(remote.get(), false, mMsg));
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second) << mMsg;
    // The second one runs on another pair, with the same numbering.
    const std::string firstMedia = textOf(*first->sdp()).substr(textOf(*first->sdp()).find("a="));
    const std::string secondMedia =
        textOf(*second->sdp()).substr(textOf(*second->sdp()).find("a="));
    EXPECT_EQ(firstMedia.substr(0, firstMedia.find("a=rtcp")),
              secondMedia.substr(0, secondMedia.find("a=rtcp")));
    EXPECT_NE(portOf(first.get()), portOf(second.get()));
    EXPECT_NE(sessionIdOf(first.get()), sessionIdOf(second.get()));
    EXPECT_EQ(1u, first->sdp()->session().origin().getVersion());
    EXPECT_EQ(1u, second->sdp()->session().origin().getVersion());
}

TEST_F(SdpFactoryTest, HoldOfferText)
{
    std::unique_ptr<CallStateSdp> hold(mFactory->getHoldOfferSdp(mMsg));
    ASSERT_NE(nullptr, hold) << mMsg;
    EXPECT_EQ(sdpText(sessionIdOf(hold.get()), "0.0.0.0", 5004, sdptest::kEngineFormats,
                      engineRtpmaps(), -1),
              textOf(*hold->sdp()));
    EXPECT_TRUE(hold->isOnRfc3264Hold());
    EXPECT_EQ(5005u, hold->codecSelection(mMsg)->mRtcpPort);
    // No pair is fetched or attached.
    EXPECT_EQ(0u, hold->numberOfConnections());
    EXPECT_FALSE(pairFree());
}

TEST_F(SdpFactoryTest, IceYieldsNoSdp)
{
    std::unique_ptr<CallStateSdp> remote = offer({"m=audio 4000 RTP/AVP 0"});
    EXPECT_EQ(nullptr, mFactory->getOfferSdp(true, mMsg));
    EXPECT_STREQ("offer SDP is null", mMsg);
    EXPECT_EQ(nullptr, mFactory->getAnswerSdp(remote.get(), true, mMsg));
    EXPECT_STREQ("offer SDP is null", mMsg);
    EXPECT_FALSE(pairFree()) << "no pair was made";
}

TEST_F(SdpFactoryTest, FailedAnswersGiveThePairBack)
{
    // An offer without a common codec, a record never parsed, and none.
    std::unique_ptr<CallStateSdp> noCodec = offer({"m=audio 4000 RTP/AVP 18"});
    ASSERT_EQ(nullptr, noCodec->codecSelection(mMsg));
    CallStateSdp unparsed(sdpOf({"v=0", "o=peer 7 7 IN IP4 192.0.2.10", "s=-",
                                 "c=IN IP4 192.0.2.10", "t=0 0", "m=audio 4000 RTP/AVP 0"}),
                          true);
    for (CallStateSdp* remote : {noCodec.get(), &unparsed, static_cast<CallStateSdp*>(nullptr)})
    {
        std::memset(mMsg, 'x', sizeof(mMsg));
        EXPECT_EQ(nullptr, mFactory->getAnswerSdp(remote, false, mMsg));
        EXPECT_STREQ("offer SDP is null", mMsg);
    }
    // The pair fetched for the first two is free again.
    EXPECT_TRUE(pairFree());

    // Also when the answer goes over the relay, where the offer is read later.
    ASSERT_FALSE(brevanto::NatHelper::forceSymmNatType(true, mMsg));
    EXPECT_EQ(nullptr, mFactory->getAnswerSdp(noCodec.get(), false, mMsg));
    EXPECT_STREQ("offer SDP is null", mMsg);
    ASSERT_FALSE(brevanto::NatHelper::forceSymmNatType(false, mMsg));
    EXPECT_TRUE(pairFree());
}

TEST_F(SdpFactoryTest, AnswerToAPeerBehindTheSameAddressGoesOverTheRelay)
{
    std::unique_ptr<CallStateSdp> remote = offer({"m=audio 4000 RTP/AVP 0"}, "127.0.0.1");
    std::unique_ptr<CallStateSdp> answer(mFactory->getAnswerSdp(remote.get(), false, mMsg));
    ASSERT_NE(nullptr, answer) << mMsg;
    Connection* pair = answer->offeredConnections()[0];
    ASSERT_NE(nullptr, pair);
    EXPECT_EQ(Connection::CONNECTION_UDP, pair->protocol());
    // The relay's allocation is offered, not the pair's own ports.
    const unsigned port = portOf(answer.get());
    EXPECT_NE(pair->getLocalBindingPort1(), port);
    EXPECT_TRUE(mRelay.process().waitForOutput(" UDP RTP rtp=" + std::to_string(port)))
        << mRelay.process().output();
    const std::vector<std::string> rtcp =
        answer->sdp()->session().media().front().getValues("rtcp").empty()
            ? std::vector<std::string>()
            : std::vector<std::string>{
                  answer->sdp()->session().media().front().getValues("rtcp").front().c_str()};
    ASSERT_EQ(1u, rtcp.size());
    EXPECT_EQ(sdpText(sessionIdOf(answer.get()), "127.0.0.1", port, sdptest::kEngineFormats,
                      engineRtpmaps(), std::stoi(rtcp[0])),
              textOf(*answer->sdp()));
    EXPECT_TRUE(mRelay.process().waitForOutput("rtcp=" + rtcp[0]));
    // The first pair went back before the second was asked: one pair in use.
    EXPECT_FALSE(pairFree());
    answer.reset();
    EXPECT_TRUE(pairFree());
}

TEST_F(SdpFactoryTest, WithoutUdpTheOfferGoesOverTheRelaysTcpLink)
{
    ASSERT_FALSE(brevanto::NatHelper::forceUseVrlUap(true, mMsg));
    std::unique_ptr<CallStateSdp> offer(mFactory->getOfferSdp(false, mMsg));
    ASSERT_FALSE(brevanto::NatHelper::forceUseVrlUap(false, mMsg));
    ASSERT_NE(nullptr, offer) << mMsg;
    Connection* pair = offer->offeredConnections()[0];
    ASSERT_NE(nullptr, pair);
    EXPECT_EQ(Connection::CONNECTION_TCP, pair->protocol());
    const unsigned port = portOf(offer.get());
    EXPECT_TRUE(mRelay.process().waitForOutput(" TCP RTP rtp=" + std::to_string(port)))
        << mRelay.process().output();
    const std::string rtcp =
        offer->sdp()->session().media().front().getValues("rtcp").front().c_str();
    EXPECT_EQ(sdpText(sessionIdOf(offer.get()), "127.0.0.1", port, sdptest::kEngineFormats,
                      engineRtpmaps(), std::stoi(rtcp)),
              textOf(*offer->sdp()));
    // The UDP pair asked first is free again.
    EXPECT_TRUE(pairFree());
}

TEST_F(SdpFactoryTest, FinalizeHandsThePeersSelectionToThePair)
{
    std::unique_ptr<CallStateSdp> local(mFactory->getOfferSdp(false, mMsg));
    ASSERT_NE(nullptr, local) << mMsg;
    Connection* pair = local->offeredConnections()[0];
    CallStateSdp answer(sdpOf({"v=0", "o=peer 7 7 IN IP4 192.0.2.10", "s=-", "c=IN IP4 192.0.2.10",
                               "t=0 0", "m=audio 4000 RTP/AVP 0"}),
                        false);

    // The peer's record has no selection before it is parsed.
    std::memset(mMsg, 'x', sizeof(mMsg));
    EXPECT_TRUE(local->finalize(&answer, mMsg));
    EXPECT_STREQ("", mMsg);

    ASSERT_FALSE(answer.parseSdp(mMsg));
    CodecSelection* selection = answer.codecSelection(mMsg);
    ASSERT_NE(nullptr, selection);
    // Before the pair sends with it, redirecting the pair leaves it alone.
    ASSERT_FALSE(pair->mutateIf("192.0.2.20", 7000, 7001, mMsg)) << mMsg;
    EXPECT_EQ("192.0.2.10", selection->mAddress);

    EXPECT_FALSE(local->finalize(&answer, mMsg)) << mMsg;
    EXPECT_STREQ("", mMsg);
    // The pair now sends with the peer's selection: a redirect rewrites it.
    ASSERT_FALSE(pair->mutateIf("192.0.2.20", 7000, 7001, mMsg)) << mMsg;
    EXPECT_EQ("192.0.2.20", selection->mAddress);
    EXPECT_EQ(7000u, selection->mRtpPort);
    EXPECT_EQ(7001u, selection->mRtcpPort);
    EXPECT_STREQ("PCMU", selection->mMediaEngineCodec.plname);
    ASSERT_FALSE(pair->reset(mMsg));
}

TEST_F(SdpFactoryTest, ACopiedRecordLeavesThePairToItsCopy)
{
    CallStateSdp* made = mFactory->getOfferSdp(false, mMsg);
    ASSERT_NE(nullptr, made) << mMsg;
    made->setCopied(true);
    std::unique_ptr<CallStateSdp> kept(new CallStateSdp(*made));
    kept->setCopied(false);
    delete made;
    // The copy still owns the SDP, the selection and the pair.
    EXPECT_FALSE(pairFree());
    ASSERT_NE(nullptr, kept->codecSelection(mMsg));
    EXPECT_NE(std::string::npos, textOf(*kept->sdp()).find("s=TalvoAudioSession"));
    kept.reset();
    EXPECT_TRUE(pairFree());
}

namespace
{

// The pool without a running media engine: the SDP cannot be written after
// the pair was taken.
class SdpFactoryWithoutMediaTest : public relaytest::PoolFixture
{
};

} // namespace

TEST_F(SdpFactoryWithoutMediaTest, NoSdpAndThePairGoesBack)
{
    ASSERT_FALSE(brevanto::MediaEngine::initialized());
    SdpFactory factory(nullptr);
    std::memset(mMsg, 'x', sizeof(mMsg));
    EXPECT_EQ(nullptr, factory.getOfferSdp(false, mMsg));
    EXPECT_STREQ("offer SDP is null", mMsg);
    char msg[256];
    Connection* pair = mPool->fetchUdpConnection(0, 1, msg);
    ASSERT_NE(nullptr, pair) << "the pair taken for the offer is free again";
    EXPECT_EQ(Connection::CONNECTION_PERSISTENT, pair->persistence());
    mPool->releaseConnection(pair, msg);

    EXPECT_EQ(nullptr, factory.getHoldOfferSdp(mMsg));
    EXPECT_STREQ("offer SDP is null", mMsg);
}

TEST(SdpFactoryWithoutPool, NoSdp)
{
    brevanto::NatHelper::deInit();
    ASSERT_EQ(nullptr, brevanto::NatHelper::getConnectionManager());
    sdptest::MediaEngineHolder engine;
    char msg[256];
    ASSERT_FALSE(engine.start(msg)) << msg;
    SdpFactory factory(engine.engine());
    EXPECT_EQ(nullptr, factory.getOfferSdp(false, msg));
    EXPECT_STREQ("offer SDP is null", msg);
    // The hold offer needs no pair.
    std::unique_ptr<CallStateSdp> hold(factory.getHoldOfferSdp(msg));
    EXPECT_NE(nullptr, hold) << msg;
    hold.reset();
    engine.stop();
}

TEST(StunSdpFactoryPayloadNumbers, FreeNumbersFrom96To127)
{
    brevanto::StunSdpFactory factory(nullptr);
    // Before the set is built every number counts as used.
    EXPECT_TRUE(factory.isPayloadValueUsed(96));
    EXPECT_EQ(-1, factory.getNextUnusedDynPayloadType());
    factory.rebuildDynPayloadValues();
    EXPECT_FALSE(factory.isPayloadValueUsed(96));
    EXPECT_FALSE(factory.isPayloadValueUsed(127));
    EXPECT_TRUE(factory.isPayloadValueUsed(95));
    EXPECT_TRUE(factory.isPayloadValueUsed(128));
    EXPECT_TRUE(factory.isPayloadValueUsed(0));
    factory.markDynPayloadValueAsUsed(96);
    factory.markDynPayloadValueAsUsed(98);
    factory.markDynPayloadValueAsUsed(3); // not in the set: nothing happens
    EXPECT_TRUE(factory.isPayloadValueUsed(96));
    EXPECT_EQ(97, factory.getNextUnusedDynPayloadType());
    EXPECT_EQ(99, factory.getNextUnusedDynPayloadType());
    EXPECT_TRUE(factory.isPayloadValueUsed(97));
    // Rebuilding puts back only what is missing; 28 numbers are left.
    factory.rebuildDynPayloadValues();
    int taken = 0;
    while (factory.getNextUnusedDynPayloadType() != -1)
        ++taken;
    EXPECT_EQ(32, taken);
}

TEST(StunSdpFactoryOfferedCodecs, ByNameWithTheOfferedNumberAndRate)
{
    brevanto::StunSdpFactory factory(nullptr);
    resip::SdpContents sdp =
        sdpOf({"v=0", "o=peer 7 7 IN IP4 192.0.2.10", "s=-", "c=IN IP4 192.0.2.10", "t=0 0",
               "m=audio 4000 RTP/AVP 0 99 100 101 102", "a=rtpmap:99 speex/8000",
               "a=rtpmap:100 speex/16000", "a=rtpmap:101 telephone-events/8000",
               "a=rtpmap:102 Speex/32000"});
    auto offered = factory.getSelectedCodecsFromMedium(sdp.session().media().front());
    ASSERT_EQ(4u, offered.size());
    // Names compare case-sensitively; a later entry of a name replaces an earlier one.
    EXPECT_EQ(100, offered["speex"].pltype);
    EXPECT_EQ(16000, offered["speex"].plfreq);
    EXPECT_EQ(102, offered["Speex"].pltype);
    EXPECT_EQ(101, offered["telephone-event"].pltype);
    EXPECT_STREQ("telephone-event", offered["telephone-event"].plname);
    EXPECT_EQ(0, offered["PCMU"].pltype);
    EXPECT_EQ(8000, offered["PCMU"].plfreq);
}
