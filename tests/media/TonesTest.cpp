// The call-progress tones.
#include "AVEvents.h"
#include "BrevantoSslOps/BrevantoSslOpsAPI.h"
#include "MediaTestSupport.h"

using namespace brevanto;

namespace
{
// Returns void because ASSERT_FALSE leaves the enclosing function with a plain return. A failure
// therefore ends only this helper: the test is marked failed, but its caller runs on.
void setProperty(const char* key, const char* value)
{
    char error[256];
    ASSERT_FALSE(BrevantoSslOpsAPI::setPropertyValue(key, value, error));
}
} // namespace

// The AVEvents object starts uninitialised, so a test can look at it before init(). As a member of
// the derived class it is destroyed before the base part of the fixture.
class TonesFixture : public MediaFixture
{
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        // The calls here return true on error, hence ASSERT_FALSE. A fatal failure in SetUp makes
        // the framework skip the test body, so no test runs without an engine.
        ASSERT_FALSE(initEngine());
        setProperty("audio::event::ringing", "/sounds/ring.wav");
        setProperty("audio::event::ringback", "/sounds/ringback.wav");
    }
    AVEvents tones;
};

TEST_F(TonesFixture, TonesBeforeInitAreRefusedAndChangeNothing)
{
    EXPECT_FALSE(tones.isInitialized());
    // The five methods share one signature, so pointers to them fit in one list. Stopping before
    // init() is refused just like playing, and neither flag may move.
    for (auto call : {&AVEvents::playRinging, &AVEvents::stopRinging, &AVEvents::playRingBack,
                      &AVEvents::stopRingBack, &AVEvents::playCallWaiting})
    {
        EXPECT_TRUE((tones.*call)(msg));
        EXPECT_STREQ("AVEvents not initialized", msg);
        EXPECT_FALSE(tones.isRinging());
        EXPECT_FALSE(tones.isRingBack());
    }
    EXPECT_TRUE(kit.callsOf("PlayPCM").empty());
    ASSERT_FALSE(tones.init(nullptr, engine.get(), msg));
    EXPECT_TRUE(tones.isInitialized());
    // A second init() reports an error, unlike the first one just above, which returned false.
    EXPECT_TRUE(tones.init(nullptr, engine.get(), msg));
    EXPECT_STREQ("already initialized!", msg);
}

TEST_F(TonesFixture, RingingLoopsOnTheLocalSoundChannel)
{
    ASSERT_FALSE(tones.init(nullptr, engine.get(), msg));
    ASSERT_FALSE(tones.playRinging(msg)) << msg;
    EXPECT_TRUE(tones.isRinging());
    EXPECT_TRUE(kit.called("StartPlayout(9)"));
    // The whole argument list is compared as text, so a change to one argument fails here. Channel
    // 9 lies outside the channels 0 to 8 that the ring-back tests claim, so ringing takes none of
    // those.
    EXPECT_TRUE(kit.called("PlayPCM(9,/sounds/ring.wav,true,1,1,0,0)"));
    ASSERT_FALSE(tones.stopRinging(msg));
    EXPECT_FALSE(tones.isRinging());
    EXPECT_TRUE(kit.called("StopPlayingFile(9)"));
    EXPECT_TRUE(kit.called("StopPlayout(9)"));

    // Empty: the program rings itself; the flag still follows.
    setProperty("audio::event::ringing", "");
    // Forgets the PlayPCM recorded above; without this the emptiness check below would fail on the
    // old call.
    kit.clearCalls();
    EXPECT_FALSE(tones.playRinging(msg));
    EXPECT_TRUE(tones.isRinging());
    EXPECT_TRUE(kit.callsOf("PlayPCM").empty());
    EXPECT_FALSE(tones.stopRinging(msg));
    EXPECT_FALSE(tones.isRinging());

    // The call-waiting mark plays nothing.
    kit.clearCalls();
    EXPECT_FALSE(tones.playCallWaiting(msg));
    // Call waiting raises the same flag as ringing, which is why stopRinging() is what clears it.
    EXPECT_TRUE(tones.isRinging());
    EXPECT_TRUE(kit.calls().empty());
    tones.stopRinging(msg);
    EXPECT_FALSE(tones.isRinging());

    // A failed play still marks the ringing on.
    setProperty("audio::event::ringing", "/sounds/missing.wav");
    kit.fail("PlayPCM", 8010);
    EXPECT_TRUE(tones.playRinging(msg));
    EXPECT_STREQ("error while playFileOverChannel(), ", msg);
    // The error return and the flag are independent: the caller gets true and a message, yet must
    // still call stopRinging() to clear the mark.
    EXPECT_TRUE(tones.isRinging());
}

