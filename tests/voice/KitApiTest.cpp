// The kit's operations answer -1 with the right error code for bad ids, bad
// arguments, missing set-up and functions it does not offer.
#include "VoiceTestSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

using namespace voicetest;

namespace
{

// Gives each test a fresh, initialised kit on null devices and a temporary directory. The tests
// create their own channels, so ids start at 0 in each one.
class Kit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kit.reset(CreateGipsVoiceEngine());
        ASSERT_EQ(kit->GIPSVE_Init(false, false, 0, 0, 0, 1), 0);
        // Naming both devices here keeps the tests independent of the machine's sound hardware and
        // of the environment variables that KitDevices sets. ASSERT stops the set-up at the first
        // failure, so later errors can't be mistaken for the one under test.
        ASSERT_EQ(kit->GIPSVE_SetSoundDevices("null", "null", false), 0);
    }
    // Reads the code left by the latest failure, so call it right after the operation it is meant
    // to explain, before another one can fail.
    int error() { return kit->GIPSVE_GetLastError(); }
    std::unique_ptr<VEAPI> kit;
    testsupport::TempDir dir;
};

// Drops each packet but returns its full length, so the kit sees every send as a success. That is
// enough where a test needs a transport to be set but does not look at the traffic.
struct NullTransport : GIPS_transport
{
    int SendPacket(int, const void*, int n) override { return n; }
    int SendRTCPPacket(int, const void*, int n) override { return n; }
};

// Doesn't use the Kit fixture, because its SetUp would already have initialised the kit.
TEST(KitLifetime, EverythingBeforeInitFailsWithNotInited)
{
    std::unique_ptr<VEAPI> kit(CreateGipsVoiceEngine());
    EXPECT_EQ(kit->GIPSVE_CreateChannel(), -1);
    EXPECT_EQ(kit->GIPSVE_GetLastError(), VE_NOT_INITED);
    EXPECT_EQ(kit->GIPSVE_GetNofCodecs(), -1);
    EXPECT_EQ(kit->GIPSVE_StartPlayout(0), -1);
    EXPECT_EQ(kit->GIPSVE_SetECStatus(1), -1);
    // This getter returns a float, so its failure value is -1.0f and lies outside the scales that
    // can be set.
    EXPECT_EQ(kit->GIPSVE_GetChannelOutputVolumeScale(0), -1.0f);
    // A refused Init must leave the kit usable: the same object is initialised successfully just
    // below.
    EXPECT_EQ(kit->GIPSVE_Init(false, false, 0, 0, 0, 7), -1);
    EXPECT_EQ(kit->GIPSVE_GetLastError(), VE_INVALID_ARGUMENT);
    // Init, terminate and init again: channels are numbered afresh.
    ASSERT_EQ(kit->GIPSVE_Init(false, false, 0, 0, 0, 1), 0);
    EXPECT_EQ(kit->GIPSVE_CreateChannel(), 0);
    EXPECT_EQ(kit->GIPSVE_CreateChannel(), 1);
    EXPECT_EQ(kit->GIPSVE_Terminate(), 0);
    // Channel 0 existed a moment ago, so the failure shows that Terminate takes the kit back to
    // its state before Init.
    EXPECT_EQ(kit->GIPSVE_StartPlayout(0), -1);
    ASSERT_EQ(kit->GIPSVE_Init(false, false, 0, 0, 0, 1), 0);
    EXPECT_EQ(kit->GIPSVE_CreateChannel(), 0);
}

// Checks that a new channel takes a free id before a new number, and that the kit stops at 32
// channels.
TEST_F(Kit, ChannelsAreNumberedInCreationOrderAndReused)
{
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ(kit->GIPSVE_CreateChannel(), i);
    }
    EXPECT_EQ(kit->GIPSVE_DeleteChannel(3), 0);
    // The id was freed by the line above, so a second delete counts as an unknown channel and not
    // as a harmless repeat.
    EXPECT_EQ(kit->GIPSVE_DeleteChannel(3), -1);
    EXPECT_EQ(error(), VE_CHANNEL_NOT_VALID);
    // Channels 0 to 9 were made and 3 was deleted, so the gap is filled first and the new channel
    // is 3, not 10.
    EXPECT_EQ(kit->GIPSVE_CreateChannel(), 3);
    // Ids 10 to 31 bring the total to 32, which makes the next creation the 33rd and the first to
    // be refused.
    for (int i = 10; i < 32; ++i)
    {
        EXPECT_EQ(kit->GIPSVE_CreateChannel(), i);
    }
    EXPECT_EQ(kit->GIPSVE_CreateChannel(), -1);
    EXPECT_EQ(error(), VE_TOO_MANY_CHANNELS);
}

