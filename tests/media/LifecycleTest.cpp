// Lifecycle, voice channels and the connection class.
#include "MediaTestSupport.h"

using namespace brevanto;

TEST_F(MediaFixture, InitCreatesTenConfiguredChannelsAndAppliesTheDefaults)
{
    EXPECT_FALSE(MediaEngine::initialized());
    ASSERT_FALSE(initEngine()) << msg;
    EXPECT_TRUE(MediaEngine::initialized());
    EXPECT_STREQ("", msg);
    // The bracket in the prefix keeps the count to this one operation.
    EXPECT_EQ(10u, kit.count("CreateChannel("));
    for (int id = 0; id < 10; ++id)
    {
        EXPECT_TRUE(kit.called("EnableRTCP(" + std::to_string(id) + ",1)"));
        EXPECT_TRUE(kit.called("SetDTMFPayloadType(" + std::to_string(id) + ",101)"));
        // The fake kit numbers from 0, so on a first init the engine's index and the kit's id are
        // equal. After a second init they differ.
        EXPECT_EQ(id, MediaEngine::getChannel(id));
        EXPECT_EQ(id, MediaEngine::getChannelId(id));
    }
    // The setting takes no channel, yet it is made once for each of the ten.
    EXPECT_EQ(10u, kit.count("SetDTMFFeedbackStatus(1)"));
    EXPECT_EQ(10u, kit.count("SetRTCPCNAME("));
    // The new tester's class 1: noise suppression off, then gain control
    // and echo cancellation on.
    EXPECT_EQ(BREVBW_CONNTYPE_128_TO_768K, MediaEngine::getConnectionType());
    EXPECT_EQ(0, MediaEngine::getConnectionBitRate());
    EXPECT_TRUE(kit.called("SetNRStatus(0)"));
    EXPECT_TRUE(kit.called("SetNRpolicy(0)"));
    EXPECT_TRUE(kit.called("SetAGCStatus(1)"));
    EXPECT_TRUE(kit.called("SetECStatus(1)"));
    EXPECT_TRUE(kit.called("CheckIfAudioIsAvailable(1,0)"));
    EXPECT_TRUE(kit.called("CheckIfAudioIsAvailable(0,1)"));
    EXPECT_EQ(1, TesterRecord::live.load());
    EXPECT_EQ("127.0.0.1:7000", TesterRecord::lastRelay);
    EXPECT_TRUE(queued.waitFor("client 2 0", 1, 5000));
    // The sound-card check reported success.
    ASSERT_FALSE(media.reports().empty());
    EXPECT_EQ(SIPMET_SOUNDCARD_OK, media.reports().back().event);
    EXPECT_EQ(BREVMT_ALL, media.reports().back().type);
}

TEST_F(MediaFixture, ChannelsAreClaimedFromZeroToEightAndReleased)
{
    ASSERT_FALSE(initEngine());
    // Ten channels exist, but only indexes 0 to 8 are handed out.
    for (int expected = 0; expected < 9; ++expected)
    {
        int index = -1;
        ASSERT_FALSE(MediaEngine::getNextAvailableVoiceChannelId(&index, msg)) << msg;
        EXPECT_EQ(expected, index);
        EXPECT_TRUE(MediaEngine::isAudioChannelInUse(index));
    }
    int index = -1;
    // The tenth request fails although channel 9 is not marked as in use, as the check below
    // shows.
    EXPECT_TRUE(MediaEngine::getNextAvailableVoiceChannelId(&index, msg));
    EXPECT_STREQ("no channels available!", msg);
    EXPECT_FALSE(MediaEngine::isAudioChannelInUse(9));

    EXPECT_FALSE(MediaEngine::releaseVoiceChannel(4, msg)) << msg;
    EXPECT_FALSE(MediaEngine::isAudioChannelInUse(4));
    // A second release of the same channel is an error and not a silent success.
    EXPECT_TRUE(MediaEngine::releaseVoiceChannel(4, msg));
    EXPECT_STREQ("channel already released!", msg);
    // Channel 4 is the only free one in the claimable range, so the search has to find it again.
    ASSERT_FALSE(MediaEngine::getNextAvailableVoiceChannelId(&index, msg));
    EXPECT_EQ(4, index);

    EXPECT_TRUE(MediaEngine::releaseVoiceChannel(12, msg));
    EXPECT_STREQ("invalid channel id", msg);
    EXPECT_TRUE(MediaEngine::setAudioChannelInUse(10, true, msg));
    EXPECT_STREQ("invalid channel id", msg);
    // An index out of range counts as in use, so a caller looking for a free channel will not pick
    // it. The setter above refuses such an index with an error.
    EXPECT_TRUE(MediaEngine::isAudioChannelInUse(-1));
    EXPECT_EQ(-1, MediaEngine::getChannel(10));
    EXPECT_EQ(-1, MediaEngine::getChannelId(77));
}

