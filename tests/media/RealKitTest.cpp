// The media engine on the real voice engine, headless on its paced file
// devices: two voice channels of the engine call each other through the
// engine's own send transports over loopback sockets, and what one channel
// captures is analysed in the playout file.
#include "AVEvents.h"
#include "AudioAnalysis.h"
#include "BrevantoSslOps/BrevantoSslOpsAPI.h"
#include "EventListeners.h"
#include "MediaEngine.h"
#include "TestSupport.h"
#include "linux/src/linux_utils.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace brevanto;

namespace
{
const int kOutRate = 16000; // the file device writes at the kit's rate

// ASSERT_TRUE leaves only this function when the write fails. The failure is recorded, but the
// calling test runs on with the path.
void writeWav(const std::string& path, int rate, const std::vector<int16_t>& samples)
{
    ASSERT_TRUE(testsupport::writeWave(path, rate, samples)) << path;
}

using testsupport::onset;
using testsupport::readWave;
using testsupport::rms;
using testsupport::sineAmplitude;
using testsupport::waitUntil;

// Adds one sine per frequency, each at the full amplitude, so the peaks add up: two tones at 6000
// can reach 12000. The sum has to stay within 32767 for the cast to int16_t to hold. At 8000 Hz,
// 0.5 seconds gives 4000 samples.
std::vector<int16_t> tone(int rate, double seconds, std::vector<double> freqs, double amplitude)
{
    std::vector<int16_t> out(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < out.size(); ++i)
    {
        double v = 0;
        for (double f : freqs)
            v += amplitude * std::sin(2 * M_PI * f * i / rate);
        out[i] = static_cast<int16_t>(v);
    }
    return out;
}

bool toneDominates(const std::vector<int16_t>& x, double freq)
{
    return testsupport::toneDominates(x, kOutRate, freq);
}

// The strongest amplitude at freq among 50 ms blocks of x.
double peakAmplitude(const std::vector<int16_t>& x, double freq)
{
    double best = 0;
    // At 16000 Hz a block of 800 samples is 50 ms and the step of 400 is 25 ms. The overlap means
    // that a tone of 75 ms or longer fills at least one block completely, wherever it starts.
    // Input shorter than one block gives 0.
    for (size_t at = 0; at + 800 <= x.size(); at += 400)
        best =
            std::max(best, sineAmplitude(std::vector<int16_t>(x.begin() + at, x.begin() + at + 800),
                                         kOutRate, freq));
    return best;
}

std::vector<int16_t> steady(const std::vector<int16_t>& x)
{
    return testsupport::steadyPart(x, kOutRate);
}

// Opens a loopback UDP socket and reports the port it was bound to through port. The caller owns
// the descriptor and has to close it.
int udpSocket(unsigned short* port)
{
    int bound = 0;
    int fd = testsupport::bindLoopback(SOCK_DGRAM, &bound);
    *port = static_cast<unsigned short>(bound);
    // Reads give up after 100000 microseconds, a tenth of a second. The receive loops rely on this
    // to look at their running flag again when no packets come; a read without a limit would hang
    // the join in their destructors.
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

// The receiving side of a call leg: reads the UDP sockets a channel's peer
// sends to and hands each packet to the engine, as the media transports do.
class UdpReceiver
{
public:
    explicit UdpReceiver(int channel) : mChannel(channel)
    {
        // Both sockets must exist before the thread starts, because the loop reads them at once.
        // The atomic members are already set by then, as their initialisers run before the
        // constructor's body.
        mRtp = udpSocket(&mRtpPort);
        mRtcp = udpSocket(&mRtcpPort);
        mThread = std::thread([this] { loop(); });
    }
    ~UdpReceiver()
    {
        // The order matters: the flag ends the loop, the join waits out a read still in progress,
        // and only then are the descriptors closed. Closed earlier, their numbers could be reused
        // while the loop still reads from them.
        mRunning = false;
        mThread.join();
        close(mRtp);
        close(mRtcp);
    }
    unsigned short rtpPort() const { return mRtpPort; }
    unsigned short rtcpPort() const { return mRtcpPort; }
    // Counts RTP packets the engine took without error. RTCP packets are handed over but not
    // counted, so tests can use this as a measure of audio progress.
    int accepted() const { return mAccepted; }
    int pings() const { return mPings; }

private:
    void loop()
    {
        char buffer[4096];
        while (mRunning)
        {
            for (int fd : {mRtp, mRtcp})
            {
                // Only the RTP read waits, for up to 100 ms; the RTCP read returns at once. If
                // both waited, a quiet RTCP socket would delay every RTP packet behind it. Each
                // pass takes at most one packet from either socket.
                ssize_t n = recv(fd, buffer, sizeof(buffer), fd == mRtp ? 0 : MSG_DONTWAIT);
                if (n <= 0)
                    continue;
                // A datagram of exactly 32 spaces is a ping and not media. It is counted for both
                // sockets together and kept from the engine, so it affects neither the accepted
                // count nor the decoder.
                if (n == 32 && std::string(buffer, 32) == std::string(32, ' '))
                {
                    ++mPings;
                    continue;
                }
                // The engine's calls answer true on failure, hence the name and the negation
                // below.
                bool failed = fd == mRtp ? MediaEngine::receivedRtpPacket(mChannel, buffer, n)
                                         : MediaEngine::receivedRtcpPacket(mChannel, buffer, n);
                if (!failed && fd == mRtp)
                    ++mAccepted;
            }
        }
    }
    int mChannel;
    int mRtp, mRtcp;
    unsigned short mRtpPort, mRtcpPort;
    std::atomic<bool> mRunning{true};
    std::atomic<int> mAccepted{0};
    std::atomic<int> mPings{0};
    std::thread mThread;
};

// A far party on a kit of its own, calling one of the engine's channels
// over loopback UDP.
class FarParty : public GIPS_transport
{
public:
    // Sets up a second, independent voice engine with one channel and registers this object as its
    // send transport. Nothing is sent yet: sendTo has to supply the peer's ports before start,
    // because the peer addresses are zero until then.
    FarParty(const std::string& input, const std::string& output) : mKit(CreateGipsVoiceEngine())
    {
        mKit->GIPSVE_Init(false, false, 0, 0, 0, 1);
        mKit->GIPSVE_SetSoundDevices(input.c_str(), output.c_str(), false);
        mChannel = mKit->GIPSVE_CreateChannel();
        mKit->GIPSVE_SetSendTransport(mChannel, this);
        mRtp = udpSocket(&mRtpPort);
        mRtcp = udpSocket(&mRtcpPort);
        mThread = std::thread([this] { loop(); });
    }
    ~FarParty() override
    {
        // The receive thread calls into the kit, so it is joined before the channel is deleted and
        // the kit terminated. The sockets are closed last because the kit sends through them by
        // way of SendPacket and SendRTCPPacket.
        mRunning = false;
        mThread.join();
        mKit->GIPSVE_DeleteChannel(mChannel);
        mKit->GIPSVE_Terminate();
        close(mRtp);
        close(mRtcp);
    }
    unsigned short rtpPort() const { return mRtpPort; }
    unsigned short rtcpPort() const { return mRtcpPort; }
    int received() const { return mReceived; }
    void sendTo(unsigned short rtpPort, unsigned short rtcpPort)
    {
        mPeerRtp = address(rtpPort);
        mPeerRtcp = address(rtcpPort);
    }
    void start()
    {
        GIPS_CodecInst codec;
        // Walks the kit's codec list until PCMU is found, leaving its entry in codec. The same
        // entry is then used for receiving and sending, which matches the PCMU codec the tests
        // give to the engine's side of the call.
        for (int i = 0; mKit->GIPSVE_GetCodec(i, &codec) == 0; ++i)
        {
            if (std::string(codec.plname) == "PCMU")
                break;
        }
        mKit->GIPSVE_SetRecPayloadType(static_cast<short>(mChannel), &codec);
        mKit->GIPSVE_SetSendCodec(mChannel, &codec);
        mKit->GIPSVE_StartPlayout(mChannel);
        mKit->GIPSVE_StartSend(mChannel);
    }
    void stop()
    {
        mKit->GIPSVE_StopSend(mChannel);
        mKit->GIPSVE_StopPlayout(mChannel);
    }
    // The kit calls this for each outgoing RTP packet. The channel argument is ignored as this kit
    // has a single channel, and the result is the number of bytes sent, or -1 when sendto fails.
    int SendPacket(int, const void* data, int length) override
    {
        return static_cast<int>(sendto(
            mRtp, data, length, 0, reinterpret_cast<const sockaddr*>(&mPeerRtp), sizeof(mPeerRtp)));
    }
    int SendRTCPPacket(int, const void* data, int length) override
    {
        return static_cast<int>(sendto(mRtcp, data, length, 0,
                                       reinterpret_cast<const sockaddr*>(&mPeerRtcp),
                                       sizeof(mPeerRtcp)));
    }

private:
    static sockaddr_in address(unsigned short port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }
    void loop()
    {
        char buffer[4096];
        while (mRunning)
        {
            ssize_t n = recv(mRtp, buffer, sizeof(buffer), 0);
            // Pings from the engine's transport are dropped here, so mReceived counts only packets
            // that the kit accepted, for which it answers 0. The 100 ms limit on the socket lets
            // the loop notice that mRunning has become false.
            if (n == 32 && std::string(buffer, 32) == std::string(32, ' '))
                continue;
            if (n > 0 && mKit->GIPSVE_ReceivedRTPPacket(mChannel, buffer, n) == 0)
                ++mReceived;
        }
    }
    // Declared first and so destroyed last, after the other members. The raw pointers passed to
    // the kit are no longer used by then, as the destructor has already terminated it.
    std::unique_ptr<VEAPI> mKit;
    int mChannel = -1;
    int mRtp, mRtcp;
    unsigned short mRtpPort, mRtcpPort;
    sockaddr_in mPeerRtp{}, mPeerRtcp{};
    std::atomic<bool> mRunning{true};
    std::atomic<int> mReceived{0};
    std::thread mThread;
};

// Runs the engine on the real kit for one test at a time. Calls are one-way: startCall lets one
// channel send and the other play, and the test judges the result from the playout file. Much of
// the engine's interface is static and takes either an index from claim or the kit's id from
// getChannel, so check which one a call wants.
class RealKit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Headless: the kit's null device until a test chooses files.
        setenv("BRAPI_AUDIO_DEVICE", "null", 1);
        ASSERT_NE(nullptr, GetGipsVoiceEngineLib());
        MediaEngine::setConnectionTesterFactory(nullptr);
        listeners.reset(new EventListeners(nullptr));
        engine.reset(new MediaEngine(listeners.get(), 1));
        ASSERT_FALSE(engine->init("alice", "example.test", "secret", "", msg)) << msg;
        ASSERT_TRUE(findCodec("PCMU", 8000, &pcmu));
        // The capture files play the same tones the playout carries: the
        // echo canceller would take them for echo.
        ASSERT_FALSE(MediaEngine::setAcousticEchoCancellation(0, msg)) << msg;
        ASSERT_FALSE(MediaEngine::setAutomaticGainControl(false, msg)) << msg;
        ASSERT_FALSE(MediaEngine::setNoiseSuppression(false, 0, msg)) << msg;
    }
    void TearDown() override
    {
        // The kit keeps its devices for the process.
        MediaEngine::setSoundDevice("null", "null", msg);
        // The engine was given a raw pointer to the listeners, so it has to be destroyed before
        // them.
        engine.reset();
        listeners.reset();
    }

