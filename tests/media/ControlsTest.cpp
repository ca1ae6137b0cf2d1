// In-call controls, audio processing, volumes, the sound-card check and the
// media-error report.
#include "MediaTestSupport.h"

#include <functional>

using namespace brevanto;

// The expected strings show how a digit is translated: codes up to 16 pass through, while 17 and
// -3 become 0. The in-band flag turns into the third argument, 1 for in-band and 0 otherwise.
TEST_F(MediaFixture, DtmfDigitsGoToTheKitAsTelephoneEvents)
{
    ASSERT_FALSE(initEngine());
    int channel = claim();
    std::string c = std::to_string(channel);
    struct Case
    {
        int digit;
        bool inBand;
        std::string call;
    } cases[] = {
        {11, false, "SendDTMF(" + c + ",11,0,false,160,10)"},
        {10, true, "SendDTMF(" + c + ",10,1,false,160,10)"},
        {16, false, "SendDTMF(" + c + ",16,0,false,160,10)"},
        {17, false, "SendDTMF(" + c + ",0,0,false,160,10)"},
        {-3, false, "SendDTMF(" + c + ",0,0,false,160,10)"},
    };
    for (const auto& k : cases)
    {
        // With the record emptied first, comparing against a one-element list proves that each
        // digit causes exactly one kit call.
        kit.clearCalls();
        EXPECT_FALSE(
            MediaEngine::sendDTMF(channel, static_cast<BREV_DTMF>(k.digit), k.inBand, msg));
        EXPECT_EQ(std::vector<std::string>{k.call}, kit.calls());
    }
    // A channel the table does not know still reaches the kit.
    kit.fail("SendDTMF");
    EXPECT_TRUE(MediaEngine::sendDTMF(42, BREV_DTMF_5, false, msg));
    EXPECT_STREQ("sendDtmf failed!", msg);
    EXPECT_TRUE(kit.called("SendDTMF(42,5,0,false,160,10)"));
    // A refused digit is reported through the result and the text alone; no media error event goes
    // out.
    EXPECT_TRUE(mediaErrorTexts().empty());

    // Still succeeds while SendDTMF is set to fail, so local playback does not depend on that
    // operation.
    EXPECT_FALSE(MediaEngine::playDtmf(BREV_DTMF_1, msg));
    kit.fail("SetDTMFPayloadType");
    EXPECT_TRUE(MediaEngine::setDtmfPayloadType(channel, 96, msg));
    EXPECT_STREQ("error while setDtmfPayloadType()", msg);
}

TEST_F(MediaFixture, MuteAndHoldFollowTheKitAndEndWithTheClaim)
{
    ASSERT_FALSE(initEngine());
    // Index and channel are two separate numbers. The index is what is claimed and later released,
    // while mute and hold take the channel that getChannel() returns for it.
    int index = -1;
    ASSERT_FALSE(MediaEngine::getNextAvailableVoiceChannelId(&index, msg));
    int channel = MediaEngine::getChannel(index);

    ASSERT_FALSE(MediaEngine::muteChannel(channel, true, msg));
    EXPECT_TRUE(MediaEngine::isChannelMuted(channel, msg));
    ASSERT_FALSE(MediaEngine::holdChannel(channel, true, msg));
    EXPECT_TRUE(MediaEngine::isChannelOnHold(channel, msg));

    // A refused change is reported and leaves the flag as the kit has it.
    kit.fail("MuteMic");
    kit.fail("PutOnHold");
    EXPECT_TRUE(MediaEngine::muteChannel(channel, false, msg));
    EXPECT_STREQ("error while muteChannel()", msg);
    EXPECT_TRUE(MediaEngine::isChannelMuted(channel, msg));
    EXPECT_TRUE(MediaEngine::holdChannel(channel, false, msg));
    EXPECT_STREQ("error while holdChannel()", msg);
    EXPECT_TRUE(MediaEngine::isChannelOnHold(channel, msg));
    // Both operations must work again before the release, because the release itself uses them to
    // undo mute and hold.
    kit.heal("MuteMic");
    kit.heal("PutOnHold");

    // The next call on the index starts unmuted and off hold.
    kit.clearCalls();
    ASSERT_FALSE(MediaEngine::releaseVoiceChannel(index, msg));
    EXPECT_TRUE(kit.called("MuteMic(" + std::to_string(channel) + ",false)"));
    EXPECT_TRUE(kit.called("PutOnHold(" + std::to_string(channel) + ",false)"));
    EXPECT_FALSE(MediaEngine::isChannelMuted(channel, msg));
    EXPECT_FALSE(MediaEngine::isChannelOnHold(channel, msg));

    // Unknown channel: true with an empty buffer, nothing reaches the kit.
    kit.clearCalls();
    EXPECT_TRUE(MediaEngine::holdChannel(77, true, msg));
    EXPECT_STREQ("", msg);
    EXPECT_TRUE(MediaEngine::muteChannel(77, true, msg));
    // Asking about an unknown channel answers false, meaning not muted, so the query cannot reveal
    // that the channel does not exist.
    EXPECT_FALSE(MediaEngine::isChannelMuted(77, msg));
    EXPECT_TRUE(kit.calls().empty());
}