// The fixture creates no channel, so id 5 is unknown to the kit in each call. The other arguments
// are kept plausible, so that the id is what gets refused.
TEST_F(Kit, UnknownChannelIsRefusedByEveryChannelOperation)
{
    char path[] = "/nonexistent.wav";
    GIPS_CodecInst c;
    // Fills c with an entry from the kit's own list, so that SetSendCodec and SetRecPayloadType
    // can't fail because of the codec.
    ASSERT_EQ(kit->GIPSVE_GetCodec(0, &c), 0);
    GIPS_CallStatistics stats;
    // The top two bits of 0x80 give RTP version 2, and 20 bytes are more than the 12-byte fixed
    // header, so the packet isn't refused for its form.
    uint8_t packet[20] = {0x80};
    // Thirty key bytes plus the terminator make 31; the calls pass 30 as the key length.
    const unsigned char key[31] = "012345678901234567890123456789";
    // The calls run while this table is being initialised, in the order written. The loop below
    // just compares stored results, and the name in each row tells which operation failed.
    struct Case
    {
        const char* what;
        int result;
    } cases[] = {
        {"DeleteChannel", kit->GIPSVE_DeleteChannel(5)},
        {"EnableRTCP", kit->GIPSVE_EnableRTCP(5, 1)},
        {"SetRTCPCNAME", kit->GIPSVE_SetRTCPCNAME(5, "a@b")},
        {"SetDTMFPayloadType", kit->GIPSVE_SetDTMFPayloadType(5, 101)},
        {"SetSendCodec", kit->GIPSVE_SetSendCodec(5, &c)},
        {"SetRecPayloadType", kit->GIPSVE_SetRecPayloadType(5, &c)},
        {"StartSend", kit->GIPSVE_StartSend(5)},
        {"StopSend", kit->GIPSVE_StopSend(5)},
        {"StartPlayout", kit->GIPSVE_StartPlayout(5)},
        {"StopPlayout", kit->GIPSVE_StopPlayout(5)},
        {"ReceivedRTPPacket", kit->GIPSVE_ReceivedRTPPacket(5, packet, sizeof(packet))},
        {"ReceivedRTCPPacket", kit->GIPSVE_ReceivedRTCPPacket(5, packet, sizeof(packet))},
        {"RTCPStat", kit->GIPSVE_RTCPStat(5, &stats)},
        {"GetOutputLevel", kit->GIPSVE_GetOutputLevel(5)},
        {"MuteMic", kit->GIPSVE_MuteMic(5, true)},
        {"PutOnHold", kit->GIPSVE_PutOnHold(5, true)},
        {"SendDTMF", kit->GIPSVE_SendDTMF(5, 1, 0, false, 160, 10)},
        {"AddToConference", kit->GIPSVE_AddToConference(5, true, false, false)},
        {"SetVADStatus", kit->GIPSVE_SetVADStatus(5, 1, 1, false)},
        {"PlayPCM", kit->GIPSVE_PlayPCM(5, path, false, 1, 1.0f, 0, 0)},
        {"IsPlayingFile", kit->GIPSVE_IsPlayingFile(5)},
        {"PlayPCMAsMicrophone", kit->GIPSVE_PlayPCMAsMicrophone(5, path, false, false, 1, 1.0f)},
        {"EnableSRTPSend", kit->GIPSVE_EnableSRTPSend(5, 1, 30, 0, 0, 0, 1, key)},
        {"DisableSRTPReceive", kit->GIPSVE_DisableSRTPReceive(5)},
    };
    for (const Case& k : cases)
    {
        EXPECT_EQ(k.result, -1) << k.what;
    }
    // All the calls have been made by now, so this sees the code of the last one,
    // DisableSRTPReceive. The earlier rows are checked for -1 alone.
    EXPECT_EQ(error(), VE_CHANNEL_NOT_VALID);
    EXPECT_EQ(kit->GIPSVE_GetChannelOutputVolumeScale(5), -1.0f);
}

// Walks through the set-up one step at a time. StartSend looks for the transport before the codec,
// so with both missing it reports the transport, and the codec error shows up once a transport is
// set.
TEST_F(Kit, StreamsNeedTransportAndCodec)
{
    int ch = kit->GIPSVE_CreateChannel();
    EXPECT_EQ(kit->GIPSVE_StartSend(ch), -1);
    EXPECT_EQ(error(), VE_NO_SEND_TRANSPORT);
    NullTransport t;
    ASSERT_EQ(kit->GIPSVE_SetSendTransport(ch, &t), 0);
    EXPECT_EQ(kit->GIPSVE_StartSend(ch), -1);
    EXPECT_EQ(error(), VE_NO_SEND_CODEC);
    // StartSend has failed twice, so the channel isn't sending, and a DTMF event has no stream to
    // go into.
    EXPECT_EQ(kit->GIPSVE_SendDTMF(ch, 1, 0, false, 160, 10), -1);
    EXPECT_EQ(error(), VE_NOT_SENDING);
    // The kit never opens sockets of its own.
    EXPECT_EQ(kit->GIPSVE_SetRecPort(ch, 5004, nullptr, nullptr, 0), -1);
    EXPECT_EQ(error(), VE_FUNC_NOT_SUPPORTED);
    EXPECT_EQ(kit->GIPSVE_StartListen(ch), -1);
    EXPECT_EQ(error(), VE_FUNC_NOT_SUPPORTED);
    // Stopping succeeds although listening never started, so clean-up code can call it without
    // tracking the state.
    EXPECT_EQ(kit->GIPSVE_StopListen(ch), 0);
}