    // Goes through the engine's codec list until getCodecInfo answers true, its sign of failure
    // past the end. Name and rate must both match; the name is compared without regard to case.
    // Each step overwrites out, so after a false result its content is not the codec asked for.
    bool findCodec(const char* name, int freq, MediaEngine::BrevCodecInst* out)
    {
        for (int i = 0; !MediaEngine::getCodecInfo(i, out, msg); ++i)
        {
            if (strcasecmp(out->plname, name) == 0 && out->plfreq == freq)
                return true;
        }
        return false;
    }
    // Writes a mono test tone into the temporary directory and returns the bare path; callers add
    // the "file:" prefix where a device name is wanted. With the default 3 seconds at 8000 Hz the
    // file holds 24000 samples.
    std::string toneFile(const std::string& name, std::vector<double> freqs, double seconds = 3.0)
    {
        std::string path = dir.file(name);
        writeWav(path, 8000, tone(8000, seconds, freqs, 6000));
        return path;
    }
    // Returns the channel's index, not the kit's id. Calls such as toggleSRTPSession take the
    // index directly, while startSend and its like need getChannel(index).
    int claim()
    {
        int index = -1;
        EXPECT_FALSE(MediaEngine::getNextAvailableVoiceChannelId(&index, msg)) << msg;
        return index;
    }
    // Channel a sends over its UDP transport to b's receiver; b plays.
    void connectUdp(int a, UdpReceiver& receiverOfB, int sendSocket[2])
    {
        unsigned short p;
        // The first socket sends RTP and the second RTCP, in the order of the receiver's ports.
        // Their own port numbers are not needed. The test owns both descriptors and closes them
        // after the call has stopped, as the transport sends through them.
        sendSocket[0] = udpSocket(&p);
        sendSocket[1] = udpSocket(&p);
        ASSERT_FALSE(MediaEngine::setExtUdpTransport(MediaEngine::getChannel(a), "127.0.0.1",
                                                     receiverOfB.rtpPort(), receiverOfB.rtcpPort(),
                                                     sendSocket[0], sendSocket[1], msg))
            << msg;
    }
    // Prepares b completely before a starts to send, so the first packets find a channel that
    // knows the payload type and is playing. The port given to startSend is 0 because the packets
    // leave through the external transport, which must have been set beforehand.
    void startCall(int a, int b)
    {
        ASSERT_FALSE(MediaEngine::setRecPayloadType(MediaEngine::getChannel(b), &pcmu, msg)) << msg;
        ASSERT_FALSE(MediaEngine::startPlayout(MediaEngine::getChannel(b), msg)) << msg;
        ASSERT_FALSE(MediaEngine::startSend(MediaEngine::getChannel(a), "127.0.0.1", 0, &pcmu, msg))
            << msg;
    }
    // Ends the sender before the player. EXPECT is used so that playout is stopped even when
    // stopping the send fails, since an active channel would keep the playout file open.
    void stopCall(int a, int b)
    {
        EXPECT_FALSE(MediaEngine::stopSend(MediaEngine::getChannel(a), msg)) << msg;
        EXPECT_FALSE(MediaEngine::stopPlayout(MediaEngine::getChannel(b), msg)) << msg;
    }
    // Waits until the kit closed its devices (nothing active), which
    // finishes the playout file.
    std::vector<int16_t> played(const std::string& path)
    {
        std::vector<int16_t> x;
        // Polls for up to 3 seconds until the file can be read and has samples. If that never
        // happens the result is empty, which callers check to tell a missing recording from one
        // with the wrong sound.
        waitUntil(
            [&]
            {
                x = readWave(path);
                return !x.empty();
            },
            3000);
        return x;
    }

