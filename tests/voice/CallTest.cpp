// Calls between kits over loopback UDP, headless on the paced file devices:
// what goes into one kit's capture file is analysed in the other's playout
// file.
#include "VoiceTestSupport.h"

#include "TestSupport.h"
#include "voiceengine/G711.h"
#include "voiceengine/Rtp.h"
#include "voiceengine/VoiceEngineImpl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <string>

#include <srtp2/srtp.h>

using namespace voicetest;

namespace
{

// Offsets into played files count in this rate: 320 samples are one 20 ms packet, kOutRate / 5 is
// 200 ms, 8000 samples are half a second. Changing it means revisiting the bare numbers in the
// tests below.
const int kOutRate = 16000; // the file device writes at the kit's rate
// Used for sending, receiving and the independent decryption alike. decryptCaptured takes the
// first 30 bytes, so a change beyond those makes no difference to it.
const unsigned char kKey[] = "quorbelfatwindyk90909090909090909090909090909090909090909099090";

// Fixture for tests that run two or more Phones against each other. A test wires the lines, starts
// the calls, paces itself by packets received rather than by sleeping, stops the calls, and then
// reads the played files back. The helpers build device names and file paths from the same short
// name inside one temporary directory, so that a name given to outFile can be given to played
// afterwards.
class Call : public ::testing::Test
{
protected:
    // A capture file with a tone of freq at amplitude, written at 8 kHz so
    // that the kit converts it.
    std::string toneFile(const std::string& name, double freq, double seconds = 1.5,
                         double amplitude = 6000)
    {
        std::string path = dir.file(name);
        writeWav(path, 8000, tone(8000, seconds, {freq}, amplitude));
        return "file:" + path;
    }
    // The device name carries the "file:" prefix while played opens the bare path, so the two are
    // not interchangeable.
    std::string outFile(const std::string& name) { return "file:" + dir.file(name); }
    std::vector<int16_t> played(const std::string& name) { return readWav(dir.file(name)); }

    // 500 ms of the steady part of a played file, from 200 ms after the
    // first sound.
    std::vector<int16_t> steady(const std::vector<int16_t>& x, double ms = 500)
    {
        size_t start = onset(x, 800);
        // Silence throughout gives npos. It must be caught before the offset is added, or the sum
        // would wrap to a position that looks valid. Callers see the empty result as "no tone".
        if (start == std::string::npos)
        {
            return {};
        }
        // Skipping 200 ms (3200 samples) keeps the start-up of codec and playout out of the
        // measurement. With the default length the slice asks for 16000 * 500 / 1000 = 8000
        // samples, so the tone has to last at least 700 ms after its onset.
        return slice(x, start + kOutRate / 5, static_cast<size_t>(kOutRate * ms / 1000));
    }

    static bool waitPackets(Line& l, int n)
    {
        // Packets serve as the clock: at 20 ms each, 50 of them mean about one second of call. The
        // 8 s limit leaves room for the longest wait used here, 120 packets or 2.4 s, and turns a
        // stalled call into a failure instead of a hang.
        return waitFor([&] { return l.received() >= n; }, 8000);
    }