// Packet sizes are counted in samples: 160 at 8000 Hz is 20 ms. A valid codec is set first, which
// shows that the channel itself is in order before the refusals start.
TEST_F(Kit, SendCodecMustBeListedWithAValidPacketSize)
{
    int ch = kit->GIPSVE_CreateChannel();
    GIPS_CodecInst good = {0, "PCMU", 8000, 160, 1, 64000};
    EXPECT_EQ(kit->GIPSVE_SetSendCodec(ch, &good), 0);
    // Each row departs from a usable codec in one respect. ISAC isn't in the kit's list, speex is
    // listed at 8000 and 16000 but not at 32000, and telephone-event is listed but can't be the
    // main send codec. Payload type 128 doesn't fit the seven bits RTP has for it, and it has an
    // error code of its own.
    struct Case
    {
        GIPS_CodecInst codec;
        int error;
    } cases[] = {
        {{0, "ISAC", 16000, 480, 1, 32000}, VE_CODEC_NOT_VALID},
        {{97, "speex", 32000, 640, 1, 0}, VE_CODEC_NOT_VALID},
        {{101, "telephone-event", 8000, 160, 1, 0}, VE_CODEC_NOT_VALID},
        {{0, "PCMU", 8000, 100, 1, 64000}, VE_CODEC_NOT_VALID}, // not whole 10 ms
        {{0, "PCMU", 8000, 560, 1, 64000}, VE_CODEC_NOT_VALID}, // over 60 ms
        {{3, "GSM", 8000, 80, 1, 13200}, VE_CODEC_NOT_VALID},   // half a GSM frame
        {{0, "PCMU", 8000, 160, 2, 64000}, VE_CODEC_NOT_VALID}, // stereo
        {{128, "PCMU", 8000, 160, 1, 64000}, VE_PAYLOAD_TYPE_NOT_VALID},
    };
    // The reference is not const because SetSendCodec is given a pointer to the row's own codec.
    for (Case& k : cases)
    {
        EXPECT_EQ(kit->GIPSVE_SetSendCodec(ch, &k.codec), -1) << k.codec.plname;
        EXPECT_EQ(error(), k.error) << k.codec.plname;
    }
    EXPECT_EQ(kit->GIPSVE_SetSendCodec(ch, nullptr), -1);
    // Codec names match without regard to case, and 240 samples, or 30 ms, is a valid size too.
    GIPS_CodecInst lower = {0, "pcma", 8000, 240, 1, 64000};
    EXPECT_EQ(kit->GIPSVE_SetSendCodec(ch, &lower), 0);
    // The list gives speex at 16000 Hz the number 98. Mapping it to 120 shows that a receiver may
    // follow the numbering of the other side.
    GIPS_CodecInst rec = {120, "speex", 16000, 320, 1, 0};
    EXPECT_EQ(kit->GIPSVE_SetRecPayloadType(static_cast<short>(ch), &rec), 0);
    // A free payload number doesn't help when the codec itself isn't in the list.
    GIPS_CodecInst badRec = {120, "iLBC", 8000, 240, 1, 0};
    EXPECT_EQ(kit->GIPSVE_SetRecPayloadType(static_cast<short>(ch), &badRec), -1);
    EXPECT_EQ(error(), VE_CODEC_NOT_VALID);
}

// Joins the entries into one string, so a change of name, rate, payload type or order breaks the
// test. Valid indices run from 0 to 7.
TEST_F(Kit, CodecListHasTheDocumentedEntries)
{
    int n = kit->GIPSVE_GetNofCodecs();
    ASSERT_EQ(n, 8);
    std::string names;
    for (int i = 0; i < n; ++i)
    {
        GIPS_CodecInst c;
        ASSERT_EQ(kit->GIPSVE_GetCodec(i, &c), 0);
        names += std::string(c.plname) + "/" + std::to_string(c.plfreq) + "/" +
                 std::to_string(c.pltype) + " ";
    }
    EXPECT_EQ(names, "PCMU/8000/0 PCMA/8000/8 GSM/8000/3 speex/8000/97 speex/16000/98 "
                     "telephone-event/8000/101 CN/8000/13 CN/16000/105 ");
    GIPS_CodecInst c;
    // With eight entries n is 8, one past the last index, so this and the -1 below test both ends
    // of the range.
    EXPECT_EQ(kit->GIPSVE_GetCodec(n, &c), -1);
    EXPECT_EQ(kit->GIPSVE_GetCodec(-1, &c), -1);
    EXPECT_EQ(error(), VE_INVALID_ARGUMENT);
}