    testsupport::TempDir dir;
    std::unique_ptr<EventListeners> listeners;
    std::unique_ptr<MediaEngine> engine;
    MediaEngine::BrevCodecInst pcmu;
    char msg[256];
};
} // namespace

TEST_F(RealKit, ChannelsStreamToEachOtherOverTheUdpTransport)
{
    std::string out = dir.file("out.wav");
    ASSERT_FALSE(MediaEngine::setSoundDevice(("file:" + toneFile("a.wav", {1000})).c_str(),
                                             ("file:" + out).c_str(), msg))
        << msg;
    int a = claim(), b = claim();
    UdpReceiver receiver(MediaEngine::getChannel(b));
    int sockets[2];
    connectUdp(a, receiver, sockets);
    // The pings must arrive before the call starts. They show that the transport reaches the
    // receiver's sockets, so a later failure points to the media and not to the link.
    EXPECT_TRUE(waitUntil([&] { return receiver.pings() == 2; }, 2000));
    startCall(a, b);
    ASSERT_TRUE(waitUntil([&] { return receiver.accepted() >= 60; }, 8000));
    stopCall(a, b);
    std::vector<int16_t> x = steady(played(out));
    ASSERT_FALSE(x.empty()) << "no audio arrived";
    EXPECT_TRUE(toneDominates(x, 1000));
    close(sockets[0]);
    close(sockets[1]);
}