// Built on MediaFixture because TonesFixture::SetUp would set the very properties that have to be
// absent.
TEST_F(MediaFixture, MissingTonePropertiesFailButTheRingingIsMarked)
{
    char value[16];
    // A false return means the property was found. Properties outlive a single test, so after a
    // TonesFixture test in the same process this one can only skip.
    if (!BrevantoSslOpsAPI::getPropertyValue("audio::event::ringing", value, sizeof(value), msg))
        GTEST_SKIP() << "the process already holds the tone properties";
    ASSERT_FALSE(initEngine());
    AVEvents tones;
    ASSERT_FALSE(tones.init(nullptr, engine.get(), msg));
    EXPECT_TRUE(tones.playRinging(msg));
    EXPECT_STREQ("property not found", msg);
    EXPECT_TRUE(tones.isRinging());
    // The stop fails on the missing property as well, but it clears the flag all the same.
    EXPECT_TRUE(tones.stopRinging(msg));
    EXPECT_FALSE(tones.isRinging());
    EXPECT_TRUE(tones.playRingBack(msg));
    EXPECT_STREQ("property not found", msg);
    // Ring-back differs from ringing here: with no property the flag stays off and channel 0 is
    // not claimed.
    EXPECT_FALSE(tones.isRingBack());
    EXPECT_FALSE(MediaEngine::isAudioChannelInUse(0));
}

TEST_F(TonesFixture, RingBackLoopsOnAClaimedChannelAndGivesItBack)
{
    ASSERT_FALSE(tones.init(nullptr, engine.get(), msg));
    ASSERT_FALSE(tones.playRingBack(msg)) << msg;
    EXPECT_TRUE(tones.isRingBack());
    // With nothing else claimed, ring-back gets the lowest channel, 0, and the expected calls
    // below rely on that number.
    EXPECT_TRUE(MediaEngine::isAudioChannelInUse(0));
    EXPECT_TRUE(kit.called("StartPlayout(0)"));
    EXPECT_TRUE(kit.called("PlayPCM(0,/sounds/ringback.wav,true,1,1,0,0)"));
    ASSERT_FALSE(tones.stopRingBack(msg)) << msg;
    EXPECT_FALSE(tones.isRingBack());
    EXPECT_FALSE(MediaEngine::isAudioChannelInUse(0));
    EXPECT_TRUE(kit.called("StopPlayingFile(0)"));

    // With all nine call channels taken there is no ring-back.
    for (int i = 0; i < 9; ++i)
        claim();
    // The nine claims hold channels 0 to 8, including the channel 0 given back by the stop above.
    // Ring-back then fails before it marks anything.
    EXPECT_TRUE(tones.playRingBack(msg));
    EXPECT_STREQ("no channels available!", msg);
    EXPECT_FALSE(tones.isRingBack());
    // A stop without a claimed channel only clears the flag.
    EXPECT_TRUE(tones.stopRingBack(msg));
    EXPECT_FALSE(tones.isRingBack());
}

TEST_F(TonesFixture, FailedRingBackStopsStillGiveTheChannelBack)
{
    ASSERT_FALSE(tones.init(nullptr, engine.get(), msg));
    kit.fail("StopPlayingFile", 8020);
    // Twelve rounds are more than the nine channels. If each failed stop kept its channel, the
    // tenth play would find none left and the assertion in the loop would catch it.
    for (int call = 0; call < 12; ++call)
    {
        SCOPED_TRACE(call);
        ASSERT_FALSE(tones.playRingBack(msg)) << msg;
        EXPECT_TRUE(tones.stopRingBack(msg));
        EXPECT_STREQ("error while stopFileOverChannel()", msg);
        EXPECT_FALSE(tones.isRingBack());
    }
    for (int i = 0; i < 9; ++i)
        EXPECT_FALSE(MediaEngine::isAudioChannelInUse(i));

    // A failed play keeps the channel until the stop.
    kit.heal("StopPlayingFile");
    kit.fail("PlayPCM");
    EXPECT_TRUE(tones.playRingBack(msg));
    // A play that fails after the channel was claimed leaves the flag on, unlike the case with no
    // free channel. The caller still owes a stop, which then returns channel 0.
    EXPECT_TRUE(tones.isRingBack());
    EXPECT_TRUE(MediaEngine::isAudioChannelInUse(0));
    EXPECT_FALSE(tones.stopRingBack(msg));
    EXPECT_FALSE(MediaEngine::isAudioChannelInUse(0));
}