// The engine object exists here but init has not run, so calls must end at the first check.
TEST_F(MediaFixture, OperationsBeforeInitRefuseWithoutTouchingChannelLocks)
{
    int index = -1;
    EXPECT_TRUE(MediaEngine::getNextAvailableVoiceChannelId(&index, msg));
    EXPECT_STREQ("cannot call function before calling init()", msg);
    // Index 12 is also out of range; the message shows that the init check comes before the range
    // check.
    EXPECT_TRUE(MediaEngine::releaseVoiceChannel(12, msg));
    EXPECT_STREQ("cannot call function before calling init()", msg);
    EXPECT_TRUE(MediaEngine::setAudioChannelInUse(3, true, msg));
    // The refused call above must not have marked the channel.
    EXPECT_FALSE(MediaEngine::isAudioChannelInUse(3));
    // No channel exists: no lock is taken and nothing reaches the kit.
    char packet[20] = {};
    EXPECT_TRUE(MediaEngine::receivedRtpPacket(-1, packet, sizeof(packet)));
    EXPECT_TRUE(MediaEngine::receivedRtcpPacket(-1, packet, sizeof(packet)));
    // The two queries answer false here, which is a plain "no" and not a sign of success.
    EXPECT_FALSE(MediaEngine::isChannelMuted(-1, msg));
    EXPECT_FALSE(MediaEngine::isChannelOnHold(-1, msg));
    EXPECT_FALSE(MediaEngine::isSRTPSession(3));
    EXPECT_TRUE(MediaEngine::toggleSRTPSession(3, true, msg, false));
    EXPECT_STREQ("cannot call function before calling init()", msg);
    EXPECT_EQ(0u, kit.count("ReceivedRTPPacket"));
}

TEST_F(MediaFixture, ShutdownStopsChannelsInUseAndReclaimsEverything)
{
    ASSERT_FALSE(initEngine());
    int channel = claim();
    ASSERT_FALSE(MediaEngine::startPlayout(channel, msg));
    // No packet is sent in this test, so the transport needs no real sockets.
    ASSERT_FALSE(MediaEngine::setExtVrlTransport(channel, "", 0, 0, -1, -1, msg));
    // Drops the calls made by init and the set-up, leaving only what shutdown does.
    kit.clearCalls();

    MediaEngine::shutdown();
    EXPECT_FALSE(MediaEngine::initialized());
    EXPECT_EQ(0, TesterRecord::live.load());
    // This check also backs the order check below: indexOf() gives -1 for a missing call, and -1
    // would pass as "earlier".
    EXPECT_TRUE(kit.called("StopPlayout(" + std::to_string(channel) + ")"));
    EXPECT_EQ(10u, kit.count("DeleteChannel("));
    // Playout has to stop before its channel is deleted. The first claim on a new engine gives
    // channel 0.
    EXPECT_LT(kit.indexOf("StopPlayout(0)"), kit.indexOf("DeleteChannel(0)"));
    MediaEngine::BrevCodecInst codec;
    EXPECT_TRUE(MediaEngine::getCodecInfo(0, &codec, msg));
    EXPECT_STREQ("cannot call function before calling init()", msg);
    int index;
    EXPECT_TRUE(MediaEngine::getNextAvailableVoiceChannelId(&index, msg));
    EXPECT_STREQ("cannot call function before calling init()", msg);

    // And starts again.
    ASSERT_FALSE(initEngine()) << msg;
    EXPECT_EQ(1, TesterRecord::live.load());
    EXPECT_FALSE(MediaEngine::getNextAvailableVoiceChannelId(&index, msg));
}