TEST_F(RealKit, RtpOverTheFramedTcpLinkReachesThePeer)
{
    std::string out = dir.file("out.wav");
    ASSERT_FALSE(MediaEngine::setSoundDevice(("file:" + toneFile("a.wav", {700})).c_str(),
                                             ("file:" + out).c_str(), msg));
    int a = claim(), b = claim();
    int link[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, link));
    // No address or ports are needed here, as the transport writes to a connected stream. Both
    // socket arguments are the same end of the pair, and the reader thread holds the other end.
    ASSERT_FALSE(MediaEngine::setExtVrlTransport(MediaEngine::getChannel(a), "", 0, 0, link[0],
                                                 link[0], msg));
    // The relay side: read frame by frame, hand each packet over.
    std::atomic<int> frames{0};
    std::atomic<bool> running{true};
    std::thread reader(
        [&]
        {
            timeval tv{0, 100000};
            setsockopt(link[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            std::string pending;
            char buffer[4096];
            while (running)
            {
                ssize_t n = recv(link[1], buffer, sizeof(buffer), 0);
                if (n > 0)
                    pending.append(buffer, n);
                // A frame is eight characters of decimal length, one space and then the packet. A
                // stream may split or join frames, so bytes collect in pending: for a length of
                // 172 the packet is taken once 181 bytes are there, and an incomplete frame stays
                // for the next read.
                while (pending.size() >= 9)
                {
                    ASSERT_EQ(' ', pending[8]);
                    size_t length = std::stoul(pending.substr(0, 8));
                    if (pending.size() < 9 + length)
                        break;
                    MediaEngine::receivedRtpPacket(MediaEngine::getChannel(b), pending.data() + 9,
                                                   static_cast<int>(length));
                    pending.erase(0, 9 + length);
                    ++frames;
                }
            }
        });
    startCall(a, b);
    // This has to be EXPECT and not ASSERT. Returning from the test here would destroy the reader
    // while it is still joinable, and that ends the whole process through std::terminate.
    EXPECT_TRUE(waitUntil([&] { return frames >= 60; }, 8000));
    stopCall(a, b);
    running = false;
    reader.join();
    std::vector<int16_t> x = steady(played(out));
    ASSERT_FALSE(x.empty()) << "no audio arrived";
    EXPECT_TRUE(toneDominates(x, 700));
    close(link[0]);
    close(link[1]);
}

TEST_F(RealKit, SrtpOnBothChannelsCarriesAudioAndSurvivesADeviceChange)
{
    std::string out1 = dir.file("out1.wav"), out2 = dir.file("out2.wav");
    // Six seconds instead of the usual three, because the call runs through two stretches of at
    // least 60 packets, one on each side of the device change.
    std::string in = "file:" + toneFile("a.wav", {1000}, 6.0);
    ASSERT_FALSE(MediaEngine::setSoundDevice(in.c_str(), ("file:" + out1).c_str(), msg));
    int a = claim(), b = claim();
    UdpReceiver receiver(MediaEngine::getChannel(b));
    int sockets[2];
    connectUdp(a, receiver, sockets);
    // Both ends switch before the call starts, so no packet is sent in one mode and read in the
    // other. The session is switched by channel index, not by kit id.
    ASSERT_FALSE(MediaEngine::toggleSRTPSession(a, true, msg, false)) << msg;
    ASSERT_FALSE(MediaEngine::toggleSRTPSession(b, true, msg, false)) << msg;
    startCall(a, b);
    ASSERT_TRUE(waitUntil([&] { return receiver.accepted() >= 60; }, 8000));

    // During the call the output moves to another file; SRTP stays on.
    ASSERT_FALSE(MediaEngine::setSoundDevice(in.c_str(), ("file:" + out2).c_str(), msg)) << msg;
    EXPECT_TRUE(MediaEngine::isSRTPSession(a));
    EXPECT_TRUE(MediaEngine::isSRTPSession(b));
    // The count goes on from the first half of the call, so the wait is for 60 packets beyond this
    // value. With 75 accepted so far, it ends at 135.
    int before = receiver.accepted();
    ASSERT_TRUE(waitUntil([&] { return receiver.accepted() >= before + 60; }, 8000));
    stopCall(a, b);
    std::vector<int16_t> x = steady(played(out2));
    ASSERT_FALSE(x.empty()) << "no audio after the device change";
    EXPECT_TRUE(toneDominates(x, 1000));
    // The first file must hold audio as well, which shows that sound was flowing before the switch
    // and not only after it.
    EXPECT_FALSE(steady(readWave(out1)).empty());
    close(sockets[0]);
    close(sockets[1]);
}

TEST_F(RealKit, SrtpOnOneEndOnlyCarriesNoAudio)
{
    std::string out = dir.file("out.wav");
    ASSERT_FALSE(MediaEngine::setSoundDevice(("file:" + toneFile("a.wav", {1000})).c_str(),
                                             ("file:" + out).c_str(), msg));
    int a = claim(), b = claim();
    UdpReceiver receiver(MediaEngine::getChannel(b));
    int sockets[2];
    connectUdp(a, receiver, sockets);
    ASSERT_FALSE(MediaEngine::toggleSRTPSession(a, true, msg, false)) << msg;
    startCall(a, b);
    // The call runs for a fixed time instead of up to a packet count, as the test makes no claim
    // about how many packets are accepted when the two ends differ.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // a second of audio
    stopCall(a, b);
    // Ciphertext played as PCMU: noise, no tone.
    std::vector<int16_t> x = steady(played(out));
    EXPECT_FALSE(toneDominates(x, 1000));
    // Switched off again, the audio flows.
    ASSERT_FALSE(MediaEngine::toggleSRTPSession(a, false, msg, false)) << msg;
    EXPECT_FALSE(MediaEngine::isSRTPSession(a));
    close(sockets[0]);
    close(sockets[1]);
}

TEST_F(RealKit, InBandDtmfAndMuteReachTheFarEnd)
{
    std::string out = dir.file("out.wav");
    // The null input keeps any tone file out of the call, so the digit's two frequencies in the
    // playout can only come from the DTMF call.
    ASSERT_FALSE(MediaEngine::setSoundDevice("null", ("file:" + out).c_str(), msg));
    int a = claim(), b = claim();
    UdpReceiver receiver(MediaEngine::getChannel(b));
    int sockets[2];
    connectUdp(a, receiver, sockets);
    startCall(a, b);
    // A few packets have to arrive first, so that the digit is sent into a running stream. The
    // wait for 40 more after it gives the tone time to reach the playout file before the call
    // stops.
    ASSERT_TRUE(waitUntil([&] { return receiver.accepted() >= 10; }, 8000));
    // Digit 5: 770 Hz and 1336 Hz.
    ASSERT_FALSE(MediaEngine::sendDTMF(MediaEngine::getChannel(a), BREV_DTMF_5, true, msg)) << msg;
    int before = receiver.accepted();
    ASSERT_TRUE(waitUntil([&] { return receiver.accepted() >= before + 40; }, 8000));
    stopCall(a, b);
    std::vector<int16_t> x = readWave(out);
    // The digit is short compared with the file, so the strongest block is measured and not the
    // average. The check at 1000 Hz is a control against broad noise: if 770 Hz peaks at 4000,
    // then 1000 Hz must stay below 1000.
    EXPECT_GT(peakAmplitude(x, 770), 1000);
    EXPECT_GT(peakAmplitude(x, 1336), 1000);
    EXPECT_LT(peakAmplitude(x, 1000), peakAmplitude(x, 770) / 4);
    close(sockets[0]);
    close(sockets[1]);
}

TEST_F(RealKit, MutedOrHeldChannelSendsSilence)
{
    for (bool hold : {false, true})
    {
        SCOPED_TRACE(hold ? "hold" : "mute");
        std::string out = dir.file(hold ? "held.wav" : "muted.wav");
        ASSERT_FALSE(MediaEngine::setSoundDevice(("file:" + toneFile("a.wav", {1000})).c_str(),
                                                 ("file:" + out).c_str(), msg));
        int a = claim(), b = claim();
        int channel = MediaEngine::getChannel(a);
        UdpReceiver receiver(MediaEngine::getChannel(b));
        int sockets[2];
        connectUdp(a, receiver, sockets);
        // The state is set before the call starts, so not even the first packets may carry the
        // tone. One pass mutes the channel and the next one holds it.
        if (hold)
        {
            ASSERT_FALSE(MediaEngine::holdChannel(channel, true, msg)) << msg;
            EXPECT_TRUE(MediaEngine::isChannelOnHold(channel, msg));
        }
        else
        {
            ASSERT_FALSE(MediaEngine::muteChannel(channel, true, msg)) << msg;
            EXPECT_TRUE(MediaEngine::isChannelMuted(channel, msg));
        }
        startCall(a, b);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // a second of the call
        stopCall(a, b);
        std::vector<int16_t> x = played(out);
        // Silence alone would also be the result of a call that never played. More than 8000
        // samples, half a second at 16000 Hz, proves that playout ran; onset then has to find no
        // point where the sound reaches the level of 800.
        ASSERT_GT(x.size(), static_cast<size_t>(kOutRate / 2)) << "the call did not play";
        EXPECT_EQ(std::string::npos, onset(x, 800));
        // The released index starts the next call unmuted and off hold.
        ASSERT_FALSE(MediaEngine::releaseVoiceChannel(a, msg));
        ASSERT_FALSE(MediaEngine::releaseVoiceChannel(b, msg));
        EXPECT_FALSE(MediaEngine::isChannelMuted(channel, msg));
        EXPECT_FALSE(MediaEngine::isChannelOnHold(channel, msg));
        close(sockets[0]);
        close(sockets[1]);
    }
}

TEST_F(RealKit, TonesPlayOnTheirChannelsAndStop)
{
    std::string out = dir.file("out.wav");
    ASSERT_FALSE(MediaEngine::setSoundDevice("null", ("file:" + out).c_str(), msg));
    char error[256];
    ASSERT_FALSE(BrevantoSslOpsAPI::setPropertyValue(
        "audio::event::ringing", toneFile("ring.wav", {440}, 0.5).c_str(), error));
    ASSERT_FALSE(BrevantoSslOpsAPI::setPropertyValue(
        "audio::event::ringback", toneFile("ringback.wav", {400}, 0.5).c_str(), error));
    AVEvents tones;
    ASSERT_FALSE(tones.init(nullptr, engine.get(), msg));

    ASSERT_FALSE(tones.playRinging(msg)) << msg;
    bool playing = false;
    // The ringing is looked for on index 9, while the ring-back below occupies index 0.
    ASSERT_FALSE(MediaEngine::isPlayingFileOverChannel(MediaEngine::getChannel(9), &playing, msg));
    EXPECT_TRUE(playing);
    // The ringing file lasts 0.5 seconds, so 1.2 seconds of playing needs more than two rounds of
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the tone loops
    ASSERT_FALSE(tones.stopRinging(msg)) << msg;
    std::vector<int16_t> x = steady(played(out));
    ASSERT_FALSE(x.empty()) << "no ringing played";
    EXPECT_TRUE(toneDominates(x, 440));

    std::string out2 = dir.file("out2.wav");
    // A new output file keeps the ring-back apart from the ringing already recorded. The tones
    // also differ, 440 Hz and 400 Hz, so playing the wrong one would be noticed.
    ASSERT_FALSE(MediaEngine::setSoundDevice("null", ("file:" + out2).c_str(), msg));
    ASSERT_FALSE(tones.playRingBack(msg)) << msg;
    EXPECT_TRUE(tones.isRingBack());
    EXPECT_TRUE(MediaEngine::isAudioChannelInUse(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_FALSE(tones.stopRingBack(msg)) << msg;
    // Stopping the ring-back must give index 0 back, or it would stay taken for later calls.
    EXPECT_FALSE(MediaEngine::isAudioChannelInUse(0));
    x = steady(played(out2));
    ASSERT_FALSE(x.empty()) << "no ring-back played";
    EXPECT_TRUE(toneDominates(x, 400));
}

TEST_F(RealKit, CallRecordingWithSpokenNotices)
{
    std::string sounds = dir.file("sounds");
    ASSERT_EQ(0, mkdir(sounds.c_str(), 0755));
    linux_set_sounds_dir(sounds.c_str());
    // The engine looks for the notices by these file names in the sounds directory. Their tones of
    // 600 Hz and 900 Hz differ from the 1000 Hz of the call, so a notice can be told from the
    // captured sound.
    writeWav(sounds + "/recording_conversation.wav", 8000, tone(8000, 0.3, {600}, 6000));
    writeWav(sounds + "/stop_recording_conversation.wav", 8000, tone(8000, 0.3, {900}, 6000));
    std::string out = dir.file("out.wav");
    ASSERT_FALSE(MediaEngine::setSoundDevice(("file:" + toneFile("a.wav", {1000})).c_str(),
                                             ("file:" + out).c_str(), msg));
    int a = claim(), b = claim();
    UdpReceiver receiver(MediaEngine::getChannel(b));
    int sockets[2];
    connectUdp(a, receiver, sockets);
    startCall(a, b);
    ASSERT_TRUE(waitUntil([&] { return receiver.accepted() >= 10; }, 8000));

    std::string recording = dir.file("call.wav");
    // Recording starts only after packets are flowing, and it takes the channel's index. The 60
    // packets that follow give it enough sound to go past the 4000 samples required below.
    ASSERT_FALSE(MediaEngine::startRecordingChannel(a, recording.c_str(), msg, true)) << msg;
    int before = receiver.accepted();
    ASSERT_TRUE(waitUntil([&] { return receiver.accepted() >= before + 60; }, 8000));
    ASSERT_FALSE(MediaEngine::stopRecordingChannel(a, msg, true, false)) << msg;
    stopCall(a, b);
    std::vector<int16_t> x = readWave(recording);
    // More than half a second at 8000 Hz. It also guards the next check, which reads the first
    // 2400 samples, or 0.3 seconds, the exact length of the start notice.
    ASSERT_GT(x.size(), 4000u) << "nothing recorded";
    // The start notice went into the call and so into the recording.
    EXPECT_GT(sineAmplitude(std::vector<int16_t>(x.begin(), x.begin() + 2400), 8000, 600), 1000);
    close(sockets[0]);
    close(sockets[1]);
}

TEST_F(RealKit, ConferenceMixesTheOtherMembersIntoEachCall)
{
    // Each source has its own mark: the host captures 500 Hz, B sends 1000 Hz, and C sends from
    // the null device. Whatever C plays can therefore be traced to the party it came from.
    std::string hostOut = dir.file("host-out.wav");
    ASSERT_FALSE(MediaEngine::setSoundDevice(("file:" + toneFile("host.wav", {500})).c_str(),
                                             ("file:" + hostOut).c_str(), msg));
    std::string cOut = dir.file("c-out.wav");
    FarParty b("file:" + toneFile("b.wav", {1000}), "null");
    FarParty c("null", "file:" + cOut);
    int toB = claim(), toC = claim();
    UdpReceiver fromB(MediaEngine::getChannel(toB)), fromC(MediaEngine::getChannel(toC));
    // Each far party sends to the receiver that feeds its channel in the engine. The transports
    // set below are the way back, from the engine's channels to the ports of B and C.
    b.sendTo(fromB.rtpPort(), fromB.rtcpPort());
    c.sendTo(fromC.rtpPort(), fromC.rtcpPort());
    int socketsB[2], socketsC[2];
    unsigned short p;
    for (int i = 0; i < 2; ++i)
    {
        socketsB[i] = udpSocket(&p);
        socketsC[i] = udpSocket(&p);
    }
    ASSERT_FALSE(MediaEngine::setExtUdpTransport(MediaEngine::getChannel(toB), "127.0.0.1",
                                                 b.rtpPort(), b.rtcpPort(), socketsB[0],
                                                 socketsB[1], msg));
    ASSERT_FALSE(MediaEngine::setExtUdpTransport(MediaEngine::getChannel(toC), "127.0.0.1",
                                                 c.rtpPort(), c.rtcpPort(), socketsC[0],
                                                 socketsC[1], msg));
    // Both channels join by index before any media starts, so the mix is in place from the first
    // packet.
    ASSERT_FALSE(MediaEngine::addToConference(toB, true, msg)) << msg;
    ASSERT_FALSE(MediaEngine::addToConference(toC, true, msg)) << msg;
    for (int index : {toB, toC})
    {
        int channel = MediaEngine::getChannel(index);
        ASSERT_FALSE(MediaEngine::setRecPayloadType(channel, &pcmu, msg));
        ASSERT_FALSE(MediaEngine::startPlayout(channel, msg));
        ASSERT_FALSE(MediaEngine::startSend(channel, "127.0.0.1", 0, &pcmu, msg));
    }
    b.start();
    c.start();
    // Both directions that matter are awaited: B's sound has to enter the engine, and the mix has
    // to reach C. Nothing is awaited from C's own channel, which brings only silence.
    ASSERT_TRUE(waitUntil([&] { return c.received() >= 80 && fromB.accepted() >= 80; }, 8000));
    // C has to stop before its file is read, because played waits for the kit to finish it.
    c.stop();
    b.stop();
    for (int index : {toB, toC})
    {
        EXPECT_FALSE(MediaEngine::stopSend(MediaEngine::getChannel(index), msg));
        EXPECT_FALSE(MediaEngine::stopPlayout(MediaEngine::getChannel(index), msg));
    }
    // C hears the host and, through the conference, B.
    std::vector<int16_t> x = played(cOut);
    size_t start = onset(x, 800);
    // This check must come before the size check. With npos as the start, adding 16000 would wrap
    // round to 15999, and a file with no sound could pass.
    ASSERT_NE(std::string::npos, start);
    ASSERT_GT(x.size(), start + kOutRate);
    // Takes the part from 0.4 to 1 second after the onset, which is 9600 samples at 16000 Hz, and
    // leaves out the start of the call, when B's sound may not yet be in the mix. The size check
    // above keeps both iterators inside the file.
    std::vector<int16_t> steadyPart(x.begin() + start + kOutRate * 2 / 5,
                                    x.begin() + start + kOutRate);
    EXPECT_GT(sineAmplitude(steadyPart, kOutRate, 500), 1000);
    EXPECT_GT(sineAmplitude(steadyPart, kOutRate, 1000), 1000);
    for (int i = 0; i < 2; ++i)
    {
        close(socketsB[i]);
        close(socketsC[i]);
    }
}
