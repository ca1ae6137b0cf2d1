// SRTP switch, sound files, call recording and the sound device change.
#include "BrevantoSslOps/BrevantoSslOpsAPI.h"
#include "LogCapture.h"
#include "MediaTestSupport.h"
#include "linux/src/linux_utils.h"
#include "resip/rutil/Log.h"

#include <functional>
#include <future>
#include <thread>

using namespace brevanto;

namespace
{
// The tests expect this key at the kit when no key setting has been made, or when the setting is
// too long. It has to stay equal to the engine's own default, since it is compared as a whole
// string.
const std::string kDefaultKey = "quorbelfatwindyk90909090909090909090909090909090909090909099090";

// Reads the key bytes as a C string, so the copy ends at the first zero byte and padding behind
// the key does not disturb the comparison. The vector must therefore hold a zero byte somewhere.
std::string keyText(const std::vector<unsigned char>& key)
{
    return std::string(reinterpret_cast<const char*>(key.data()));
}

using LineCapture = testsupport::LogText;
} // namespace

// The engine calls answer false on success and true on failure, which is why steps that must work
// sit in ASSERT_FALSE. toggleSRTPSession takes a channel index, while the kit records the channel
// number that getChannel returns for it, so the expected call texts are built from c and not from
// index.
TEST_F(MediaFixture, SrtpSwitchesBothDirectionsWithThePresharedKey)
{
    ASSERT_FALSE(initEngine());
    int index = -1;
    ASSERT_FALSE(MediaEngine::getNextAvailableVoiceChannelId(&index, msg));
    std::string c = std::to_string(MediaEngine::getChannel(index));

    ASSERT_FALSE(MediaEngine::toggleSRTPSession(index, true, msg, false)) << msg;
    EXPECT_TRUE(MediaEngine::isSRTPSession(index));
    EXPECT_TRUE(kit.called("EnableSRTPSend(" + c + ",1,30,0,0,0,1)"));
    EXPECT_TRUE(kit.called("EnableSRTPReceive(" + c + ",1,30,0,0,0,1)"));
    EXPECT_EQ(kDefaultKey, keyText(kit.lastSendKey));
    EXPECT_EQ(kDefaultKey, keyText(kit.lastReceiveKey));

    ASSERT_FALSE(MediaEngine::toggleSRTPSession(index, false, msg, false));
    EXPECT_FALSE(MediaEngine::isSRTPSession(index));
    // Compares positions in the kit's call list: the send direction has to be switched off before
    // the receive direction.
    EXPECT_LT(kit.indexOf("DisableSRTPSend(" + c + ")"),
              kit.indexOf("DisableSRTPReceive(" + c + ")"));

    // Switching off a plain channel still asks the kit.
    kit.clearCalls();
    EXPECT_FALSE(MediaEngine::toggleSRTPSession(index, false, msg, false));
    // The shortened name covers DisableSRTPSend and DisableSRTPReceive, so 2 means that both
    // directions were asked although the channel was already plain.
    EXPECT_EQ(2u, kit.count("DisableSRTP"));

    // The channel locks run from 0 to 9, so 10 is the first index past the end. Both the switch
    // and the later query must refuse it without touching a channel.
    EXPECT_TRUE(MediaEngine::toggleSRTPSession(10, true, msg, false));
    EXPECT_STREQ("invalid channel id", msg);
    EXPECT_FALSE(MediaEngine::isSRTPSession(10));
}