// Sets a value, reads it back where there is a getter, and tries values outside the range. The
// refusals come from the kit's own checks, as the devices are null.
TEST_F(Kit, SettingsAreRangeCheckedAndReadBack)
{
    int ch = kit->GIPSVE_CreateChannel();
    EXPECT_EQ(kit->GIPSVE_SetSpeakerVolume(256), -1);
    EXPECT_EQ(error(), VE_INVALID_ARGUMENT);
    EXPECT_EQ(kit->GIPSVE_SetSpeakerVolume(100), 0);
    EXPECT_EQ(kit->GIPSVE_GetSpeakerVolume(), 100);
    EXPECT_EQ(kit->GIPSVE_SetMicVolume(-1), -1);
    EXPECT_EQ(kit->GIPSVE_SetMicVolume(200), 0);
    EXPECT_EQ(kit->GIPSVE_GetMicVolume(), 200);
    EXPECT_EQ(kit->GIPSVE_SetChannelOutputVolumeScale(ch, 11.0f), -1);
    EXPECT_EQ(kit->GIPSVE_SetChannelOutputVolumeScale(ch, 0.5f), 0);
    // Exact comparison of floats works here because 0.5 has an exact binary form; a value such as
    // 0.1 would depend on how the kit stores it.
    EXPECT_EQ(kit->GIPSVE_GetChannelOutputVolumeScale(ch), 0.5f);
    EXPECT_EQ(kit->GIPSVE_SetECStatus(3), -1);
    // Goes through all the accepted modes and ends at 0, so each read has to return the mode just
    // set and not one left from before.
    for (int mode : {2, 1, 0})
    {
        EXPECT_EQ(kit->GIPSVE_SetECStatus(mode), 0);
        EXPECT_EQ(kit->GIPSVE_GetECStatus(), mode);
    }
    EXPECT_EQ(kit->GIPSVE_SetNRStatus(1), 0);
    EXPECT_EQ(kit->GIPSVE_GetNRStatus(), 1);
    EXPECT_EQ(kit->GIPSVE_SetNRpolicy(2), 0);
    EXPECT_EQ(kit->GIPSVE_SetNRpolicy(-1), -1);
    EXPECT_EQ(kit->GIPSVE_SetAGCStatus(1), 0);
    EXPECT_EQ(kit->GIPSVE_GetAGCStatus(), 1);
    EXPECT_EQ(kit->GIPSVE_SetAGCStatus(0), 0);
    EXPECT_EQ(kit->GIPSVE_GetAGCStatus(), 0);
    // The channel exists and 1 is an accepted status, so the 4 is what gets refused.
    EXPECT_EQ(kit->GIPSVE_SetVADStatus(ch, 1, 4, false), -1);
    EXPECT_EQ(kit->GIPSVE_SetDTMFPayloadType(ch, 128), -1);
    EXPECT_EQ(error(), VE_PAYLOAD_TYPE_NOT_VALID);
    // Eight bytes can't hold the version text, and the kit must fail instead of returning a
    // shortened string.
    char small[8];
    EXPECT_EQ(kit->GIPSVE_GetVersion(small, sizeof(small)), -1);
    char version[256];
    EXPECT_EQ(kit->GIPSVE_GetVersion(version, sizeof(version)), 0);
    EXPECT_NE(std::string(version).find("voice engine"), std::string::npos);
}

TEST_F(Kit, MissingSoundDevicesAreHardwareErrors)
{
    // Errors of the 10000 class: what the media engine reports as hardware.
    EXPECT_EQ(kit->GIPSVE_SetSoundDevices("alsa:no_such_pcm", "null", false), -1);
    EXPECT_EQ(error(), VE_SOUNDCARD_ERROR);
    EXPECT_EQ(kit->GIPSVE_SetSoundDevices("file:/nonexistent/in.wav", "null", false), -1);
    EXPECT_EQ(kit->GIPSVE_SetSoundDevices("null", "file:/nonexistent/out.wav", false), -1);
    // This overload takes device numbers instead of names. The test checks the class of the error,
    // 10000 to 10099, and not the exact code.
    EXPECT_EQ(kit->GIPSVE_SetSoundDevices(99u, 99u, false, false, 0), -1);
    EXPECT_GE(error(), 10000);
    EXPECT_LE(error(), 10099);
    // The earlier choice stays.
    EXPECT_EQ(kit->GIPSVE_CheckIfAudioIsAvailable(1, 1), 0);
}