TEST_F(MediaFixture, VolumeScaleConferenceAndSilenceSuppression)
{
    // The range check comes before the check for initialisation: 10 and -1 are refused as invalid
    // ids although the engine is not running, while 2 gets past the first check and fails on the
    // second.
    EXPECT_TRUE(MediaEngine::addToConference(10, true, msg));
    EXPECT_STREQ("invalid channel id", msg);
    EXPECT_TRUE(MediaEngine::addToConference(-1, true, msg));
    EXPECT_STREQ("invalid channel id", msg);
    EXPECT_TRUE(MediaEngine::addToConference(2, true, msg));
    EXPECT_STREQ("cannot call function before calling init()", msg);
    ASSERT_FALSE(initEngine());

    EXPECT_FALSE(MediaEngine::addToConference(2, true, msg));
    EXPECT_TRUE(kit.called("AddToConference(2,true,false,false)"));
    kit.fail("AddToConference");
    EXPECT_TRUE(MediaEngine::addToConference(2, true, msg));
    EXPECT_STREQ("failed to create conference", msg);

    float scale = 0;
    kit.volumeScale = 0.5f;
    EXPECT_FALSE(MediaEngine::getVolumeScaleForCall(3, &scale, msg));
    EXPECT_FLOAT_EQ(0.5f, scale);
    kit.fail("GetChannelOutputVolumeScale");
    EXPECT_TRUE(MediaEngine::getVolumeScaleForCall(3, &scale, msg));
    EXPECT_STREQ("failed to get volume scale", msg);
    // A failed query overwrites the caller's value with -1, so the 0.5 read earlier does not
    // survive.
    EXPECT_FLOAT_EQ(-1.0f, scale);
    kit.fail("SetChannelOutputVolumeScale");
    EXPECT_TRUE(MediaEngine::setVolumeScaleForCall(3, 2.0f, msg));
    EXPECT_STREQ("failed to set volume scale", msg);

    kit.clearCalls();
    // Switching suppression off makes a single kit call and ignores the payload type 13. Switching
    // it on makes two, first the status and then the payload type.
    EXPECT_FALSE(MediaEngine::setVAD_CNG(1, 13, false, msg));
    EXPECT_EQ(std::vector<std::string>{"SetVADStatus(1,0,1,false)"}, kit.calls());
    EXPECT_FALSE(MediaEngine::setVAD_CNG(1, 13, true, msg));
    EXPECT_TRUE(kit.called("SetVADStatus(1,1,1,false)"));
    EXPECT_TRUE(kit.called("SetSendCNPayloadType(1,13)"));
    kit.fail("SetSendCNPayloadType");
    EXPECT_TRUE(MediaEngine::setVAD_CNG(1, 13, true, msg));
    EXPECT_STREQ("failed to set cn payload type", msg);
    // The payload type is still set to fail from the step above. The text of the status error and
    // the count of 0 show that a failed first step ends the call before the second is tried.
    kit.fail("SetVADStatus");
    kit.clearCalls();
    EXPECT_TRUE(MediaEngine::setVAD_CNG(1, 13, true, msg));
    EXPECT_STREQ("error while setSilenceSuppression()", msg);
    EXPECT_EQ(0u, kit.count("SetSendCNPayloadType"));
    EXPECT_TRUE(mediaErrorTexts().empty());
}

