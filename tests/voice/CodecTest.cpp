// Each codec carries a tone through encode and decode: G.711 with the SNR of
// its 8-bit companding, the compressing codecs at the right frequency and
// level.
#include "VoiceTestSupport.h"

#include "voiceengine/AudioCodecs.h"
#include "voiceengine/G711.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

using namespace brevanto::voice;
using namespace voicetest;

namespace
{

// One encoder and one decoder serve the whole signal, so state kept between packets carries over
// as it would in a call. Only whole packets are coded: a tail shorter than the packet size is
// dropped, so the result can be shorter than the input by less than one packet. With lostEvery at
// 0 nothing is lost.
std::vector<int16_t> roundTrip(const CodecEntry& entry, const std::vector<int16_t>& in,
                               int lostEvery = 0)
{
    auto enc = createEncoder(entry.kind);
    auto dec = createDecoder(entry.kind);
    std::vector<int16_t> out;
    int pac = entry.packetSize;
    int index = 0;
    for (size_t off = 0; off + static_cast<size_t>(pac) <= in.size(); off += pac, ++index)
    {
        uint8_t payload[1500];
        // A packet that will be lost is encoded too, so the encoder moves on as a real sender
        // would and only the decoder misses the data.
        int n = enc->encode(in.data() + off, pac, payload, sizeof(payload));
        EXPECT_GT(n, 0);
        // Twice the packet size leaves room for a decoder that returns too many samples, which the
        // count check below then reports.
        std::vector<int16_t> pcm(static_cast<size_t>(pac) * 2);
        int got;
        // The last packet of each group is the lost one. With lostEvery 5 those are indexes 4, 9,
        // 14 and so on, so the decoder has real audio behind it before it first has to conceal.
        if (lostEvery > 0 && index % lostEvery == lostEvery - 1)
        {
            got = dec->conceal(pac, pcm.data(), static_cast<int>(pcm.size()));
        }
        else
        {
            got = dec->decode(payload, n, pcm.data(), static_cast<int>(pcm.size()));
        }
        EXPECT_EQ(got, pac);
        // EXPECT_EQ does not stop the test, so a negative error result reaches this line. Clamping
        // it to 0 keeps the end of the range from falling before its start.
        out.insert(out.end(), pcm.begin(), pcm.begin() + std::max(got, 0));
    }
    return out;
}

struct CodecCase
{
    const char* name;
    int freq;
    double minSnrDb;      // over the whole decoded tone
    double maxLevelErrDb; // of the tone's amplitude
    int bytesPerPacket;   // expected payload size of one default packet, 0 unchecked
};

void PrintTo(const CodecCase& c, std::ostream* os)
{
    *os << c.name << "/" << c.freq;
}

class CodecQuality : public ::testing::TestWithParam<CodecCase>
{
};

TEST_P(CodecQuality, ToneSurvivesEncodeAndDecode)
{
    const CodecCase& c = GetParam();
    const CodecEntry* entry = findCodec(c.name, c.freq);
    ASSERT_NE(entry, nullptr);
    const double f = 697.0;
    std::vector<int16_t> in = tone(c.freq, 1.0, {f}, 8000.0);
    std::vector<int16_t> out = roundTrip(*entry, in);
    ASSERT_GE(out.size(), in.size() - entry->packetSize);
    // Skip the first 100 ms while the compressing decoders settle.
    std::vector<int16_t> steady = slice(out, static_cast<size_t>(c.freq / 10), in.size());
    // The tone is 697 Hz but the check is centred on 700, so results from 675 to 725 pass.
    EXPECT_NEAR(dominantFrequency(steady, c.freq, 300, 3400, 25), 700, 25);
    double amp = amplitudeAt(steady, c.freq, f);
    // The absolute value makes a tone that is too loud fail like one that is too quiet. A limit of
    // 3 dB accepts amplitudes from about 5660 to 11300, and 0.5 dB about 7550 to 8470.
    EXPECT_LT(std::fabs(20 * std::log10(amp / 8000.0)), c.maxLevelErrDb) << amp;
    EXPECT_GT(snrDb(steady, c.freq, f), c.minSnrDb);
    if (c.bytesPerPacket > 0)
    {
        // A fresh encoder is used, so the size checked is that of the first packet of a stream.
        auto enc = createEncoder(entry->kind);
        uint8_t payload[1500];
        EXPECT_EQ(enc->encode(in.data(), entry->packetSize, payload, sizeof(payload)),
                  c.bytesPerPacket);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, CodecQuality,
    ::testing::Values(CodecCase{"PCMU", 8000, 35.0, 0.5, 160},
                      CodecCase{"PCMA", 8000, 35.0, 0.5, 160}, CodecCase{"GSM", 8000, 8.0, 3.0, 33},
                      CodecCase{"speex", 8000, 8.0, 3.0, 0},
                      CodecCase{"speex", 16000, 8.0, 3.0, 0}),
    [](const ::testing::TestParamInfo<CodecCase>& info)
    {
        // The rate is part of the name because test names within a suite must be unique: the two
        // speex cases become speex8000 and speex16000.
        return std::string(info.param.name == std::string("speex") ? "speex" : info.param.name) +
               std::to_string(info.param.freq);
    });

TEST(G711, EveryCodeSurvivesDecodeAndEncode)
{
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int c = 0; c < 256; ++c)
    {
        uint8_t code = static_cast<uint8_t>(c);
        // mu-law has two codes for zero; 0x7f decodes to the same 0 as 0xff.
        uint8_t u = linearToUlaw(ulawToLinear(code));
        EXPECT_EQ(u, code == 0x7f ? 0xff : code) << c;
        EXPECT_EQ(linearToAlaw(alawToLinear(code)), code) << c;
    }
    EXPECT_EQ(linearToUlaw(0), 0xff);
    EXPECT_EQ(linearToAlaw(0), 0xd5);
    EXPECT_EQ(ulawToLinear(0x00), -32124);
    EXPECT_EQ(alawToLinear(0xaa), 32256);
    // Full-scale values saturate instead of wrapping.
    EXPECT_EQ(linearToUlaw(32767), 0x80);
    // The magnitude 32768 does not fit in an int16_t, so the negative end needs its own check. It
    // must give code 0x00, the one that decodes to -32124 above.
    EXPECT_EQ(linearToUlaw(-32768), 0x00);
}

TEST(G711, QuantisationErrorStaysWithinItsSegment)
{
    // The odd step lands on varied offsets within the power-of-two segments while keeping the loop
    // short.
    for (int v = -32768; v <= 32767; v += 7)
    {
        int16_t s = static_cast<int16_t>(v);
        int mag = std::abs(v);
        // A segment's step is 1/16 of its lower bound; the error is at most
        // one step.
        int bound = std::max(mag / 15, 64);
        // The floor of 64 covers small values, where mag / 15 would be too strict. At -32768 the
        // bound is 2184, and mu-law decodes to -32124, an error of 644.
        EXPECT_LE(std::abs(ulawToLinear(linearToUlaw(s)) - v), bound) << v;
        EXPECT_LE(std::abs(alawToLinear(linearToAlaw(s)) - v), bound) << v;
    }
}

TEST(Codecs, LossIsConcealedWithoutSilenceOrNoise)
{
    for (const char* name : {"PCMU", "GSM", "speex"})
    {
        const CodecEntry* entry = findCodec(name, 8000);
        ASSERT_NE(entry, nullptr);
        std::vector<int16_t> in = tone(8000, 1.0, {500.0}, 8000.0);
        std::vector<int16_t> out = roundTrip(*entry, in, 5);
        // With 160-sample packets the first loss covers samples 640 to 799, just before this
        // slice. The measured part still contains the later losses, from index 9 on.
        std::vector<int16_t> steady = slice(out, 800, in.size());
        // The tone stays the strongest component and keeps most of its
        // level with every fifth packet lost.
        EXPECT_NEAR(dominantFrequency(steady, 8000, 300, 3400, 25), 500, 25) << name;
        EXPECT_GT(amplitudeAt(steady, 8000, 500.0), 8000.0 * 0.5) << name;
    }
}

TEST(Codecs, ListHoldsOnlyImplementedCodecsUnderKnownNames)
{
    std::set<std::string> allowed = {"PCMU/8000",  "PCMA/8000",   "GSM/8000",
                                     "speex/8000", "speex/16000", "telephone-event/8000",
                                     "CN/8000",    "CN/16000"};
    std::set<std::string> seen;
    for (const CodecEntry& entry : codecList())
    {
        std::string key = std::string(entry.name) + "/" + std::to_string(entry.frequency);
        EXPECT_TRUE(allowed.count(key)) << key;
        // The comparison of sets after the loop cannot see a duplicate entry, because a set stores
        // it once. The failed insert is what reveals it.
        EXPECT_TRUE(seen.insert(key).second) << key;
        if (entry.audio)
        {
            EXPECT_NE(createEncoder(entry.kind), nullptr) << key;
            EXPECT_NE(createDecoder(entry.kind), nullptr) << key;
        }
    }
    EXPECT_EQ(seen, allowed);
    // The list holds the name only in capitals, so this lookup succeeds only if case is ignored.
    EXPECT_NE(findCodec("pcmu", 8000), nullptr);
    // A known name at an unlisted rate must give null, not the entry of the nearest rate.
    EXPECT_EQ(findCodec("speex", 32000), nullptr);
}

TEST(ComfortNoise, LevelByteMatchesTheNoiseItDescribes)
{
    uint32_t seed = 1;
    for (int level : {20, 40, 60})
    {
        std::vector<int16_t> noise(8000);
        comfortNoise(static_cast<uint8_t>(level), &seed, noise.data(), 8000);
        // The scale runs downwards, so a larger number means quieter noise. The tolerance of 1
        // allows for random samples and a level in whole steps.
        EXPECT_NEAR(comfortNoiseLevel(noise.data(), 8000), level, 1) << level;
    }
    std::vector<int16_t> silence(160, 0);
    // Silence has no finite level in decibels, so it must map to 127, the quietest value.
    EXPECT_EQ(comfortNoiseLevel(silence.data(), 160), 127);
}

} // namespace