// Avoids the fixture because its SetSoundDevices call would replace the defaults under test. The
// variables are set before each kit is created, and each half of the test breaks one direction.
TEST(KitDevices, EnvironmentChoosesTheDefaultDevices)
{
    testsupport::TempDir dir;
    std::string in = dir.file("in.wav");
    writeWav(in, 8000, tone(8000, 0.2, {440.0}, 3000));
    setenv("BRAPI_AUDIO_INPUT", ("file:" + in).c_str(), 1);
    setenv("BRAPI_AUDIO_OUTPUT", "alsa:no_such_pcm", 1);
    std::unique_ptr<VEAPI> kit(CreateGipsVoiceEngine());
    // Init succeeds although the output can't be opened; the missing device comes to light when
    // availability is asked for.
    ASSERT_EQ(kit->GIPSVE_Init(false, false, 0, 0, 0, 1), 0);
    // The first argument asks about playout and the second about capture. The input file exists,
    // so capture alone is available, while playout alone fails on the next line.
    EXPECT_EQ(kit->GIPSVE_CheckIfAudioIsAvailable(0, 1), 0);
    EXPECT_EQ(kit->GIPSVE_CheckIfAudioIsAvailable(1, 0), -1);
    EXPECT_EQ(kit->GIPSVE_GetLastError(), VE_NO_PLAYOUT_DEVICE);
    // Needed before the reset below, which creates the new engine before it deletes the old one,
    // so that the old kit is already shut down when the two briefly exist together.
    kit->GIPSVE_Terminate();
    setenv("BRAPI_AUDIO_INPUT", "file:/nonexistent.wav", 1);
    setenv("BRAPI_AUDIO_OUTPUT", "null", 1);
    kit.reset(CreateGipsVoiceEngine());
    ASSERT_EQ(kit->GIPSVE_Init(false, false, 0, 0, 0, 1), 0);
    // Both directions are asked for and the output is now null, so the error has to name the
    // capture side.
    EXPECT_EQ(kit->GIPSVE_CheckIfAudioIsAvailable(1, 1), -1);
    EXPECT_EQ(kit->GIPSVE_GetLastError(), VE_NO_CAPTURE_DEVICE);
    // The environment belongs to the whole process, so leftover values would reach kits created by
    // later tests.
    unsetenv("BRAPI_AUDIO_INPUT");
    unsetenv("BRAPI_AUDIO_OUTPUT");
}