TEST_F(MediaFixture, SecondInitGivesBackTheFirstChannelsAndTransports)
{
    ASSERT_FALSE(initEngine());
    int channel = claim();
    ASSERT_FALSE(MediaEngine::setExtVrlTransport(channel, "", 0, 0, -1, -1, msg));
    kit.clearCalls();

    // No shutdown in between: init itself has to give back what the first one made.
    ASSERT_FALSE(initEngine()) << msg;
    EXPECT_EQ(10u, kit.count("DeleteChannel("));
    EXPECT_EQ(10u, kit.count("CreateChannel("));
    // Channel 9 is the highest id of the first set, and indexOf() finds the first CreateChannel,
    // so the old set goes before the new one is made. The count of ten deletions above rules out a
    // missing call.
    EXPECT_LT(kit.indexOf("DeleteChannel(9)"), kit.indexOf("CreateChannel()"));
    EXPECT_EQ(1, TesterRecord::live.load());
    // Two testers made and one alive means that the first was destroyed.
    EXPECT_EQ(2, TesterRecord::created.load());
    // Fresh channels, none claimed.
    EXPECT_FALSE(MediaEngine::isAudioChannelInUse(0));
    // The kit does not reuse ids: the first init took 0 to 9, so index 0 now maps to id 10.
    EXPECT_EQ(10, MediaEngine::getChannel(0));
}

TEST_F(MediaFixture, FailedSoundCardCheckStopsInitBeforeTheTesterRuns)
{
    // Only the recording query answers -1; playback still passes.
    kit.checkRec = -1;
    EXPECT_TRUE(initEngine());
    EXPECT_STREQ("No audio input devices are currently available.", msg);
    // Init reports failure, yet the engine counts as initialised, since the kit and the channels
    // are already up. The tester exists but has not been started.
    EXPECT_TRUE(MediaEngine::initialized());
    EXPECT_EQ(1, TesterRecord::live.load());
    EXPECT_EQ(0, TesterRecord::started.load());
    EXPECT_FALSE(kit.called("SetAGCStatus(1)"));
}

TEST_F(MediaFixture, InitStopsOnEachFailingStep)
{
    // Each kit operation that is made to fail, with the text init must leave in msg.
    struct Case
    {
        const char* op;
        const char* text;
    } cases[] = {
        {"GetNofCodecs", "getNumberOfCodecs(): failed!"},
        {"SetAGCStatus", "error while setAutomaticGainControl()"},
        {"SetECStatus", "error while setAcousticEchoCancellation()"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.op);
        kit.fail(c.op);
        EXPECT_TRUE(initEngine());
        EXPECT_STREQ(c.text, msg);
        // Heal and shut down after each round, so the next one starts from an uninitialised engine
        // with a single failing step.
        kit.heal(c.op);
        MediaEngine::shutdown();
    }
    // A channel that cannot be made leaves init going.
    kit.clearCalls();
    kit.fail("SetRTCPCNAME");
    EXPECT_FALSE(initEngine()) << msg;
    EXPECT_TRUE(MediaEngine::initialized());
    // The first channel is created, its CNAME call fails, and no further channel is tried. Init
    // still answers success.
    EXPECT_EQ(1u, kit.count("CreateChannel("));
}

TEST_F(MediaFixture, KitThatCannotStartLeavesTheEngineUninitialised)
{
    // The old engine has to be gone before the new one is built, and the failure ordered in
    // between, because the kit is started by the constructor and not by init.
    engine.reset();
    kit.fail("Init", 10001);
    engine.reset(new MediaEngine(listeners.get(), 0));
    EXPECT_TRUE(kit.called("Init(0)"));
    // Its answer is not looked at; what counts is the state it leaves.
    initEngine();
    EXPECT_FALSE(MediaEngine::initialized());
    int count;
    EXPECT_TRUE(MediaEngine::getNumberOfCodecs(&count, msg));
    EXPECT_STREQ("cannot call function before calling init()", msg);
}