#include "TestSupport.h"
#include "voiceengine/SoundDevices.h"
#include "voiceengine/SoundFiles.h"

#include <fstream>

namespace
{

// Raw 16 kHz PCM and WAVE at another rate play as the same 10 ms frames.
TEST(FilePlayer, RawPcmAndWaveAtAnyRatePlayAtTheKitsRate)
{
    testsupport::TempDir dir;
    std::vector<int16_t> raw = tone(16000, 0.5, {440.0}, 5000);
    {
        // The inner scope closes the stream, so all samples are written out before the player
        // opens the file. Binary mode keeps bytes that look like line ends unchanged.
        std::ofstream f(dir.file("a.raw"), std::ios::binary);
        f.write(reinterpret_cast<const char*>(raw.data()),
                static_cast<std::streamsize>(raw.size() * 2));
    }
    // At 22050 Hz a 10 ms frame is 220.5 samples, so this file cannot be played by copying whole
    // blocks.
    writeWav(dir.file("b.wav"), 22050, tone(22050, 0.5, {440.0}, 5000));
    for (auto [path, format] :
         {std::make_pair(dir.file("a.raw"), 0), std::make_pair(dir.file("b.wav"), 1)})
    {
        FilePlayer p;
        ASSERT_EQ(p.open(path, format, false, 0.5f), 0) << path;
        std::vector<int16_t> out;
        int frames = 0;
        // The cap of 100 frames ends the loop if the player never stops, and the frame count below
        // then fails instead of the test hanging.
        while (p.playing() && frames < 100)
        {
            int16_t frame[kFrameSamples];
            p.render(frame, false);
            out.insert(out.end(), frame, frame + kFrameSamples);
            ++frames;
        }
        EXPECT_NEAR(frames, 50, 1) << path; // 0.5 s, then the player stops
        std::vector<int16_t> mid = slice(out, 1600, 4800);
        EXPECT_NEAR(dominantFrequency(mid, kKitRate, 300, 1000, 5), 440, 5) << path;
        // The file's amplitude of 5000 played at volume 0.5 gives 2500.
        EXPECT_NEAR(amplitudeAt(mid, kKitRate, 440.0), 2500, 100) << path;
    }
    // Looping goes on past the end.
    FilePlayer loop;
    ASSERT_EQ(loop.open(dir.file("a.raw"), 0, true, 1.0f), 0);
    // The file lasts 50 frames, so 120 frames pass its end twice.
    for (int i = 0; i < 120; ++i)
    {
        int16_t frame[kFrameSamples];
        loop.render(frame, false);
    }
    EXPECT_TRUE(loop.playing());
}

} // namespace