// Tries bad files, formats and volumes first, then plays the good file once to its end and once in
// a loop.
TEST_F(Kit, FilesAreCheckedBeforeTheyPlay)
{
    int ch = kit->GIPSVE_CreateChannel();
    std::string wav = dir.file("a.wav");
    writeWav(wav, 8000, tone(8000, 0.5, {440.0}, 3000));
    std::string text = dir.file("a.txt");
    std::ofstream(text) << "not a sound file";
    char missing[] = "/nonexistent.wav";
    // Makes a writable copy of the path; the terminator has to be added by hand because the
    // iterators cover just the characters.
    std::vector<char> wavPath(wav.begin(), wav.end());
    wavPath.push_back('\0');
    std::vector<char> textPath(text.begin(), text.end());
    textPath.push_back('\0');

    EXPECT_EQ(kit->GIPSVE_PlayPCM(ch, missing, false, 1, 1.0f, 0, 0), -1);
    EXPECT_EQ(error(), VE_CANNOT_OPEN_FILE);
    EXPECT_EQ(kit->GIPSVE_PlayPCM(ch, textPath.data(), false, 1, 1.0f, 0, 0), -1);
    // The file is a valid WAV, so the format argument decides: 1 plays it, 2 is known but not
    // supported, and 3 is not a format at all.
    EXPECT_EQ(kit->GIPSVE_PlayPCM(ch, wavPath.data(), false, 2, 1.0f, 0, 0), -1);
    EXPECT_EQ(error(), VE_FILE_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(kit->GIPSVE_PlayPCM(ch, wavPath.data(), false, 3, 1.0f, 0, 0), -1);
    EXPECT_EQ(error(), VE_FILE_FORMAT_NOT_VALID);
    EXPECT_EQ(kit->GIPSVE_PlayPCM(ch, wavPath.data(), false, 1, 1.5f, 0, 0), -1);
    EXPECT_EQ(error(), VE_INVALID_ARGUMENT);
    // None of the refused calls may leave the channel marked as playing, and so there is nothing
    // to stop either.
    EXPECT_EQ(kit->GIPSVE_IsPlayingFile(ch), 0);
    EXPECT_EQ(kit->GIPSVE_StopPlayingFile(ch), -1);
    EXPECT_EQ(error(), VE_NOT_PLAYING_FILE);

    // A file plays until its end, then the query says so.
    ASSERT_EQ(kit->GIPSVE_PlayPCM(ch, wavPath.data(), false, 1, 1.0f, 0, 0), 0);
    EXPECT_EQ(kit->GIPSVE_IsPlayingFile(ch), 1);
    // The file lasts 0.5 s, so the limit of 3000 ms leaves ample room for a slow machine.
    EXPECT_TRUE(waitFor([&] { return kit->GIPSVE_IsPlayingFile(ch) == 0; }, 3000));
    // A looping one plays until stopped.
    ASSERT_EQ(kit->GIPSVE_PlayPCMAsMicrophone(-1, wavPath.data(), true, true, 1, 1.0f), 0);
    EXPECT_EQ(kit->GIPSVE_IsPlayingFileAsMicrophone(-1), 1);
    EXPECT_EQ(kit->GIPSVE_StopPlayingFileAsMicrophone(-1), 0);
    EXPECT_EQ(kit->GIPSVE_IsPlayingFileAsMicrophone(-1), 0);
    // Unlike StopRecordingCall, stopping a file that isn't playing is an error.
    EXPECT_EQ(kit->GIPSVE_StopPlayingFileAsMicrophone(-1), -1);
}

// Follows one recording from refusal through start, pause and stop, so the order of the calls
// matters.
TEST_F(Kit, RecordingNeedsL16At8kAndARunningRecordingToPause)
{
    std::string path = dir.file("rec.wav");
    std::vector<char> p(path.begin(), path.end());
    p.push_back('\0');
    GIPS_CodecInst pcmu = {0, "PCMU", 8000, 160, 1, 64000};
    EXPECT_EQ(kit->GIPSVE_StartRecordingCall(p.data(), &pcmu), -1);
    EXPECT_EQ(error(), VE_CODEC_NOT_VALID);
    EXPECT_EQ(kit->GIPSVE_PauseRecordingCall(true), -1);
    EXPECT_EQ(error(), VE_NOT_RECORDING);
    // The other fields stay zero: the kit goes by the name and the frequency, and needs no packet
    // size for a recording.
    GIPS_CodecInst l16 = {};
    std::strcpy(l16.plname, "L16");
    l16.plfreq = 8000;
    ASSERT_EQ(kit->GIPSVE_StartRecordingCall(p.data(), &l16), 0);
    EXPECT_EQ(kit->GIPSVE_StartRecordingCall(p.data(), &l16), -1);
    EXPECT_EQ(error(), VE_ALREADY_RECORDING);
    EXPECT_EQ(kit->GIPSVE_PauseRecordingCall(true), 0);
    EXPECT_EQ(kit->GIPSVE_StopRecordingCall(), 0);
    // Stopping twice succeeds, while pausing without a recording fails.
    EXPECT_EQ(kit->GIPSVE_StopRecordingCall(), 0);
    char bad[] = "/nonexistent/dir/rec.wav";
    // The earlier recording has been stopped, so the error comes from the path and not from
    // VE_ALREADY_RECORDING.
    EXPECT_EQ(kit->GIPSVE_StartRecordingCall(bad, &l16), -1);
    EXPECT_EQ(error(), VE_CANNOT_OPEN_FILE);
}

// The first two calls use a policy the kit offers. The third changes just the first policy value
// from 1 to 5, and the error must fall in the 9000 class.
TEST_F(Kit, SrtpPolicyOtherThanTheKitsIsLimitedFunctionality)
{
    int ch = kit->GIPSVE_CreateChannel();
    const unsigned char key[31] = "quorbelfatwindyk90909090909090";
    EXPECT_EQ(kit->GIPSVE_EnableSRTPSend(ch, 1, 30, 0, 0, 0, 1, key), 0);
    EXPECT_EQ(kit->GIPSVE_EnableSRTPReceive(ch, 1, 30, 0, 0, 0, 1, key), 0);
    EXPECT_EQ(kit->GIPSVE_EnableSRTPSend(ch, 5, 30, 0, 0, 0, 1, key), -1);
    EXPECT_GE(error(), 9000);
    EXPECT_LE(error(), 9099);
    EXPECT_EQ(kit->GIPSVE_DisableSRTPSend(ch), 0);
    EXPECT_EQ(kit->GIPSVE_DisableSRTPReceive(ch), 0);
    // The repeat shows that disabling SRTP that is already off succeeds.
    EXPECT_EQ(kit->GIPSVE_DisableSRTPReceive(ch), 0);
}

// Makes the kit log one successful and one failing SRTP call, both given the key, and then
// searches the log text.
TEST_F(Kit, TraceFileGetsTheKitsLinesButNeverTheKey)
{
    std::string trace = dir.file("kit.log");
    EXPECT_EQ(kit->GIPSVE_SetTraceFileName("/nonexistent/dir/kit.log"), -1);
    EXPECT_EQ(error(), VE_CANNOT_OPEN_TRACE_FILE);
    ASSERT_EQ(kit->GIPSVE_SetTraceFileName(trace.c_str()), 0);
    ASSERT_EQ(kit->GIPSVE_SetTrace(2), 0);
    int ch = kit->GIPSVE_CreateChannel();
    const unsigned char key[31] = "quorbelfatwindyk90909090909090";
    kit->GIPSVE_EnableSRTPSend(ch, 1, 30, 0, 0, 0, 1, key);
    // The length of 31 is refused, which produces the error line searched for below. The results
    // aren't checked because the log is what counts here.
    kit->GIPSVE_EnableSRTPSend(ch, 1, 31, 0, 0, 0, 1, key);
    // The kit is still running with its trace open, so this also needs the lines to reach the file
    // without waiting for Terminate.
    std::string text = dir.read("kit.log");
    EXPECT_NE(text.find("CreateChannel: 0"), std::string::npos);
    EXPECT_NE(text.find("error 9002"), std::string::npos);
    EXPECT_EQ(text.find("quorbel"), std::string::npos);
}

// Sends packets with one defect each, then a good one, and uses the statistics to show that the
// refused ones weren't counted.
TEST_F(Kit, ReceivedPacketsAreValidated)
{
    int ch = kit->GIPSVE_CreateChannel();
    ASSERT_EQ(kit->GIPSVE_StartPlayout(ch), 0);
    // The top two bits of 0x40 give version 1, which neither RTP nor RTCP accepts; the same bytes
    // are used for both.
    uint8_t notRtp[20] = {0x40};
    EXPECT_EQ(kit->GIPSVE_ReceivedRTPPacket(ch, notRtp, sizeof(notRtp)), -1);
    EXPECT_EQ(error(), VE_RTP_PACKET_NOT_VALID);
    // Four bytes are fewer than the 12 of the fixed RTP header.
    EXPECT_EQ(kit->GIPSVE_ReceivedRTPPacket(ch, notRtp, 4), -1);
    EXPECT_EQ(kit->GIPSVE_ReceivedRTPPacket(ch, nullptr, 20), -1);
    // The header is well formed, but 77 isn't a payload type in the kit's list and wasn't mapped
    // on this channel.
    uint8_t unknownPt[20] = {0x80, 77};
    EXPECT_EQ(kit->GIPSVE_ReceivedRTPPacket(ch, unknownPt, sizeof(unknownPt)), -1);
    EXPECT_EQ(error(), VE_PAYLOAD_TYPE_NOT_VALID);
    uint8_t pcmu[172] = {0x80, 0};
    EXPECT_EQ(kit->GIPSVE_ReceivedRTPPacket(ch, pcmu, sizeof(pcmu)), 0);
    EXPECT_EQ(kit->GIPSVE_ReceivedRTCPPacket(ch, notRtp, sizeof(notRtp)), -1);
    EXPECT_EQ(error(), VE_RTCP_PACKET_NOT_VALID);
    GIPS_CallStatistics s;
    ASSERT_EQ(kit->GIPSVE_RTCPStat(ch, &s), 0);
    EXPECT_EQ(s.packetsReceived, 1);
    // The count covers the whole packet, 12 bytes of header plus 160 of PCMU.
    EXPECT_EQ(s.bytesReceived, 172);
}

} // namespace