    testsupport::TempDir dir;
};

struct CodecCase
{
    const char* name;
    int freq;
    // The lowest accepted median ratio of tone to everything else. The G.711 cases keep the
    // waveform closely and must reach 25 dB; GSM and speex model the signal instead of copying it,
    // so 6 dB is asked of them.
    double minSnrDb;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of CodecCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const CodecCase& c, std::ostream* os)
{
    *os << c.name << "/" << c.freq;
}

class CallPerCodec : public Call, public ::testing::WithParamInterface<CodecCase>
{
};

TEST_P(CallPerCodec, ToneArrivesAtItsFrequencyAndLevel)
{
    const CodecCase& c = GetParam();
    Phone a(toneFile("a.wav", 1000.0), "null");
    Phone b("null", outFile("b.wav"));
    Line::connect(a.line(), b.line());
    b.line().startCall(c.name, c.freq);
    a.line().startCall(c.name, c.freq);
    // 50 packets are one second of the 1.5 s tone, enough for the 700 ms that steady needs and
    // short enough that the capture file has not run out.
    ASSERT_TRUE(waitPackets(b.line(), 50));
    b.line().stopCall();
    a.line().stopCall();

    std::vector<int16_t> x = steady(played("b.wav"));
    // Also stops the test before the analysis when steady returned nothing, since the measurements
    // below need samples to work on.
    ASSERT_EQ(x.size(), static_cast<size_t>(kOutRate / 2)) << "no tone arrived";
    EXPECT_NEAR(dominantFrequency(x, kOutRate, 300, 3400, 10), 1000.0, 10.0);
    // Relative to the amplitude written into the capture file. The 3 dB limit accepts roughly 4250
    // to 8475 for an input of 6000.
    double levelDb = 20 * std::log10(amplitudeAt(x, kOutRate, 1000.0) / 6000.0);
    EXPECT_LT(std::fabs(levelDb), 3.0);
    EXPECT_GT(medianBlockSnrDb(x, kOutRate, 1000.0), c.minSnrDb);

    // Both ends counted the packets.
    GIPS_CallStatistics sa, sb;
    // Read after both calls have stopped, so the counters no longer move between the two queries
    // and received can be compared with sent.
    ASSERT_EQ(a.kit()->GIPSVE_RTCPStat(a.line().channel(), &sa), 0);
    ASSERT_EQ(b.kit()->GIPSVE_RTCPStat(b.line().channel(), &sb), 0);
    EXPECT_GE(sa.packetsSent, 50);
    EXPECT_GE(sb.packetsReceived, 50);
    EXPECT_LE(sb.packetsReceived, sa.packetsSent);
    EXPECT_EQ(sb.cumulative_lost, 0u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CallPerCodec,
                         ::testing::Values(CodecCase{"PCMU", 8000, 25.0},
                                           CodecCase{"PCMA", 8000, 25.0},
                                           CodecCase{"GSM", 8000, 6.0},
                                           CodecCase{"speex", 8000, 6.0},
                                           CodecCase{"speex", 16000, 6.0}),
                         [](const ::testing::TestParamInfo<CodecCase>& info) {
                             // Test names must be unique and purely alphanumeric. The frequency is
                             // appended because speex occurs twice, giving speex8000 and
                             // speex16000.
                             return std::string(info.param.name) + std::to_string(info.param.freq);
                         });

TEST_F(Call, MutedMicrophoneSendsSilence)
{
    Phone a(toneFile("a.wav", 1000.0), "null");
    Phone b("null", outFile("b.wav"));
    Line::connect(a.line(), b.line());
    ASSERT_EQ(a.kit()->GIPSVE_MuteMic(a.line().channel(), true), 0);
    b.line().startCall("PCMU", 8000);
    a.line().startCall("PCMU", 8000);
    ASSERT_TRUE(waitPackets(b.line(), 40));
    b.line().stopCall();
    std::vector<int16_t> x = played("b.wav");
    // The file must hold more than half a second of output first; otherwise a call that played
    // nothing would pass as silent.
    ASSERT_GT(x.size(), static_cast<size_t>(kOutRate / 2));
    EXPECT_LT(rms(x), 20.0);
}

TEST_F(Call, LossAndReorderingAreConcealedWithoutStall)
{
    Phone a(toneFile("a.wav", 800.0, 2.0), "null");
    Phone b("null", outFile("b.wav"));
    Line::connect(a.line(), b.line());
    // Drops one packet in ten. For 70 packets to arrive about 78 have to be sent, of which 7 or 8
    // are dropped; the bounds of 5 and 10 on cumulative_lost below surround that figure. Reordered
    // packets must not be counted as lost.
    a.line().setDropFilter([](int i) { return i % 10 == 5; });
    a.line().setReorderEvery(7);
    b.line().startCall("PCMU", 8000);
    a.line().startCall("PCMU", 8000);
    ASSERT_TRUE(waitPackets(b.line(), 70));
    b.line().stopCall();
    a.line().stopCall();

    std::vector<int16_t> out = played("b.wav");
    size_t start = onset(out, 800);
    ASSERT_NE(start, std::string::npos);
    // Every 20 ms block of the first second after the onset still carries
    // the tone (concealment fills the gaps), at no less than a quarter of
    // its level in nine blocks of ten.
    int blocks = 0, good = 0;
    // Starts one block after the onset, which may lie inside a block. The offsets run from 320 to
    // 15680 in steps of 320, which makes the 49 blocks expected below.
    for (size_t off = start + 320; off + 320 <= start + kOutRate; off += 320)
    {
        ++blocks;
        if (amplitudeAt(slice(out, off, 320), kOutRate, 800.0) > 6000.0 / 4)
        {
            ++good;
        }
    }
    EXPECT_EQ(blocks, 49);
    // Integer arithmetic: 49 * 9 / 10 is 44, so up to five blocks may fall below the quarter
    // level.
    EXPECT_GE(good, blocks * 9 / 10);
    GIPS_CallStatistics s;
    ASSERT_EQ(b.kit()->GIPSVE_RTCPStat(b.line().channel(), &s), 0);
    EXPECT_GE(s.cumulative_lost, 5u);
    EXPECT_LE(s.cumulative_lost, 10u);
    EXPECT_GT(s.fraction_lost, 0);
}

// One kit hosts two lines, and each of the three parties speaks a tone of its own. A correct mix
// gives every party the other two tones without its own, so the one tone missing from each output
// file identifies the mix it received.
TEST_F(Call, ConferenceSendsEachMemberTheOthers)
{
    Phone host(toneFile("host.wav", 500.0, 2.0), outFile("host-out.wav"));
    Phone b(toneFile("b.wav", 1000.0, 2.0), outFile("b-out.wav"));
    Phone c(toneFile("c.wav", 1500.0, 2.0), outFile("c-out.wav"));
    Line& toB = host.line();
    Line& toC = host.addLine();
    Line::connect(toB, b.line());
    Line::connect(toC, c.line());
    // Both host lines join before any call starts, so the first audio is already mixed.
    ASSERT_EQ(host.kit()->GIPSVE_AddToConference(toB.channel(), true, false, false), 0);
    ASSERT_EQ(host.kit()->GIPSVE_AddToConference(toC.channel(), true, false, false), 0);
    b.line().startCall("PCMU", 8000);
    c.line().startCall("PCMU", 8000);
    toB.startCall("PCMU", 8000);
    toC.startCall("PCMU", 8000);
    ASSERT_TRUE(waitPackets(b.line(), 60));
    ASSERT_TRUE(waitPackets(c.line(), 60));
    b.line().stopCall();
    c.line().stopCall();
    toB.stopCall();
    toC.stopCall();

    struct Expect
    {
        const char* file;
        double present[2];
        // The absent frequency is the one that the same party feeds into its own microphone;
        // hearing it would mean that the mix returns a member's own voice.
        double absent;
    } expects[] = {
        {"b-out.wav", {500.0, 1500.0}, 1000.0},
        {"c-out.wav", {500.0, 1000.0}, 1500.0},
        {"host-out.wav", {1000.0, 1500.0}, 500.0},
    };
    for (const Expect& e : expects)
    {
        std::vector<int16_t> out = played(e.file);
        size_t start = onset(out, 800);
        // 6400 samples in, 9600 long, so the window ends one second after the onset. The 60
        // packets awaited above cover 1.2 s. The first 400 ms are left out because the members'
        // tones need not begin together.
        ASSERT_NE(start, std::string::npos) << e.file;
        // Where both others are heard: 600 ms from 400 ms after the onset.
        std::vector<int16_t> x = slice(out, start + kOutRate * 2 / 5, kOutRate * 3 / 5);
        for (double f : e.present)
        {
            EXPECT_GT(amplitudeAt(x, kOutRate, f), 6000.0 / 2) << e.file << " " << f;
        }
        EXPECT_LT(amplitudeAt(x, kOutRate, e.absent), 300.0) << e.file << " " << e.absent;
    }
}

TEST_F(Call, OutOfBandDtmfIsSentAsTelephoneEvents)
{
    Phone a("null", outFile("a-out.wav"));
    Phone b("null", "null");
    Line::connect(a.line(), b.line());
    // Turns on the local playing of sent digits, which the last check of this test reads from A's
    // own output file.
    ASSERT_EQ(a.kit()->GIPSVE_SetDTMFFeedbackStatus(1), 0);
    b.line().startCall("PCMU", 8000);
    a.line().startCall("PCMU", 8000);
    ASSERT_TRUE(waitPackets(b.line(), 5));
    ASSERT_EQ(a.kit()->GIPSVE_SendDTMF(a.line().channel(), 11, 0, false, 160, 10), 0);
    // Collects the telephone-event packets (payload type 101) among what A has sent so far.
    // Headers and payloads are filled together, so the same index in both refers to the same
    // packet. It is called again on every poll, as the list grows while the digit is being sent.
    auto events = [&]
    {
        std::vector<brevanto::voice::RtpHeader> headers;
        std::vector<std::vector<uint8_t>> payloads;
        for (auto& p : a.line().sentPackets())
        {
            brevanto::voice::RtpHeader h;
            if (brevanto::voice::parseRtp(p.data(), static_cast<int>(p.size()), h) &&
                h.payloadType == 101)
            {
                payloads.emplace_back(p.begin() + h.headerLength, p.end());
                headers.push_back(h);
            }
        }
        return std::make_pair(headers, payloads);
    };
    ASSERT_TRUE(waitFor(
        [&]
        {
            auto e = events().second;
            int ends = 0;
            for (auto& p : e)
                ends += (p[1] & 0x80) ? 1 : 0;
            return ends == 3;
        },
        3000));
    // Lets the call run on after the last event packet, so that A's playout has time to write the
    // whole feedback tone before stopCall.
    ASSERT_TRUE(waitPackets(b.line(), 25));
    a.line().stopCall();
    b.line().stopCall();

    auto [headers, payloads] = events();
    // 160 ms in 20 ms packets: 7 updates and the final duration three times.
    ASSERT_EQ(payloads.size(), 10u);
    EXPECT_TRUE(headers[0].marker);
    for (size_t i = 0; i < payloads.size(); ++i)
    {
        ASSERT_EQ(payloads[i].size(), 4u);
        EXPECT_EQ(payloads[i][0], 11);        // '#'
        EXPECT_EQ(payloads[i][1] & 0x3f, 10); // volume
        // Packets of one event share the timestamp of its start; the growing duration field tells
        // how far it has got. The marker bit is set on the first packet alone.
        EXPECT_EQ(headers[i].timestamp, headers[0].timestamp);
        int duration = payloads[i][2] << 8 | payloads[i][3];
        // Durations count 8 kHz samples: 160 for the first packet, 1120 for the seventh, then 160
        // ms * 8 = 1280 for the last three, which also carry the end bit.
        EXPECT_EQ(duration, std::min<int>(160 * static_cast<int>(i + 1), 1280));
        EXPECT_EQ((payloads[i][1] & 0x80) != 0, i >= 7);
        if (i > 0)
        {
            EXPECT_FALSE(headers[i].marker);
        }
    }
    // The far end received them, and the local feedback played the tone.
    EXPECT_EQ(detectDtmf(played("a-out.wav"), kOutRate), "#");
}

TEST_F(Call, InBandDtmfIsHeardAtTheFarEnd)
{
    Phone a("null", "null");
    Phone b("null", outFile("b.wav"));
    Line::connect(a.line(), b.line());
    b.line().startCall("PCMU", 8000);
    a.line().startCall("PCMU", 8000);
    ASSERT_TRUE(waitPackets(b.line(), 5));
    // Same call as in the out-of-band test, but with 1 as the third argument: the digit is mixed
    // into the audio, so B has to find it in the decoded sound.
    ASSERT_EQ(a.kit()->GIPSVE_SendDTMF(a.line().channel(), 5, 1, false, 160, 10), 0);
    // A second more, so that a loaded machine's late ticks still play the
    // whole tone before playout stops.
    ASSERT_TRUE(waitPackets(b.line(), 55));
    b.line().stopCall();
    a.line().stopCall();
    EXPECT_EQ(detectDtmf(played("b.wav"), kOutRate), "5");
    // No telephone events went out.
    for (auto& p : a.line().sentPackets())
    {
        // The mask removes the marker bit. Type 0 is PCMU, so every packet sent was ordinary
        // audio.
        EXPECT_EQ(p[1] & 0x7f, 0);
    }
}

// Has to return void because ASSERT_EQ is used inside. A failed assertion leaves this helper, not
// the calling test, which goes on. With both flags false it does nothing, which the sender-only
// case relies on.
void enableSrtp(VEAPI* kit, int ch, bool send, bool receive)
{
    if (send)
    {
        ASSERT_EQ(kit->GIPSVE_EnableSRTPSend(ch, 1, 30, 0, 0, 0, 1, kKey), 0);
    }
    if (receive)
    {
        ASSERT_EQ(kit->GIPSVE_EnableSRTPReceive(ch, 1, 30, 0, 0, 0, 1, kKey), 0);
    }
}

// An independent libsrtp2 session decrypts one captured packet.
std::vector<int16_t> decryptCaptured(const std::vector<uint8_t>& packet, const unsigned char* key)
{
    srtp_init();
    srtp_policy_t policy;
    // Zeroing also clears the pointer to a next policy. srtp_create walks that list, so an
    // uninitialised pointer would be followed.
    std::memset(&policy, 0, sizeof(policy));
    srtp_crypto_policy_set_aes_cm_128_null_auth(&policy.rtp);
    policy.rtp.sec_serv = sec_serv_conf;
    srtp_crypto_policy_set_aes_cm_128_null_auth(&policy.rtcp);
    policy.rtcp.sec_serv = sec_serv_conf;
    // The kit picks its own SSRC, so the policy accepts whichever the packet carries.
    policy.ssrc.type = ssrc_any_inbound;
    // AES-CM with a 128-bit key takes 16 bytes of key followed by 14 bytes of salt, 30 in all.
    unsigned char k[30];
    std::memcpy(k, key, 30);
    policy.key = k;
    policy.window_size = 128;
    srtp_t session;
    EXPECT_EQ(srtp_create(&session, &policy), srtp_err_status_ok);
    // srtp_unprotect decrypts in place, so it works on a copy and the captured packet stays usable
    // for the second attempt with the other key.
    std::vector<uint8_t> buf = packet;
    int len = static_cast<int>(buf.size());
    // Without an authentication tag a wrong key is not noticed here: the call still succeeds and
    // yields different bytes. The caller therefore has to judge the key by the audio.
    EXPECT_EQ(srtp_unprotect(session, buf.data(), &len), srtp_err_status_ok);
    srtp_dealloc(session);
    std::vector<int16_t> pcm;
    // 12 is the length of an RTP header without extension or contributing sources. The caller has
    // checked the packet size, so the rest is one mu-law byte per sample.
    for (int i = 12; i < len; ++i)
        pcm.push_back(brevanto::voice::ulawToLinear(buf[static_cast<size_t>(i)]));
    return pcm;
}

TEST_F(Call, SrtpOnBothEndsCarriesTheAudioOneEndOnlyDoesNot)
{
    for (bool bothEnds : {true, false})
    {
        SCOPED_TRACE(bothEnds ? "both ends" : "sender only");
        std::string out = bothEnds ? "both.wav" : "one.wav";
        Phone a(toneFile("a.wav", 1000.0), "null");
        Phone b("null", outFile(out));
        Line::connect(a.line(), b.line());
        enableSrtp(a.kit(), a.line().channel(), true, true);
        enableSrtp(b.kit(), b.line().channel(), bothEnds, bothEnds);
        b.line().startCall("PCMU", 8000);
        a.line().startCall("PCMU", 8000);
        ASSERT_TRUE(waitPackets(b.line(), 50));
        b.line().stopCall();
        a.line().stopCall();
        std::vector<int16_t> x = played(out);
        size_t start = onset(x, 800);
        if (bothEnds)
        {
            std::vector<int16_t> s = steady(x);
            ASSERT_FALSE(s.empty());
            EXPECT_GT(medianBlockSnrDb(s, kOutRate, 1000.0), 25.0);
        }
        else
        {
            // Ciphertext played as PCMU: loud noise, no tone.
            ASSERT_NE(start, std::string::npos);
            std::vector<int16_t> s = slice(x, start + 3200, 8000);
            // Noise spreads its energy over the whole band, so the share at 1000 Hz stays small
            // against the total. For a clean tone the amplitude would be about 1.4 times the rms.
            EXPECT_LT(amplitudeAt(s, kOutRate, 1000.0), rms(s) * 0.2);
        }
        // A packet from the middle of the tone, decrypted independently with
        // the right key, holds the tone; with another key it does not.
        auto sent = a.line().sentPackets();
        ASSERT_GT(sent.size(), 40u);
        // Packet 30 starts about 600 ms into the stream, well inside the 1.5 s tone. The size
        // check above it guards the index.
        const std::vector<uint8_t>& p = sent[30];
        ASSERT_EQ(p.size(), 12u + 160u); // no authentication tag
        std::vector<int16_t> pcm = decryptCaptured(p, kKey);
        EXPECT_GT(amplitudeAt(pcm, 8000, 1000.0), 6000.0 / 2);
        EXPECT_GT(snrDb(pcm, 8000, 1000.0), 20.0);
        unsigned char other[31];
        std::memcpy(other, kKey, 31);
        // One flipped bit within the first 30 bytes is enough, as it changes the whole keystream.
        other[0] ^= 0x20;
        std::vector<int16_t> garbage = decryptCaptured(p, other);
        EXPECT_LT(snrDb(garbage, 8000, 1000.0), 3.0);
    }
}

TEST_F(Call, FilesPlayIntoTheSendPathAndToTheSpeaker)
{
    Phone a("null", "null");
    Phone b("null", outFile("b.wav"));
    Line::connect(a.line(), b.line());
    std::string hold = dir.file("hold.wav");
    writeWav(hold, 16000, tone(16000, 0.4, {700.0}, 6000));
    std::string local = dir.file("local.wav");
    writeWav(local, 16000, tone(16000, 0.4, {1300.0}, 6000));
    // The kit is handed a writable, null-terminated char buffer, so the paths are copied into
    // vectors that stay alive to the end of the test.
    std::vector<char> holdPath(hold.begin(), hold.end()), localPath(local.begin(), local.end());
    holdPath.push_back('\0');
    localPath.push_back('\0');
    b.line().startCall("PCMU", 8000);
    a.line().startCall("PCMU", 8000);
    ASSERT_TRUE(waitPackets(b.line(), 3));
    // A's microphone is replaced by a looping file; B plays one locally.
    ASSERT_EQ(a.kit()->GIPSVE_PlayPCMAsMicrophone(a.line().channel(), holdPath.data(), true, false,
                                                  1, 1.0f),
              0);
    ASSERT_EQ(b.kit()->GIPSVE_PlayPCM(b.line().channel(), localPath.data(), false, 1, 0.5f, 0, 0),
              0);
    ASSERT_TRUE(
        waitFor([&] { return b.kit()->GIPSVE_IsPlayingFile(b.line().channel()) == 0; }, 3000));
    ASSERT_TRUE(waitPackets(b.line(), 50));
    // The file is 0.4 s long and the call has run for about a second, so it can still be playing
    // only because it loops. The local file, played without looping, has already been seen to end.
    EXPECT_EQ(a.kit()->GIPSVE_IsPlayingFileAsMicrophone(a.line().channel()), 1);
    b.line().stopCall();
    a.line().stopCall();
    std::vector<int16_t> x = played("b.wav");
    size_t start = onset(x, 800);
    ASSERT_NE(start, std::string::npos);
    // The local file (half scale) is heard first, then only the sent one.
    std::vector<int16_t> early = slice(x, start + 800, 3200);
    EXPECT_NEAR(amplitudeAt(early, kOutRate, 1300.0), 3000.0, 600.0);
    // 600 ms to 900 ms after the onset: the local file is over, and 700 Hz is still present
    // because the other file has started again.
    std::vector<int16_t> late = slice(x, start + 9600, 4800);
    EXPECT_GT(amplitudeAt(late, kOutRate, 700.0), 6000.0 / 2);
    EXPECT_LT(amplitudeAt(late, kOutRate, 1300.0), 200.0);
}

TEST_F(Call, RecordingHoldsBothDirectionsAndPauseShortensIt)
{
    Phone a(toneFile("a.wav", 500.0, 3.0), "null");
    Phone b(toneFile("b.wav", 1000.0, 3.0), "null");
    Line::connect(a.line(), b.line());
    std::string rec = dir.file("rec.wav");
    std::vector<char> recPath(rec.begin(), rec.end());
    recPath.push_back('\0');
    GIPS_CodecInst l16 = {};
    std::strcpy(l16.plname, "L16");
    l16.plfreq = 8000;
    b.line().startCall("PCMU", 8000);
    a.line().startCall("PCMU", 8000);
    ASSERT_TRUE(waitPackets(a.line(), 10));
    auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(a.kit()->GIPSVE_StartRecordingCall(recPath.data(), &l16), 0);
    // Packets 10 to 35 are recorded, 35 to 60 paused and 60 to 75 recorded again. That is 40
    // packets or about 0.8 s of recording in 1.3 s of elapsed time, so the limits below are about
    // 0.95 s and 0.6 s.
    ASSERT_TRUE(waitPackets(a.line(), 35));
    ASSERT_EQ(a.kit()->GIPSVE_PauseRecordingCall(true), 0);
    ASSERT_TRUE(waitPackets(a.line(), 60));
    ASSERT_EQ(a.kit()->GIPSVE_PauseRecordingCall(false), 0);
    ASSERT_TRUE(waitPackets(a.line(), 75));
    ASSERT_EQ(a.kit()->GIPSVE_StopRecordingCall(), 0);
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    a.line().stopCall();
    b.line().stopCall();

    int rate = 0;
    std::vector<int16_t> x = readWav(rec, &rate);
    EXPECT_EQ(rate, 8000);
    double recorded = static_cast<double>(x.size()) / 8000;
    // 25 packets (500 ms) were paused.
    EXPECT_LT(recorded, elapsed - 0.35);
    EXPECT_GT(recorded, 0.6);
    // At 8 kHz this is 100 ms to 500 ms, within the first recorded stretch and before the pause
    // cuts in.
    std::vector<int16_t> mid = slice(x, 800, 3200);
    EXPECT_GT(amplitudeAt(mid, 8000, 500.0), 6000.0 / 2);  // sent
    EXPECT_GT(amplitudeAt(mid, 8000, 1000.0), 6000.0 / 2); // received
}

TEST_F(Call, SilenceSendsOnlyComfortNoiseWithVad)
{
    Phone a("null", "null");
    Phone b("null", "null");
    Line::connect(a.line(), b.line());
    ASSERT_EQ(a.kit()->GIPSVE_SetVADStatus(a.line().channel(), 1, 1, false), 0);
    ASSERT_EQ(a.kit()->GIPSVE_SetSendCNPayloadType(a.line().channel(), 13), 0);
    b.line().startCall("PCMU", 8000);
    a.line().startCall("PCMU", 8000);
    // B sends 20 ms packets; after a second A has sent about five CN frames.
    ASSERT_TRUE(waitPackets(a.line(), 50));
    a.line().stopCall();
    b.line().stopCall();
    auto sent = a.line().sentPackets();
    ASSERT_GE(sent.size(), 3u);
    ASSERT_LE(sent.size(), 10u);
    for (auto& p : sent)
    {
        EXPECT_EQ(p[1] & 0x7f, 13);
        // A 12-byte header and a single byte for the noise level.
        EXPECT_EQ(p.size(), 13u);
        EXPECT_EQ(p[12], 127); // digital silence
    }
}

TEST_F(Call, RtcpReportsGiveTheRoundTripTimeAlsoOverSrtcp)
{
    for (bool srtp : {false, true})
    {
        SCOPED_TRACE(srtp ? "SRTCP" : "RTCP");
        Phone a("null", "null");
        Phone b("null", "null");
        for (Phone* p : {&a, &b})
        {
            // The interval is set on the implementation class, hence the cast. A round-trip time
            // needs reports to travel both ways, and at 300 ms several of them fit into the 5 s
            // limit below.
            static_cast<brevanto::voice::VoiceEngineImpl*>(p->kit())->setRtcpIntervalMs(300);
            if (srtp)
            {
                enableSrtp(p->kit(), p->line().channel(), true, true);
            }
        }
        Line::connect(a.line(), b.line());
        ASSERT_EQ(a.kit()->GIPSVE_SetRTCPCNAME(a.line().channel(), "alice@example.test"), 0);
        b.line().startCall("PCMU", 8000);
        a.line().startCall("PCMU", 8000);
        GIPS_CallStatistics s{};
        ASSERT_TRUE(waitFor(
            [&]
            {
                a.kit()->GIPSVE_RTCPStat(a.line().channel(), &s);
                // A negative value means that no round trip has been measured yet.
                return s.rttMs >= 0;
            },
            5000));
        // Loopback: a few ms, more only on a loaded machine.
        EXPECT_LT(s.rttMs, 500);
        EXPECT_GT(b.line().rtcpReceived(), 0);
        a.line().stopCall();
        b.line().stopCall();
    }
}

} // namespace

namespace
{

TEST(AlsaDevices, CallRunsOnAlsaPcmsAtTheFramePace)
{
    // ALSA's null plugin needs no sound card; it does not block, so the
    // kit must still keep to about 100 ticks a second.
    Phone a("alsa:null", "alsa:null");
    Phone b("null", "null");
    Line::connect(a.line(), b.line());
    ASSERT_EQ(a.kit()->GIPSVE_CheckIfAudioIsAvailable(1, 1), 0);
    b.line().startCall("PCMU", 8000);
    // Taken before A starts, so that the measured time includes the first packet. Without pacing,
    // the null device would let 25 packets through almost at once.
    auto begin = std::chrono::steady_clock::now();
    a.line().startCall("PCMU", 8000);
    ASSERT_TRUE(waitFor([&] { return b.line().received() >= 25; }, 5000));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    a.line().stopCall();
    b.line().stopCall();
    // 25 packets of 20 ms take about half a second, not a few ms.
    EXPECT_GT(seconds, 0.4);
    // Selection by index names the card's plughw device, which this check
    // finds missing on a machine without one.
    if (a.kit()->GIPSVE_SetSoundDevices(0u, 0u, false, false, 0) != 0)
    {
        EXPECT_EQ(a.kit()->GIPSVE_GetLastError(), VE_SOUNDCARD_ERROR);
    }
}

} // namespace

namespace
{

// The room of the near end: what the speaker plays comes back into the
// microphone after delayMs, attenuated by gain. Both devices share it.
struct Room
{
    // Guards air, which the speaker appends to and the microphone takes from.
    std::mutex mutex;
    std::deque<int16_t> air;
    int delaySamples;
    double gain;
};

struct RoomSpeaker : brevanto::voice::PlayoutDevice
{
    explicit RoomSpeaker(std::shared_ptr<Room> r) : room(std::move(r)) {}
    bool open() override { return true; }
    bool write(const int16_t* frame) override
    {
        std::lock_guard<std::mutex> lock(room->mutex);
        room->air.insert(room->air.end(), frame, frame + brevanto::voice::kFrameSamples);
        return true;
    }
    void close() override {}
    std::shared_ptr<Room> room;
};

struct RoomMicrophone : brevanto::voice::CaptureDevice
{
    explicit RoomMicrophone(std::shared_ptr<Room> r) : room(std::move(r)) {}
    bool open() override { return true; }
    bool read(int16_t* frame) override
    {
        std::lock_guard<std::mutex> lock(room->mutex);
        for (int i = 0; i < brevanto::voice::kFrameSamples; ++i)
        {
            int16_t v = 0;
            // Samples leave the queue only while more than delaySamples are waiting, so that many
            // always remain as the delay. With 640, the microphone reads zeros until 641 samples
            // have been played and then hears each one 40 ms late.
            if (static_cast<int>(room->air.size()) > room->delaySamples)
            {
                v = static_cast<int16_t>(room->air.front() * room->gain);
                room->air.pop_front();
            }
            frame[i] = v;
        }
        return true;
    }
    void close() override {}
    // The device knows its own delay, as a sound card reports it.
    int delayMs() const override { return room->delaySamples * 1000 / 16000; }
    std::shared_ptr<Room> room;
};

// Energy of what the far end hears back of its own speech during the last
// second, in dB relative to what it sent.
double echoReturnDb(const std::string& dirPath, int echoMode)
{
    // The mode is part of both file names because two calls of this function run at the same time
    // in one directory.
    std::string talk = dirPath + "/talk" + std::to_string(echoMode) + ".wav";
    std::string heard = dirPath + "/heard" + std::to_string(echoMode) + ".wav";
    std::vector<int16_t> speech(16000 * 4);
    uint32_t seed = 5;
    double lp = 0;
    for (size_t i = 0; i < speech.size(); ++i)
    {
        // A fixed seed gives both modes the same speech, so their results can be compared. The
        // shifted value maps to -1 up to just below 1, and the envelope stays between 0.2 and 1.0,
        // so no sample exceeds 15000.
        seed = seed * 1664525u + 1013904223u;
        lp = 0.7 * lp + 0.3 * ((seed >> 8) / 8388608.0 - 1.0);
        double env = 0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * static_cast<double>(i) / 16000);
        speech[i] = static_cast<int16_t>(lp * 15000 * env);
    }
    writeWav(talk, 16000, speech);
    auto room = std::make_shared<Room>();
    room->delaySamples = 16000 * 40 / 1000;
    room->gain = 0.5;
    Phone near("null", "null");
    Phone far("file:" + talk, "file:" + heard);
    static_cast<brevanto::voice::VoiceEngineImpl*>(near.kit())
        ->setDeviceFactories([room] { return std::make_unique<RoomMicrophone>(room); },
                             [room] { return std::make_unique<RoomSpeaker>(room); });
    EXPECT_EQ(near.kit()->GIPSVE_SetECStatus(echoMode), 0);
    Line::connect(near.line(), far.line());
    far.line().startCall("speex", 16000);
    near.line().startCall("speex", 16000);
    // 175 packets are 3.5 s: the canceller has adapted by the last second, and the 4 s of speech
    // have not run out.
    EXPECT_TRUE(waitFor([&] { return far.line().received() >= 175; }, 10000));
    far.line().stopCall();
    near.line().stopCall();
    std::vector<int16_t> back = readWav(heard);
    EXPECT_GT(back.size(), 16000u * 3);
    std::vector<int16_t> last = slice(back, back.size() - 16000, 16000);
    std::vector<int16_t> sent = slice(speech, 16000, 16000 * 2);
    // The floor of 1.0 keeps the logarithm finite when the echo has vanished completely.
    return 20 * std::log10(std::max(rms(last), 1.0) / rms(sent));
}

TEST(EchoInACall, PlayoutFedBackIntoTheMicrophoneIsCancelled)
{
    testsupport::TempDir dir;
    // Both calls at once, each on its own pair of kits.
    auto off = std::async(std::launch::async, [&] { return echoReturnDb(dir.path(), 0); });
    double with = echoReturnDb(dir.path(), 1);
    double without = off.get();
    // Without cancellation the far end hears itself about 6 dB down.
    EXPECT_GT(without, -12.0);
    // The room halves the signal, which is 6 dB. If the call without cancellation measures -6 dB,
    // the other must stay below -21 dB.
    EXPECT_LT(with, without - 15.0) << without;
}

} // namespace