// Makes one kit call fail at a time and checks three things for each: the error text, the
// unchanged encryption state and the number of media error reports. The cases run in table order
// on the same channel, and each one starts from the state that the case before it left.
TEST_F(MediaFixture, SrtpFailuresAreReportedAndNeverLeaveAHalfSwitch)
{
    ASSERT_FALSE(initEngine());
    int index = 2;
    std::string c = std::to_string(MediaEngine::getChannel(index));
    struct Case
    {
        const char* op;
        bool on;
        const char* text;
        // How many media error reports the failed call raises. A failed enable is reported once; a
        // failed disable only fills the message buffer.
        size_t reports;
    } cases[] = {
        {"EnableSRTPSend", true, "error while GIPSVE_EnableSRTPSend()", 1},
        {"EnableSRTPReceive", true, "error while GIPSVE_EnableSRTPReceive()", 1},
        {"DisableSRTPSend", false, "error while GIPSVE_DisableSRTPSend()", 0},
        {"DisableSRTPReceive", false, "error while GIPSVE_DisableSRTPReceive()", 0},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.op);
        // Taken before each switch because the starting state differs: it is false for the first
        // case and true for the other three, since a successful switch follows each enable case.
        bool before = MediaEngine::isSRTPSession(index);
        media.clear();
        kit.clearCalls();
        kit.fail(k.op, 8017);
        EXPECT_TRUE(MediaEngine::toggleSRTPSession(index, k.on, msg, false));
        EXPECT_STREQ(k.text, msg);
        EXPECT_EQ(before, MediaEngine::isSRTPSession(index));
        EXPECT_EQ(k.reports, mediaErrorTexts().size());
        kit.heal(k.op);
        // Switches the channel on properly once the kit works again, so the disable cases find an
        // encrypted channel. They need no such step themselves, because a failed disable leaves
        // the state on.
        if (k.on)
        {
            ASSERT_FALSE(MediaEngine::toggleSRTPSession(index, true, msg, false));
        }
    }
    // The refused receive direction undid the send direction.
    kit.clearCalls();
    // The channel already counts as encrypted here, yet switching it on again runs both enable
    // calls. The whole call list is compared, so the undo must come last and no DisableSRTPReceive
    // may appear, as that direction never started.
    kit.fail("EnableSRTPReceive");
    MediaEngine::toggleSRTPSession(index, true, msg, false);
    EXPECT_EQ((std::vector<std::string>{"EnableSRTPSend(" + c + ",1,30,0,0,0,1)",
                                        "EnableSRTPReceive(" + c + ",1,30,0,0,0,1)",
                                        "DisableSRTPSend(" + c + ")"}),
              kit.calls());
}

TEST_F(MediaFixture, SrtpKeyComesFromItsSettingAndIsNeverLogged)
{
    LineCapture lines;
    // Sends log output to lines alone, at the detailed Stack level, and does so before the engine
    // starts so that its start-up output is searched too.
    resip::Log::initialize(resip::Log::OnlyExternal, resip::Log::Stack, "TEST", nullptr, &lines);
    ASSERT_FALSE(initEngine());
    // 26 + 10 + 26 + 1 = 63 characters, which must still fit the key buffer, while the 70
    // characters used further down must not.
    const std::string key = "zyxwvutsrqponmlkjihgfedcba0123456789ZYXWVUTSRQPONMLKJIHGFEDCBA9";
    char error[256];
    ASSERT_FALSE(
        BrevantoSslOpsAPI::setPropertyValue(MediaEngine::SRTP_KEY_PROPERTY, key.c_str(), error));
    ASSERT_FALSE(MediaEngine::toggleSRTPSession(1, true, msg, false));
    EXPECT_EQ(key, keyText(kit.lastSendKey));
    EXPECT_EQ(key, keyText(kit.lastReceiveKey));
    // A setting that is empty or too long for the key buffer gives the default.
    std::string tooLong(70, 'k');
    // Storing the long value succeeds; it is the next switch that turns it down. The channel is
    // already encrypted at that point, so this also shows that the key is read again at every
    // switch on.
    ASSERT_FALSE(BrevantoSslOpsAPI::setPropertyValue(MediaEngine::SRTP_KEY_PROPERTY,
                                                     tooLong.c_str(), error));
    ASSERT_FALSE(MediaEngine::toggleSRTPSession(1, true, msg, false));
    EXPECT_EQ(kDefaultKey, keyText(kit.lastSendKey));

    std::string log = lines.text();
    // The logger was given the address of lines, a local object, so logging moves back to cerr
    // before the test ends. The text is copied out first.
    resip::Log::initialize(resip::Log::Cerr, 0, "TEST");
    // Proves that the capture worked. With an empty log the two searches below would pass without
    // showing anything.
    EXPECT_NE(std::string::npos, log.find("toggleSRTPSession"));
    // Searching for the first 30 characters also finds a key that was logged cut short, which a
    // search for the whole key would miss.
    EXPECT_EQ(std::string::npos, log.find(key.substr(0, 30)));
    EXPECT_EQ(std::string::npos, log.find(kDefaultKey.substr(0, 30)));
}