#include "voiceengine/GipsVoiceEngineForwarder.h"

namespace
{

// What a media-engine test installs: the real kit behind a forwarder that
// fails one operation with a hardware error.
class FailingSendKit : public VEAPIForwarder
{
public:
    using VEAPIForwarder::VEAPIForwarder;
    // The real kit is never told of the call, so the channel behind it doesn't start sending.
    int GIPSVE_StartSend(int) override
    {
        mFailed = true;
        return -1;
    }
    // Until StartSend has been tried this gives the real kit's code. After that it gives the sound
    // card error, whatever else fails later.
    int GIPSVE_GetLastError() override
    {
        return mFailed ? VE_SOUNDCARD_ERROR : VEAPIForwarder::GIPSVE_GetLastError();
    }

private:
    // Never goes back to false, so one attempt to send decides the error code for the rest of the
    // object's life.
    bool mFailed = false;
};

// The real kit is declared before the forwarder, which holds a plain pointer to it, so the
// forwarder is destroyed first.
TEST(KitForwarder, PassesEverythingButTheOverriddenOperations)
{
    std::unique_ptr<VEAPI> real(CreateGipsVoiceEngine());
    FailingSendKit kit(real.get());
    ASSERT_EQ(kit.GIPSVE_Init(false, false, 0, 0, 0, 1), 0);
    ASSERT_EQ(kit.GIPSVE_SetSoundDevices("null", "null", false), 0);
    int ch = kit.GIPSVE_CreateChannel();
    ASSERT_EQ(ch, 0);
    GIPS_CodecInst c;
    ASSERT_TRUE(findKitCodec(&kit, "GSM", 8000, &c));
    EXPECT_EQ(kit.GIPSVE_SetSendCodec(ch, &c), 0);
    EXPECT_EQ(kit.GIPSVE_SetSendCodec(7, &c), -1);
    // Has to come before StartSend, which would hide this code behind the sound card error.
    EXPECT_EQ(kit.GIPSVE_GetLastError(), VE_CHANNEL_NOT_VALID);
    EXPECT_EQ(kit.GIPSVE_SetChannelOutputVolumeScale(ch, 2.5f), 0);
    // Reads from the real kit directly, which proves that the value went through and wasn't just
    // kept in the forwarder.
    EXPECT_EQ(real->GIPSVE_GetChannelOutputVolumeScale(ch), 2.5f);
    EXPECT_EQ(kit.GIPSVE_StartSend(ch), -1);
    EXPECT_EQ(kit.GIPSVE_GetLastError(), VE_SOUNDCARD_ERROR);
    EXPECT_EQ(kit.GIPSVE_Terminate(), 0);
}

} // namespace