namespace
{

class Levels : public Call
{
};

TEST_F(Levels, VolumesScaleThePlayoutAndLevelsFollowTheSignal)
{
    Phone a(toneFile("a.wav", 1000.0, 2.0), "null");
    Phone b("null", outFile("b.wav"));
    Line::connect(a.line(), b.line());
    ASSERT_EQ(b.kit()->GIPSVE_SetChannelOutputVolumeScale(b.line().channel(), 0.5f), 0);
    ASSERT_EQ(b.kit()->GIPSVE_SetSpeakerVolume(128), 0);
    b.line().startCall("PCMU", 8000);
    a.line().startCall("PCMU", 8000);
    // A tone of 6000 (about -15 dBFS) reads as level 6 of 9 at A's input;
    // B plays it at a quarter, about -27 dBFS, level 3.
    int in = 0, out = 0, channelOut = 0;
    ASSERT_TRUE(waitFor(
        [&]
        {
            in = a.kit()->GIPSVE_GetInputLevel();
            out = b.kit()->GIPSVE_GetOutputLevel(-1);
            channelOut = b.kit()->GIPSVE_GetOutputLevel(b.line().channel());
            // All three readings come from the same round, so channelOut matches the moment at
            // which the other two are right.
            return in == 6 && out == 3;
        },
        5000))
        << in << " " << out;
    EXPECT_EQ(channelOut, 4); // before the speaker volume
    ASSERT_TRUE(waitPackets(b.line(), 50));
    b.line().stopCall();
    a.line().stopCall();
    std::vector<int16_t> x = steady(played("b.wav"));
    // onset() looks for 800; the quarter-level tone peaks near 1500.
    ASSERT_FALSE(x.empty());
    // 6000 * 0.5 * 128 / 255 is about 1506: the channel scale and the speaker volume multiply.
    EXPECT_NEAR(amplitudeAt(x, kOutRate, 1000.0), 6000.0 * 0.5 * 128 / 255, 150.0);
}

TEST_F(Call, HoldSilencesBothDirections)
{
    Phone a(toneFile("a.wav", 1000.0), outFile("a-out.wav"));
    Phone b(toneFile("b.wav", 600.0), outFile("b-out.wav"));
    Line::connect(a.line(), b.line());
    ASSERT_EQ(a.kit()->GIPSVE_PutOnHold(a.line().channel(), true), 0);
    b.line().startCall("PCMU", 8000);
    a.line().startCall("PCMU", 8000);
    // Hold was set at A alone. B's packets still reach A's line and are counted, although they are
    // not played. Waiting on B's line would time out, since A sends nothing.
    ASSERT_TRUE(waitPackets(a.line(), 40));
    a.line().stopCall();
    b.line().stopCall();
    // A sent nothing; what B sent was not played at A.
    EXPECT_TRUE(a.line().sentPackets().empty());
    EXPECT_LT(rms(played("a-out.wav")), 20.0);
    EXPECT_LT(rms(played("b-out.wav")), 20.0);
}

TEST_F(Call, ComfortNoiseIsPlayedAtTheLevelItAnnounces)
{
    // Quiet noise at about -50 dBov: no speech for the detector.
    std::string noise = dir.file("noise.wav");
    std::vector<int16_t> n(16000 * 2);
    uint32_t seed = 9;
    for (auto& v : n)
    {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int16_t>(((seed >> 8) / 8388608.0 - 1.0) * 180);
    }
    writeWav(noise, 16000, n);
    Phone a("file:" + noise, "null");
    Phone b("null", outFile("b.wav"));
    Line::connect(a.line(), b.line());
    ASSERT_EQ(a.kit()->GIPSVE_SetVADStatus(a.line().channel(), 1, 1, false), 0);
    b.line().startCall("PCMU", 8000);
    a.line().startCall("PCMU", 8000);
    ASSERT_TRUE(waitPackets(a.line(), 75));
    b.line().stopCall();
    a.line().stopCall();
    int cn = 0, audio = 0, level = 0;
    for (auto& p : a.line().sentPackets())
    {
        if ((p[1] & 0x7f) == 13)
        {
            ++cn;
            // Keeps the level of the last comfort noise packet, by when the estimate has settled.
            // The byte is the level below full scale, so 53 stands for -53 dBov.
            level = p[12];
        }
        else
        {
            ++audio;
        }
    }
    EXPECT_GE(cn, 3);
    EXPECT_LT(audio, 20); // the detector's first frames at most
    // 180 uniform noise: rms 104, -50 dBov over 8 kHz of band; the 8 kHz
    // codec keeps the lower half of it: -53 dBov.
    EXPECT_NEAR(level, 53, 2);
    std::vector<int16_t> x = played("b.wav");
    // The last half second. B was stopped before A, so its file ends while noise was still being
    // announced, not in the silence after the call.
    std::vector<int16_t> tail = slice(x, x.size() - 8000, 8000);
    EXPECT_NEAR(20 * std::log10(std::max(rms(tail), 1.0) / 32767.0), -53.0, 3.0);
}

} // namespace