// Two switches run while this thread holds all ten channel locks. The one for channel 3 passes
// false as its last argument and has to wait for its lock; the one for channel 5 passes true,
// meaning that the caller holds the locks, and must finish even though the first is still waiting.
TEST_F(MediaFixture, SwitchWithTheLocksHeldDoesNotWaitForAWaitingSwitch)
{
    ASSERT_FALSE(initEngine());
    // As the device change does: every channel lock held.
    for (int i = 0; i < 10; ++i)
        MediaEngineAccess::channelLock(i)->writelock();
    // A switch from call control holds its mutex while it waits for lock 3.
    std::promise<bool> waiting;
    std::thread callControl(
        [&]
        {
            // Each thread gets its own message buffer, because both switches may write to theirs
            // at the same time.
            char m[256];
            waiting.set_value(true);
            MediaEngine::toggleSRTPSession(3, true, m, false);
        });
    waiting.get_future().wait();
    // The promise only shows that the thread has started, so this loop waits until it is queued
    // for lock 3. The EnableSRTPSend count ends the loop as well if the switch did not wait, so
    // the test cannot spin forever on that.
    while (kit.count("EnableSRTPSend") == 0 &&
           MediaEngineAccess::channelLock(3)->pendingWriterCount() == 0)
        std::this_thread::yield();
    // The holder of the locks switches channel 5 without waiting.
    std::future<bool> held = std::async(std::launch::async,
                                        []
                                        {
                                            char m[256];
                                            return MediaEngine::toggleSRTPSession(5, true, m, true);
                                        });
    // A blocked switch shows up here as a timeout. EXPECT lets the test go on to release the locks
    // and join the thread; leaving early would destroy a thread that can still be joined, which
    // ends the program.
    EXPECT_EQ(std::future_status::ready, held.wait_for(std::chrono::seconds(10)));
    for (int i = 0; i < 10; ++i)
        MediaEngineAccess::channelLock(i)->unlock();
    // Channel 3 can only be switched after the unlocks, so its state is read once the thread has
    // finished.
    callControl.join();
    EXPECT_FALSE(held.get());
    EXPECT_TRUE(MediaEngine::isSRTPSession(3));
    EXPECT_TRUE(MediaEngine::isSRTPSession(5));
}

TEST_F(MediaFixture, FilesPlayToTheSpeakerAndIntoTheSendPath)
{
    ASSERT_FALSE(initEngine());
    // 3 and -1 lie on either side of the valid file types. Both must be refused before any play
    // call reaches the kit.
    EXPECT_TRUE(MediaEngine::playFileOverChannel(
        2, "/tmp/a.wav", static_cast<MediaEngine::EN_ME_FILETYPE>(3), 1.0f, false, msg));
    EXPECT_STREQ("Invalid file type for playFileOverChannel()", msg);
    EXPECT_TRUE(MediaEngine::playFileAsMicrophoneOverChannel(
        2, "/tmp/a.wav", static_cast<MediaEngine::EN_ME_FILETYPE>(-1), 1.0f, false, true, msg));
    EXPECT_STREQ("Invalid file type for playFileAsMicrophoneOverChannel()", msg);
    EXPECT_TRUE(kit.callsOf("PlayPCM").empty());

    ASSERT_FALSE(MediaEngine::playFileOverChannel(2, "/tmp/a.wav", MediaEngine::ME_FILE_WAVE, 0.5f,
                                                  true, msg));
    // The engine takes the volume before the repeat flag and the kit takes them the other way
    // round: 0.5 and true go in, true and 0.5 come out.
    EXPECT_TRUE(kit.called("PlayPCM(2,/tmp/a.wav,true,1,0.5,0,0)"));
    bool playing = false;
    ASSERT_FALSE(MediaEngine::isPlayingFileOverChannel(2, &playing, msg));
    EXPECT_TRUE(playing);
    // A second file stops the first.
    kit.clearCalls();
    ASSERT_FALSE(MediaEngine::playFileOverChannel(2, "/tmp/b.wav", MediaEngine::ME_FILE_WAVE, 1.0f,
                                                  false, msg));
    // The running file has to be stopped before the new one starts, or the stop would end the new
    // file.
    EXPECT_LT(kit.indexOf("StopPlayingFile(2)"),
              kit.indexOf("PlayPCM(2,/tmp/b.wav,false,1,1,0,0)"));
    ASSERT_FALSE(MediaEngine::stopFileOverChannel(2, msg));
    ASSERT_FALSE(MediaEngine::isPlayingFileOverChannel(2, &playing, msg));
    EXPECT_FALSE(playing);
    kit.clearCalls();
    // Stopping a channel that plays nothing succeeds and sends no stop call to the kit.
    ASSERT_FALSE(MediaEngine::stopFileOverChannel(2, msg));
    EXPECT_EQ(0u, kit.count("StopPlayingFile"));

    // The common microphone path.
    ASSERT_FALSE(MediaEngine::playFileAsMicrophoneOverChannel(
        -1, "/tmp/hold.wav", MediaEngine::ME_FILE_WAVE, 0.8f, true, false, msg));
    EXPECT_TRUE(kit.called("PlayPCMAsMicrophone(-1,/tmp/hold.wav,true,false,1,0.8)"));
    ASSERT_FALSE(MediaEngine::isPlayingFileAsMicrophoneOverChannel(-1, &playing, msg));
    EXPECT_TRUE(playing);
    ASSERT_FALSE(MediaEngine::stopFileAsMicrophoneOverChannel(-1, msg));
    EXPECT_TRUE(kit.called("StopPlayingFileAsMicrophone(-1)"));
}