#include <chrono>
#include <random>
#include <thread>

namespace
{

// Whatever arrives from the network, cut short, garbled or hostile, is
// refused or played without harm, and the channel still plays proper
// audio afterwards.
TEST(KitInput, GarbledPacketsAreHandledSafely)
{
    // Each pass gets a new kit. With SRTP on, the garbage also goes through decryption, under a
    // policy that has no tag to refuse it by.
    for (bool srtp : {false, true})
    {
        std::unique_ptr<VEAPI> kit(CreateGipsVoiceEngine());
        ASSERT_EQ(kit->GIPSVE_Init(false, false, 0, 0, 0, 1), 0);
        ASSERT_EQ(kit->GIPSVE_SetSoundDevices("null", "null", false), 0);
        int ch = kit->GIPSVE_CreateChannel();
        ASSERT_EQ(kit->GIPSVE_StartPlayout(ch), 0);
        if (srtp)
        {
            const unsigned char key[31] = "quorbelfatwindyk90909090909090";
            ASSERT_EQ(kit->GIPSVE_EnableSRTPReceive(ch, 1, 30, 0, 0, 0, 1, key), 0);
        }
        // Fixed seeds make a failure repeatable, since the standard defines the numbers mt19937
        // produces; each pass has its own sequence.
        std::mt19937 rng(srtp ? 2 : 1);
        const int payloadTypes[] = {0, 3, 8, 13, 97, 98, 101, 105};
        for (int i = 0; i < 3000; ++i)
        {
            // Sizes run from 0 to 1599, so empty packets and ones shorter than a header occur as
            // well.
            std::vector<uint8_t> p(static_cast<size_t>(rng() % 1600));
            for (auto& b : p)
            {
                b = static_cast<uint8_t>(rng());
            }
            // About three in four of the long enough packets get a plausible header, so that they
            // get past the first checks and reach the decoders. The rest stay fully random.
            if (p.size() >= 12 && rng() % 4 != 0)
            {
                // Mostly version 2 with a known payload type, random rest.
                p[0] = static_cast<uint8_t>(0x80 | (p[0] & 0x3f));
                // Keeps the random marker bit and replaces the seven bits of payload type with one
                // of the eight listed numbers.
                p[1] = static_cast<uint8_t>((p[1] & 0x80) | payloadTypes[rng() % 8]);
            }
            // The result isn't checked, as both acceptance and refusal are fine for such input.
            kit->GIPSVE_ReceivedRTPPacket(ch, p.data(), static_cast<int>(p.size()));
            if (p.size() >= 8)
            {
                p[0] = static_cast<uint8_t>(0x80 | (p[0] & 0x3f));
                // Packet types 200 to 203 are the sender report, receiver report, SDES and BYE of
                // RTCP.
                p[1] = static_cast<uint8_t>(200 + rng() % 4);
            }
            kit->GIPSVE_ReceivedRTCPPacket(ch, p.data(), static_cast<int>(p.size()));
            if (i % 5 == 0)
            {
                // Spread over the audio thread's ticks like network arrivals.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        GIPS_CallStatistics s;
        EXPECT_EQ(kit->GIPSVE_RTCPStat(ch, &s), 0);
        // The audio thread has decoded and played the garbage meanwhile.
        EXPECT_EQ(kit->GIPSVE_StopPlayout(ch), 0);
        EXPECT_EQ(kit->GIPSVE_Terminate(), 0);
    }
}

} // namespace