namespace
{

TEST_F(Call, JitterBufferAdaptsToDelayVariation)
{
    Phone a(toneFile("a.wav", 800.0, 3.0), "null");
    Phone b("null", outFile("b.wav"));
    Line::connect(a.line(), b.line());
    a.line().setJitter(60);
    b.line().startCall("PCMU", 8000);
    a.line().startCall("PCMU", 8000);
    // 120 packets are 2.4 s, which covers the window from one to two seconds after the onset that
    // is examined below.
    ASSERT_TRUE(waitPackets(b.line(), 120));
    b.line().stopCall();
    a.line().stopCall();
    std::vector<int16_t> out = played("b.wav");
    size_t start = onset(out, 800);
    ASSERT_NE(start, std::string::npos);
    // After a second of adaptation the tone plays on without gaps.
    int blocks = 0, good = 0;
    for (size_t off = start + kOutRate; off + 320 <= start + 2 * kOutRate; off += 320)
    {
        ++blocks;
        good += amplitudeAt(slice(out, off, 320), kOutRate, 800.0) > 6000.0 * 0.7 ? 1 : 0;
    }
    EXPECT_EQ(blocks, 50);
    // Stricter than the loss test: 48 of 50 blocks must hold 70 percent of the level, since here
    // no packet is missing and a buffer of the right depth has nothing to conceal.
    EXPECT_GE(good, 48);
    GIPS_CallStatistics s;
    ASSERT_EQ(b.kit()->GIPSVE_RTCPStat(b.line().channel(), &s), 0);
    // 0-60 ms at 8 kHz: a mean deviation of some 160 samples.
    EXPECT_GT(s.jitter, 60u);
    // Packets that come late or out of order must not be counted as lost.
    EXPECT_EQ(s.cumulative_lost, 0u);
}

} // namespace