TEST_F(MediaFixture, FileFailuresAnswerTheirFamilysText)
{
    ASSERT_FALSE(initEngine());
    kit.playingFile[1] = 1;
    kit.playingMicFile[1] = 1;
    bool playing = false;
    struct Case
    {
        const char* op;
        const char* text;
        // A std::function can hold all six calls, though some lambdas capture playing and others
        // capture nothing. Each returns the engine's answer, where true means failure.
        std::function<bool(char*)> call;
    } cases[] = {
        {"PlayPCM", "error while playFileOverChannel(), ",
         [](char* m) {
             return MediaEngine::playFileOverChannel(1, "/x.wav", MediaEngine::ME_FILE_WAVE, 1,
                                                     false, m);
         }},
        {"StopPlayingFile", "error while stopFileOverChannel()",
         [](char* m) { return MediaEngine::stopFileOverChannel(1, m); }},
        {"IsPlayingFile", "error while isPlayingFileOverChannel()",
         [&](char* m) { return MediaEngine::isPlayingFileOverChannel(1, &playing, m); }},
        {"PlayPCMAsMicrophone", "error while playFileAsMicrophoneOverChannel()",
         [](char* m)
         {
             return MediaEngine::playFileAsMicrophoneOverChannel(
                 1, "/x.wav", MediaEngine::ME_FILE_PCM16K, 1, false, true, m);
         }},
        {"StopPlayingFileAsMicrophone", "error while stopFileAsMicrophoneOverChannel()",
         [](char* m) { return MediaEngine::stopFileAsMicrophoneOverChannel(1, m); }},
        {"IsPlayingFileAsMicrophone", "error while isPlayingFileAsMicrophoneOverChannel()",
         [&](char* m)
         { return MediaEngine::isPlayingFileAsMicrophoneOverChannel(1, &playing, m); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.op);
        // Set again for every case, because an earlier stop may have ended the file. Without a
        // playing file the engine skips the kit's stop call, and the failure set for it would
        // never happen.
        kit.playingFile[1] = 1;
        kit.playingMicFile[1] = 1;
        kit.fail(c.op);
        EXPECT_TRUE(c.call(msg));
        EXPECT_STREQ(c.text, msg);
        kit.heal(c.op);
    }
    // File errors reach the caller through the message only; none of the six raises a media error
    // report.
    EXPECT_TRUE(mediaErrorTexts().empty());
}

// Follows the recording state through one call: 0 before the start, 1 while recording, 2 while
// paused, 1 after resuming, still 1 after a refused pause, and 0 after the stop.
TEST_F(MediaFixture, RecordingWithSpokenNoticesPausesResumesAndStops)
{
    linux_set_sounds_dir("/opt/sounds");
    ASSERT_FALSE(initEngine());
    int index = -1;
    ASSERT_FALSE(MediaEngine::getNextAvailableVoiceChannelId(&index, msg));
    std::string c = std::to_string(MediaEngine::getChannel(index));

    ASSERT_FALSE(MediaEngine::startRecordingChannel(index, "/tmp/call.wav", msg, true)) << msg;
    int micNotice = kit.indexOf("PlayPCMAsMicrophone(" + c +
                                ",/opt/sounds/recording_conversation.wav,false,false,1,1)");
    int localNotice =
        kit.indexOf("PlayPCM(" + c + ",/opt/sounds/recording_conversation.wav,false,1,1,0,0)");
    int start = kit.indexOf("StartRecordingCall(/tmp/call.wav,L16,8000)");
    // The first check makes sure the notice was found at all. The next two fix the order: the far
    // side hears the notice first, then the local side, and only then does recording start.
    EXPECT_LT(-1, micNotice);
    EXPECT_LT(micNotice, localNotice);
    EXPECT_LT(localNotice, start);
    EXPECT_EQ(1, MediaEngineAccess::recording(index));

    ASSERT_FALSE(MediaEngine::pauseRecordingChannel(index, msg, false, false));
    EXPECT_EQ(2, MediaEngineAccess::recording(index));
    // The same call pauses and resumes. The engine picks the direction from its state, so state 1
    // sends true to the kit and state 2 sends false.
    ASSERT_FALSE(MediaEngine::pauseRecordingChannel(index, msg, false, false));
    EXPECT_EQ(1, MediaEngineAccess::recording(index));
    EXPECT_EQ((std::vector<std::string>{"PauseRecordingCall(true)", "PauseRecordingCall(false)"}),
              kit.callsOf("PauseRecordingCall"));

    // A pause the kit refuses leaves the state the kit still has.
    kit.fail("PauseRecordingCall", 8014);
    EXPECT_TRUE(MediaEngine::pauseRecordingChannel(index, msg, false, false));
    EXPECT_STREQ("error while pauseRecordingCall()", msg);
    EXPECT_EQ(1, MediaEngineAccess::recording(index));
    EXPECT_EQ(std::vector<std::string>{UNEXPECTED_TEXT}, mediaErrorTexts());
    kit.heal("PauseRecordingCall");

    kit.clearCalls();
    ASSERT_FALSE(MediaEngine::stopRecordingChannel(index, msg, true, false));
    int local =
        kit.indexOf("PlayPCM(" + c + ",/opt/sounds/stop_recording_conversation.wav,false,1,1,0,0)");
    int remote = kit.indexOf("PlayPCMAsMicrophone(" + c +
                             ",/opt/sounds/stop_recording_conversation.wav,false,false,1,0.8)");
    // At the end the order is turned round: the local notice comes before the remote one, which
    // plays at 0.8 instead of 1. Recording stops only after both have been started.
    EXPECT_LT(-1, local);
    EXPECT_LT(local, remote);
    EXPECT_LT(remote, kit.indexOf("StopRecordingCall()"));
    EXPECT_EQ(0, MediaEngineAccess::recording(index));

    EXPECT_TRUE(MediaEngine::pauseRecordingChannel(index, msg, false, false));
    EXPECT_STREQ("channel not in recording state to pause/unpause", msg);
}

TEST_F(MediaFixture, RecordingFailuresLeaveTheStateAlone)
{
    ASSERT_FALSE(initEngine());
    // A start notice that cannot play: no recording.
    kit.fail("PlayPCMAsMicrophone");
    // The microphone notice is the first step of the start, so its failure ends the call there,
    // and msg keeps the text of the file function.
    EXPECT_TRUE(MediaEngine::startRecordingChannel(0, "/tmp/call.wav", msg, true));
    EXPECT_STREQ("error while playFileAsMicrophoneOverChannel()", msg);
    EXPECT_EQ(0u, kit.count("StartRecordingCall"));
    EXPECT_EQ(0, MediaEngineAccess::recording(0));
    kit.heal("PlayPCMAsMicrophone");

    kit.fail("StartRecordingCall", 10004);
    EXPECT_TRUE(MediaEngine::startRecordingChannel(0, "/tmp/call.wav", msg, false));
    EXPECT_STREQ("error while startRecordingCall()", msg);
    EXPECT_EQ(0, MediaEngineAccess::recording(0));
    // A single entry also shows that the failed notice above raised no report of its own.
    EXPECT_EQ(std::vector<std::string>{HARDWARE_TEXT}, mediaErrorTexts());
    kit.heal("StartRecordingCall");

    // The call mix, addressed by a negative index.
    ASSERT_FALSE(MediaEngine::startRecordingChannel(-1, "/tmp/mix.wav", msg, false));
    EXPECT_EQ(1, MediaEngineAccess::recording(-1));
    kit.fail("StopRecordingCall");
    EXPECT_TRUE(MediaEngine::stopRecordingChannel(-1, msg, false, false));
    EXPECT_STREQ("error while stopRecordingCall()", msg);
    EXPECT_EQ(1, MediaEngineAccess::recording(-1));
    kit.heal("StopRecordingCall");
    kit.fail("PlayPCMAsMicrophone");
    // With notices switched on, a notice that fails keeps the recording running. The stop without
    // notices a few lines down then succeeds.
    EXPECT_TRUE(MediaEngine::stopRecordingChannel(-1, msg, true, false));
    EXPECT_EQ(1, MediaEngineAccess::recording(-1));
    kit.heal("PlayPCMAsMicrophone");
    ASSERT_FALSE(MediaEngine::stopRecordingChannel(-1, msg, false, false));
    EXPECT_EQ(0, MediaEngineAccess::recording(-1));

    EXPECT_TRUE(MediaEngine::startRecordingChannel(10, "/tmp/x.wav", msg, false));
    EXPECT_STREQ("invalid channel id", msg);
}

TEST_F(MediaFixture, DeviceChangeRestartsPlayingChannelsAndKeepsSrtp)
{
    ASSERT_FALSE(initEngine());
    MediaEngine::BrevCodecInst codec;
    ASSERT_FALSE(MediaEngine::getCodecInfo(0, &codec, msg));
    int a = claim(); // 0: sending, playing, encrypted
    int b = claim(); // 1: playing only
    claim();         // 2: claimed, idle
    ASSERT_FALSE(MediaEngine::startSend(a, "127.0.0.1", 1, &codec, msg));
    ASSERT_FALSE(MediaEngine::startPlayout(a, msg));
    ASSERT_FALSE(MediaEngine::toggleSRTPSession(0, true, msg, false));
    ASSERT_FALSE(MediaEngine::startPlayout(b, msg));
    kit.clearCalls();

    // setSoundDevice has two forms: a pair of numbers leads to SetSoundDevices, a pair of names to
    // SetSoundDevicesByName.
    ASSERT_FALSE(MediaEngine::setSoundDevice(2u, 3u, msg)) << msg;
    // Encryption goes off before the channels stop and comes back before StartSend, so channel 0
    // never starts sending unencrypted. Channel 1 only plays and gets no send or SRTP calls, the
    // idle channel 2 is left out, and channel 9 is stopped but not started again.
    std::vector<std::string> expected = {
        "DisableSRTPSend(0)",
        "DisableSRTPReceive(0)",
        "StopSend(0)",
        "StopPlayout(0)",
        "StopPlayout(1)",
        "StopPlayout(9)",
        "IsPlayingFile(9)",
        "SetSoundDevices(2,3)",
        "EnableSRTPSend(0,1,30,0,0,0,1)",
        "EnableSRTPReceive(0,1,30,0,0,0,1)",
        "StartSend(0)",
        "StartPlayout(0)",
        "StartPlayout(1)",
    };
    EXPECT_EQ(expected, kit.calls());
    EXPECT_TRUE(MediaEngine::isSRTPSession(0));

    // Refused devices: the channels run again all the same.
    kit.fail("SetSoundDevicesByName");
    kit.clearCalls();
    EXPECT_TRUE(MediaEngine::setSoundDevice("file:/tmp/in.wav", "null", msg));
    EXPECT_STREQ("setSoundDevice failed!", msg);
    EXPECT_TRUE(kit.called("SetSoundDevicesByName(file:/tmp/in.wav,null)"));
    EXPECT_TRUE(kit.called("StartPlayout(0)"));
    EXPECT_TRUE(kit.called("StartPlayout(1)"));
    EXPECT_TRUE(mediaErrorTexts().empty());
}

TEST_F(MediaFixture, DeviceChangeWithNothingPlayingOnlyStopsTheLocalFile)
{
    EXPECT_TRUE(MediaEngine::setSoundDevice(0u, 0u, msg));
    EXPECT_STREQ("cannot call function before calling init()", msg);
    ASSERT_FALSE(initEngine());
    // Makes the kit answer that channel 9 plays a file, so StopPlayingFile(9) follows the
    // question. In the test above the answer was no and that call was missing.
    kit.playingFile[9] = 1;
    kit.clearCalls();
    ASSERT_FALSE(MediaEngine::setSoundDevice(1u, 1u, msg));
    EXPECT_EQ((std::vector<std::string>{"StopPlayout(9)", "IsPlayingFile(9)", "StopPlayingFile(9)",
                                        "SetSoundDevices(1,1)"}),
              kit.calls());
}