TEST_F(MediaFixture, ConnectionClassSetsNoiseSuppressionAndRebuildsTheCodecs)
{
    ASSERT_FALSE(initEngine());
    kit.clearCalls();
    EXPECT_FALSE(MediaEngine::setConnectionType(BREVBW_CONNTYPE_1_5MBPS_TO_GREATER, 2000000, msg));
    EXPECT_EQ(BREVBW_CONNTYPE_1_5MBPS_TO_GREATER, MediaEngine::getConnectionType());
    EXPECT_EQ(2000000, MediaEngine::getConnectionBitRate());
    EXPECT_TRUE(kit.called("SetNRStatus(0)"));
    // One new count of the kit's codecs shows that the list was rebuilt once.
    EXPECT_EQ(1u, kit.count("GetNofCodecs("));
    // Waits for the second such event, as init has already queued the first. clearCalls() empties
    // the kit's record, not this queue.
    EXPECT_TRUE(queued.waitFor("client 2 0", 2, 5000));

    kit.clearCalls();
    EXPECT_FALSE(MediaEngine::setConnectionType(BREVBW_CONNTYPE_DIALUP_TO_64K, 64000, msg));
    // The slowest class turns noise suppression on with policy 2, while the fast class above turns
    // it off.
    EXPECT_TRUE(kit.called("SetNRStatus(1)"));
    EXPECT_TRUE(kit.called("SetNRpolicy(2)"));

    // A failed test reports class 1 with -1.
    EXPECT_FALSE(MediaEngine::setConnectionType(BREVBW_CONNTYPE_128_TO_768K,
                                                static_cast<uint64_t>(-1), msg));
    // The all-ones unsigned value must come back as -1, so the failure mark survives the change of
    // type.
    EXPECT_EQ(-1, MediaEngine::getConnectionBitRate());
}

TEST_F(MediaFixture, ConnectionTestRequestsGoToTheTester)
{
    // Starts at 99 so that the 0 expected at the end must have been written by the call.
    long seconds = 99;
    EXPECT_TRUE(MediaEngine::testConnectionType(&seconds, msg));
    EXPECT_STREQ("cannot call function before calling init()", msg);
    ASSERT_FALSE(initEngine());
    EXPECT_FALSE(MediaEngine::testConnectionType(&seconds, msg));
    EXPECT_EQ(30u, TesterRecord::lastDelayMs.load());
    EXPECT_EQ(0, seconds);
}

TEST_F(MediaFixture, WithoutATesterInitReportsItsFirstClassAndRefusesTests)
{
    // Has to come before init, which is where the tester is made.
    MediaEngine::setConnectionTesterFactory(nullptr);
    ASSERT_FALSE(initEngine()) << msg;
    // The same class that init reports with a tester, so callers see no difference until they ask
    // for a test.
    EXPECT_EQ(BREVBW_CONNTYPE_128_TO_768K, MediaEngine::getConnectionType());
    long seconds;
    EXPECT_TRUE(MediaEngine::testConnectionType(&seconds, msg));
    EXPECT_STREQ("sorry, bandwidth test cannot be performed at this time", msg);
}

TEST_F(MediaFixture, KitTraceFollowsTheDebugVariable)
{
    // The fixture's own engine was built without the variable, so this holds only if the
    // environment running the tests does not set it.
    EXPECT_EQ(0u, kit.count("SetTraceFileName"));
    engine.reset();
    // Set before the constructor runs, as that is where the variable is read, and removed right
    // after so that later tests in the process do not trace.
    setenv("BRAPI_GIPS_DEBUG", "/tmp/kit-trace.log", 1);
    engine.reset(new MediaEngine(listeners.get(), 1));
    unsetenv("BRAPI_GIPS_DEBUG");
    EXPECT_TRUE(kit.called("SetTraceFileName(/tmp/kit-trace.log)"));
    EXPECT_TRUE(kit.called("SetTrace(2)"));
    EXPECT_TRUE(kit.called("GetVersion()"));
}