// Each row names a kit operation, the engine call that depends on it and the text for its failure.
// Every call has to succeed once before the failure is injected, which ties the error to that one
// operation.
TEST_F(MediaFixture, ProcessingAndVolumeFailuresAnswerTheirTexts)
{
    ASSERT_FALSE(initEngine());
    bool on = false;
    int value = 99;
    struct Case
    {
        const char* op;
        const char* text;
        std::function<bool(char*)> call;
    } cases[] = {
        {"SetNRStatus", "error while setNoiseSuppression()",
         [](char* m) { return MediaEngine::setNoiseSuppression(true, 2, m); }},
        {"SetNRpolicy", "error while setNoiseSuppression() (2)",
         [](char* m) { return MediaEngine::setNoiseSuppression(true, 2, m); }},
        {"GetNRStatus", "error while getNoiseSuppressionStatus",
         [&](char* m) { return MediaEngine::getNoiseSuppressionStatus(&on, m); }},
        {"SetAGCStatus", "error while setAutomaticGainControl()",
         [](char* m) { return MediaEngine::setAutomaticGainControl(false, m); }},
        {"GetAGCStatus", "error while getAutomaticGainControlStatus",
         [&](char* m) { return MediaEngine::getAutomaticGainControlStatus(&on, m); }},
        {"SetECStatus", "error while setAcousticEchoCancellation()",
         [](char* m) { return MediaEngine::setAcousticEchoCancellation(2, m); }},
        {"GetECStatus", "error while getAcousticEchoCancellationStatus()",
         [&](char* m) { return MediaEngine::getAcousticEchoCancellationStatus(&value, m); }},
        {"SetMicVolume", "setMicVolume failed!",
         [](char* m) { return MediaEngine::setMicVolume(100, m); }},
        {"SetSpeakerVolume", "setSpeakerVolume failed!",
         [](char* m) { return MediaEngine::setSpeakerVolume(100, m); }},
        {"GetMicVolume", "getMicVolume failed!",
         [&](char* m) { return MediaEngine::getMicVolume(&value, m); }},
        {"GetSpeakerVolume", "getSpeakerVolume failed!",
         [&](char* m) { return MediaEngine::getSpeakerVolume(&value, m); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.op);
        EXPECT_FALSE(c.call(msg));
        kit.fail(c.op);
        kit.clearCalls();
        EXPECT_TRUE(c.call(msg));
        EXPECT_STREQ(c.text, msg);
        // Noise suppression sets the status before the policy. If SetNRStatus stayed broken, the
        // next row would get the first error text and never reach SetNRpolicy.
        kit.heal(c.op);
    }
    // The policy is not set when the switch was refused.
    kit.fail("SetNRStatus");
    kit.clearCalls();
    MediaEngine::setNoiseSuppression(true, 2, msg);
    EXPECT_EQ(0u, kit.count("SetNRpolicy"));
    kit.heal("SetNRStatus");

    // Status values; a failing echo or volume query stores 0.
    EXPECT_FALSE(MediaEngine::getNoiseSuppressionStatus(&on, msg));
    // The values read from here on come from the setters in the table: noise suppression was
    // switched on, gain control off and echo mode set to 2.
    EXPECT_TRUE(on);
    EXPECT_FALSE(MediaEngine::getAutomaticGainControlStatus(&on, msg));
    EXPECT_FALSE(on);
    EXPECT_FALSE(MediaEngine::getAcousticEchoCancellationStatus(&value, msg));
    EXPECT_EQ(2, value);
    EXPECT_FALSE(MediaEngine::getSpeakerVolume(&value, msg));
    EXPECT_EQ(200, value);
    kit.fail("GetMicVolume");
    // Starting from 5 makes the stored 0 visible: a failing query that left the variable alone
    // would keep the 5.
    value = 5;
    MediaEngine::getMicVolume(&value, msg);
    EXPECT_EQ(0, value);
    kit.fail("GetECStatus");
    value = 5;
    MediaEngine::getAcousticEchoCancellationStatus(&value, msg);
    EXPECT_EQ(0, value);

    // These lie just outside the accepted modes at either end; 2 was accepted above. They are
    // refused before the kit is called, so its status stays as it was.
    for (int mode : {3, -1})
    {
        kit.clearCalls();
        EXPECT_TRUE(MediaEngine::setAcousticEchoCancellation(mode, msg));
        EXPECT_STREQ("invalid aec mode!", msg);
        EXPECT_EQ(0u, kit.count("SetECStatus"));
    }
    EXPECT_TRUE(mediaErrorTexts().empty());
}

// A missing output is reported with BREVMT_AUDIO_SEND, a missing input with BREVMT_AUDIO_RECEIVE,
// and both together with BREVMT_ALL. A passing check sends a report as well, so listeners hear
// about every check.
TEST_F(MediaFixture, SoundCardCheckReportsWhatIsMissing)
{
    ASSERT_FALSE(initEngine());
    struct Case
    {
        // The first two are the results the fake kit gives for playback and recording, -1 for
        // missing and 0 for present. The other two say which of them the caller wants checked.
        int play, rec, checkPlay, checkRec;
        bool failed;
        const char* text;
        BrevantoMediaEvent event;
        BrevantoMediaType type;
    } cases[] = {
        {-1, -1, 1, 1, true, "No audio input/output devices are currently available.",
         SIPMET_SOUNDCARD_NOTFOUND, BREVMT_ALL},
        {-1, 0, 1, 1, true, "No audio output devices are currently available.",
         SIPMET_SOUNDCARD_NOTFOUND, BREVMT_AUDIO_SEND},
        {0, -1, 1, 1, true, "No audio input devices are currently available.",
         SIPMET_SOUNDCARD_NOTFOUND, BREVMT_AUDIO_RECEIVE},
        {0, 0, 1, 1, false, "", SIPMET_SOUNDCARD_OK, BREVMT_ALL},
        // Nothing asked: nothing can be missing.
        {-1, -1, 0, 0, false, "", SIPMET_SOUNDCARD_OK, BREVMT_ALL},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        kit.checkPlay = c.play;
        kit.checkRec = c.rec;
        media.clear();
        EXPECT_EQ(c.failed, MediaEngine::checkSoundCard(c.checkPlay, c.checkRec, msg));
        EXPECT_STREQ(c.text, msg);
        // Stops the test before the element access below if there was no report; it also rules out
        // a second one.
        ASSERT_EQ(1u, media.reports().size());
        EXPECT_EQ(c.event, media.reports()[0].event);
        EXPECT_EQ(c.type, media.reports()[0].type);
    }
}

// The codes sit on both sides of each range's edges: 10000 and 10099 get the hardware text and
// 10100 does not; 9000 and 9099 get the limited text, while 8999 and 9100 fall back to the
// unexpected one.
TEST_F(MediaFixture, MediaErrorsCarryTheTextOfTheirClass)
{
    struct Case
    {
        int code;
        const char* text;
    } cases[] = {
        {10000, HARDWARE_TEXT},  {10099, HARDWARE_TEXT}, {10100, UNEXPECTED_TEXT},
        {9000, LIMITED_TEXT},    {9099, LIMITED_TEXT},   {8999, UNEXPECTED_TEXT},
        {9100, UNEXPECTED_TEXT}, {-1, UNEXPECTED_TEXT},
    };
    for (const auto& c : cases)
    {
        media.clear();
        MediaEngine::fireMediaEngineError(c.code);
        ASSERT_EQ(1u, media.reports().size());
        EXPECT_EQ(SIPMET_FAILED, media.reports()[0].event);
        EXPECT_EQ(BREVMT_UNKNOWN, media.reports()[0].type);
        EXPECT_EQ(c.text, media.reports()[0].text) << c.code;
    }
}

// One code can stand for two conditions: 12206 yields the echo event and then the noise event, the
// same two that 12204 and 12205 yield singly. A code without a mapping, such as 12208, is still
// reported, as SIPMET_UNKNOWN.
TEST_F(MediaFixture, EchoAndNoiseQualityCodesBecomeMediaEvents)
{
    struct Case
    {
        int code;
        std::vector<BrevantoMediaEvent> events;
    } cases[] = {
        {12204, {SIPMET_ECHO_VOLUME_TOOHIGH}},
        {12205, {SIPMET_BGNOISE_HIGH}},
        {12206, {SIPMET_ECHO_VOLUME_TOOHIGH, SIPMET_BGNOISE_HIGH}},
        {12207, {SIPMET_RESIDUAL_ECHO_HIGH}},
        {12208, {SIPMET_UNKNOWN}},
        {12210, {SIPMET_ECHO_VOLUME_TOOHIGH_WARN}},
        {12211, {SIPMET_BGNOISE_HIGH_WARN}},
    };
    for (const auto& c : cases)
    {
        media.clear();
        // The callback hands its code back unchanged, whether or not it recognises it.
        EXPECT_EQ(c.code, MediaEngine::gipsAECTWQACallBack(c.code, engine.get()));
        // Collects the events in the order they arrived, so the comparison covers their number and
        // sequence as well as their values.
        std::vector<BrevantoMediaEvent> events;
        for (const auto& r : media.reports())
        {
            EXPECT_EQ(BREVMT_ALL, r.type);
            events.push_back(r.event);
        }
        EXPECT_EQ(c.events, events) << c.code;
    }
}
