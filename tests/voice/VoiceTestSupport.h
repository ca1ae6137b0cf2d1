// Signals, their analysis and a loopback telephone for the kit's tests.
#pragma once

#include "voiceengine/GipsVoiceEngineLib.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

namespace voicetest
{

std::vector<int16_t> tone(int rate, double seconds, std::vector<double> freqs, double amplitude);
void writeWav(const std::string& path, int rate, const std::vector<int16_t>& samples);
std::vector<int16_t> readWav(const std::string& path, int* rate = nullptr);

// Amplitude of the sinusoid at freq in x (least-squares fit).
double amplitudeAt(const std::vector<int16_t>& x, int rate, double freq);
// Signal-to-residual ratio of the best sinusoid at freq, in dB.
double snrDb(const std::vector<int16_t>& x, int rate, double freq);
// The median over 20 ms blocks: one late tick of a loaded machine does not
// decide the result.
double medianBlockSnrDb(const std::vector<int16_t>& x, int rate, double freq);
double rms(const std::vector<int16_t>& x);
// The strongest frequency among candidates from lo to hi in steps.
double dominantFrequency(const std::vector<int16_t>& x, int rate, double lo, double hi,
                         double step);
std::vector<int16_t> slice(const std::vector<int16_t>& x, size_t from, size_t count);
// Index of the first sample whose magnitude exceeds threshold, or npos.
size_t onset(const std::vector<int16_t>& x, int threshold);
// The digits a DTMF receiver hears in x (8 kHz or 16 kHz input).
std::string detectDtmf(const std::vector<int16_t>& x, int rate);

// Polls pred every 10 ms for at most ms.
bool waitFor(const std::function<bool()>& pred, int ms);

// One channel of a kit, sending over its own pair of real loopback UDP
// sockets to its peer line and handing what arrives to the kit.
class Line : public GIPS_transport
{
public:
    explicit Line(VEAPI* kit);
    ~Line() override;
    int channel() const { return mChannel; }
    // Points each line at the other's sockets.
    static void connect(Line& a, Line& b);

    int SendPacket(int channel, const void* data, int length) override;
    int SendRTCPPacket(int channel, const void* data, int length) override;

    void startCall(const char* name, int freq, int packetSize = 0);
    void stopCall();
    // Stops handing received packets to the kit (before it terminates).
    void stopReceiving();

    // RTP packets sent so far, as they left the kit (after SRTP).
    std::vector<std::vector<uint8_t>> sentPackets();
    // Drops the packet when it returns true.
    void setDropFilter(std::function<bool(int index)> drop);
    // Swaps every n-th packet with the following one.
    void setReorderEvery(int n);
    // Delays each RTP packet by a random time of up to maxMs (which also
    // reorders them), as a congested network does.
    void setJitter(int maxMs);
    int received() const { return mReceived; }
    int rtcpReceived() const { return mRtcpReceived; }

private:
    void receiveLoop();

    VEAPI* mKit;
    int mChannel = -1;
    int mRtp = -1;
    int mRtcp = -1;
    sockaddr_in mPeerRtp{};
    sockaddr_in mPeerRtcp{};
    std::mutex mMutex;
    std::vector<std::vector<uint8_t>> mSent;
    std::function<bool(int)> mDrop;
    int mReorderEvery = 0;
    int mSendIndex = 0;
    std::vector<uint8_t> mHeld;
    std::atomic<bool> mRunning{true};
    std::atomic<int> mReceived{0};
    std::atomic<int> mRtcpReceived{0};
    std::thread mReceiver;
    int mJitterMs = 0;
    std::mt19937 mRandom{7};
    std::multimap<std::chrono::steady_clock::time_point, std::vector<uint8_t>> mDelayed;
    std::condition_variable mDelayedChanged;
    std::thread mDelayer;
    void delayLoop();
};

// A kit with its own devices ("null", "file:<wav>", ...) and its lines.
class Phone
{
public:
    Phone(const std::string& input, const std::string& output);
    ~Phone();
    VEAPI* kit() { return mKit.get(); }
    Line& line(size_t i = 0) { return *mLines.at(i); }
    Line& addLine();

private:
    std::unique_ptr<VEAPI> mKit;
    std::vector<std::unique_ptr<Line>> mLines;
};

// Codec by name and frequency from the kit's list.
bool findKitCodec(VEAPI* kit, const char* name, int freq, GIPS_CodecInst* out);

} // namespace voicetest
