/*
 * Makes and measures test signals, and links voice kits over UDP on the loopback interface. The
 * measuring functions build on a least-squares fit of a sine at a known frequency, from which
 * amplitude and signal-to-noise ratio follow. A Line is the transport of one channel: the kit's
 * packets pass through its drop, delay and reorder steps to the peer's socket, where the peer's
 * receive thread hands them to its own kit. A Phone owns a kit and its lines. Its destructor stops
 * the receive threads before it terminates the kit they call into.
 */
#include "VoiceTestSupport.h"

#include "AudioAnalysis.h"
#include "TestSupport.h"

#include "voiceengine/Resampler.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sndfile.h>
#include <spandsp.h>

namespace voicetest
{

// Each frequency gets the full amplitude, so two at 3000 can add up to nearly 6000. The sum is
// clamped to 16 bits, since a wrap would add loud clicks.
std::vector<int16_t> tone(int rate, double seconds, std::vector<double> freqs, double amplitude)
{
    size_t n = static_cast<size_t>(rate * seconds);
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i)
    {
        double v = 0.0;
        for (double f : freqs)
        {
            v += amplitude * std::sin(2.0 * M_PI * f * static_cast<double>(i) / rate);
        }
        out[i] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
    }
    return out;
}

// Throws instead of returning a status, so that a test can't go on with a missing input file.
void writeWav(const std::string& path, int rate, const std::vector<int16_t>& samples)
{
    if (!testsupport::writeWave(path, rate, samples))
    {
        throw std::runtime_error("cannot write " + path);
    }
}

std::vector<int16_t> readWav(const std::string& path, int* rate)
{
    return testsupport::readWave(path, rate);
}

namespace
{
// Finds a and b so that a*sin + b*cos comes closest to the samples in the least-squares sense.
// Using both terms makes the result independent of the phase of the signal.
void fit(const std::vector<int16_t>& x, int rate, double freq, double& a, double& b)
{
    double sc = 0, ss = 0, cc = 0, sn = 0, cs = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        double w = 2.0 * M_PI * freq * static_cast<double>(i) / rate;
        double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        cc += c * c;
        cs += c * s;
        sn += x[i] * s;
        sc += x[i] * c;
    }
    // Solve the 2x2 normal equations.
    double det = ss * cc - cs * cs;
    // The sums don't determine a and b when there are no samples, or when the sine is zero
    // throughout, as at frequency 0. Zeros then avoid a division by almost nothing.
    if (std::fabs(det) < 1e-9)
    {
        a = b = 0;
        return;
    }
    a = (sn * cc - sc * cs) / det;
    b = (sc * ss - sn * cs) / det;
}
} // namespace

double amplitudeAt(const std::vector<int16_t>& x, int rate, double freq)
{
    if (x.empty())
    {
        return 0.0;
    }
    double a, b;
    fit(x, rate, freq, a, b);
    return std::sqrt(a * a + b * b);
}

// Subtracts the fitted sine and counts all that remains as noise, including offset, harmonics and
// other tones. The lower limit on the noise prevents a division by zero for a perfect match.
double snrDb(const std::vector<int16_t>& x, int rate, double freq)
{
    double a, b;
    fit(x, rate, freq, a, b);
    double signal = 0, noise = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        double w = 2.0 * M_PI * freq * static_cast<double>(i) / rate;
        double s = a * std::sin(w) + b * std::cos(w);
        signal += s * s;
        noise += (x[i] - s) * (x[i] - s);
    }
    return 10.0 * std::log10(signal / std::max(noise, 1e-9));
}

// Fits each 20 ms block by itself, 160 samples at 8000 Hz. A lost packet or a jump in phase then
// spoils a few blocks but hardly moves the median, while it would ruin one fit over the whole
// signal.
double medianBlockSnrDb(const std::vector<int16_t>& x, int rate, double freq)
{
    std::vector<double> snrs;
    size_t block = static_cast<size_t>(rate / 50);
    for (size_t off = 0; off + block <= x.size(); off += block)
    {
        snrs.push_back(snrDb(slice(x, off, block), rate, freq));
    }
    if (snrs.empty())
    {
        // Less than one block of audio gives a value low enough to fail a quality check.
        return -100.0;
    }
    std::sort(snrs.begin(), snrs.end());
    return snrs[snrs.size() / 2];
}

double rms(const std::vector<int16_t>& x)
{
    return testsupport::rms(x);
}

// Tries each step from lo to hi, so the answer is no finer than step. On a tie the lower frequency
// wins.
double dominantFrequency(const std::vector<int16_t>& x, int rate, double lo, double hi, double step)
{
    double best = lo, bestAmp = -1;
    for (double f = lo; f <= hi; f += step)
    {
        double a = amplitudeAt(x, rate, f);
        if (a > bestAmp)
        {
            bestAmp = a;
            best = f;
        }
    }
    return best;
}

// Asking past the end gives fewer samples or none, so callers needn't check the length of a
// recording first.
std::vector<int16_t> slice(const std::vector<int16_t>& x, size_t from, size_t count)
{
    if (from >= x.size())
    {
        return {};
    }
    count = std::min(count, x.size() - from);
    return std::vector<int16_t>(x.begin() + static_cast<long>(from),
                                x.begin() + static_cast<long>(from + count));
}

size_t onset(const std::vector<int16_t>& x, int threshold)
{
    return testsupport::onset(x, threshold);
}

std::string detectDtmf(const std::vector<int16_t>& x, int rate)
{
    std::vector<int16_t> narrow;
    brevanto::voice::Resampler resampler;
    // The spandsp detector expects 8000 Hz, so other rates are converted first.
    resampler.process(rate, 8000, x.data(), static_cast<int>(x.size()), narrow);
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    dtmf_rx(rx, narrow.data(), static_cast<int>(narrow.size()));
    char digits[64] = {};
    dtmf_rx_get(rx, digits, sizeof(digits) - 1);
    dtmf_rx_free(rx);
    return digits;
}

bool waitFor(const std::function<bool()>& pred, int ms)
{
    return testsupport::waitUntil(pred, ms);
}

namespace
{
int udpSocket(sockaddr_in& bound)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, so tests can run side by side; getsockname below
    // finds out which one it was.
    addr.sin_port = 0;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        throw std::runtime_error("cannot bind a UDP socket");
    }
    socklen_t len = sizeof(bound);
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    return fd;
}
} // namespace

// The thread starts last because its loop uses the channel and both sockets.
Line::Line(VEAPI* kit) : mKit(kit)
{
    mChannel = mKit->GIPSVE_CreateChannel();
    sockaddr_in a{}, b{};
    mRtp = udpSocket(a);
    mRtcp = udpSocket(b);
    mPeerRtp = a; // until connected: itself
    mPeerRtcp = b;
    mKit->GIPSVE_SetSendTransport(mChannel, this);
    mReceiver = std::thread([this] { receiveLoop(); });
}

// The threads have to end before the sockets close, or they could use a descriptor that is no
// longer theirs.
Line::~Line()
{
    stopReceiving();
    close(mRtp);
    close(mRtcp);
}

// The receiver notices the flag within its 50 ms poll, and the delayer is woken. Calling it again
// does nothing, because joined threads are skipped; Phone relies on that when it stops its lines
// before they are destroyed.
void Line::stopReceiving()
{
    mRunning = false;
    if (mReceiver.joinable())
    {
        mReceiver.join();
    }
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mDelayedChanged.notify_all();
    }
    if (mDelayer.joinable())
    {
        mDelayer.join();
    }
}

void Line::setJitter(int maxMs)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mJitterMs = maxMs;
    if (!mDelayer.joinable())
    {
        mDelayer = std::thread([this] { delayLoop(); });
    }
}

// Sends the packet with the earliest due time first, so random delays change the order of packets.
// After each wait the loop looks again, since a packet due sooner may have come in. Packets still
// waiting when the line stops are not sent.
void Line::delayLoop()
{
    std::unique_lock<std::mutex> lock(mMutex);
    while (mRunning)
    {
        if (mDelayed.empty())
        {
            mDelayedChanged.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        auto due = mDelayed.begin()->first;
        if (std::chrono::steady_clock::now() < due)
        {
            mDelayedChanged.wait_until(lock, due);
            continue;
        }
        std::vector<uint8_t> p = std::move(mDelayed.begin()->second);
        mDelayed.erase(mDelayed.begin());
        sendto(mRtp, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&mPeerRtp),
               sizeof(mPeerRtp));
    }
}

// Must be called before packets are meant to reach the other side, because until then each line
// sends to itself.
void Line::connect(Line& a, Line& b)
{
    socklen_t len = sizeof(sockaddr_in);
    getsockname(b.mRtp, reinterpret_cast<sockaddr*>(&a.mPeerRtp), &len);
    getsockname(b.mRtcp, reinterpret_cast<sockaddr*>(&a.mPeerRtcp), &len);
    getsockname(a.mRtp, reinterpret_cast<sockaddr*>(&b.mPeerRtp), &len);
    getsockname(a.mRtcp, reinterpret_cast<sockaddr*>(&b.mPeerRtcp), &len);
}

// The filter runs with mMutex held, so it must not call back into methods such as sentPackets,
// which take the same lock.
void Line::setDropFilter(std::function<bool(int index)> drop)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mDrop = std::move(drop);
}

void Line::setReorderEvery(int n)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mReorderEvery = n;
}

// The steps apply in a fixed order: record, drop, delay, reorder. A dropped packet still appears
// in mSent and uses up an index, and the kit is told it was sent, as with a real loss. Reordering
// has no effect while jitter is on.
int Line::SendPacket(int, const void* data, int length)
{
    std::vector<uint8_t> packet(static_cast<const uint8_t*>(data),
                                static_cast<const uint8_t*>(data) + length);
    std::vector<std::vector<uint8_t>> out;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mSent.push_back(packet);
        int index = mSendIndex++;
        if (mDrop && mDrop(index))
        {
            return length;
        }
        if (mJitterMs > 0)
        {
            // The added 1 makes the range inclusive: with mJitterMs at 20 the delay is 0 to 20 ms.
            auto due = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(mRandom() % static_cast<unsigned>(mJitterMs + 1));
            mDelayed.emplace(due, packet);
            mDelayedChanged.notify_all();
            return length;
        }
        // A held packet goes out right after its successor. With mReorderEvery at 5, packet 4
        // waits and the order becomes 3, 5, 4, 6.
        if (!mHeld.empty())
        {
            out.push_back(packet);
            out.push_back(mHeld);
            mHeld.clear();
        }
        else if (mReorderEvery > 0 && index % mReorderEvery == mReorderEvery - 1)
        {
            mHeld = packet;
        }
        else
        {
            out.push_back(packet);
        }
    }
    for (auto& p : out)
    {
        sendto(mRtp, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&mPeerRtp),
               sizeof(mPeerRtp));
    }
    return length;
}

// Reports bypass the drop, delay and reorder steps, so tests of loss disturb the audio packets
// alone.
int Line::SendRTCPPacket(int, const void* data, int length)
{
    return static_cast<int>(sendto(mRtcp, data, static_cast<size_t>(length), 0,
                                   reinterpret_cast<sockaddr*>(&mPeerRtcp), sizeof(mPeerRtcp)));
}

void Line::receiveLoop()
{
    while (mRunning)
    {
        pollfd fds[2] = {{mRtp, POLLIN, 0}, {mRtcp, POLLIN, 0}};
        // The timeout bounds how long stopReceiving waits for this thread. Timeouts and errors
        // both lead back to the check of mRunning.
        if (poll(fds, 2, 50) <= 0)
        {
            continue;
        }
        uint8_t buffer[2048];
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].revents & POLLIN)
            {
                ssize_t n = recv(fds[i].fd, buffer, sizeof(buffer), 0);
                if (n <= 0)
                {
                    continue;
                }
                if (i == 0)
                {
                    mKit->GIPSVE_ReceivedRTPPacket(mChannel, buffer, static_cast<int>(n));
                    // Counts arrivals whether or not the kit accepted the packet.
                    ++mReceived;
                }
                else
                {
                    mKit->GIPSVE_ReceivedRTCPPacket(mChannel, buffer, static_cast<int>(n));
                    ++mRtcpReceived;
                }
            }
        }
    }
}

// Overwrites out with each entry it looks at, so after false it holds some other codec and must
// not be used.
bool findKitCodec(VEAPI* kit, const char* name, int freq, GIPS_CodecInst* out)
{
    int n = kit->GIPSVE_GetNofCodecs();
    for (int i = 0; i < n; ++i)
    {
        kit->GIPSVE_GetCodec(i, out);
        if (strcasecmp(out->plname, name) == 0 && out->plfreq == freq)
        {
            return true;
        }
    }
    return false;
}

// A packetSize of 0 or less keeps the size from the kit's list. The codec is set before StartSend,
// which fails without one.
void Line::startCall(const char* name, int freq, int packetSize)
{
    GIPS_CodecInst c;
    if (!findKitCodec(mKit, name, freq, &c))
    {
        throw std::runtime_error("no such codec");
    }
    if (packetSize > 0)
    {
        c.pacsize = packetSize;
    }
    if (mKit->GIPSVE_SetSendCodec(mChannel, &c) != 0 || mKit->GIPSVE_StartPlayout(mChannel) != 0 ||
        mKit->GIPSVE_StartSend(mChannel) != 0)
    {
        throw std::runtime_error("cannot start the call");
    }
}

void Line::stopCall()
{
    mKit->GIPSVE_StopSend(mChannel);
    mKit->GIPSVE_StopPlayout(mChannel);
}

// Returns a copy made under the lock, because the kit may be adding packets at the same time.
std::vector<std::vector<uint8_t>> Line::sentPackets()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mSent;
}

Phone::Phone(const std::string& input, const std::string& output) : mKit(CreateGipsVoiceEngine())
{
    if (mKit->GIPSVE_Init(false, false, 0, 0, 0, 1) != 0 ||
        mKit->GIPSVE_SetSoundDevices(input.c_str(), output.c_str(), false) != 0)
    {
        throw std::runtime_error("kit set-up failed");
    }
    addLine();
}

// The order matters: the receive threads call into the kit, so they end before Terminate. The kit
// holds the lines as transports, so they are destroyed after it.
Phone::~Phone()
{
    for (auto& l : mLines)
    {
        l->stopReceiving();
    }
    mKit->GIPSVE_Terminate();
    mLines.clear();
}

Line& Phone::addLine()
{
    // The kit keeps the address of the line, so each one is allocated separately and stays in
    // place when mLines grows.
    mLines.push_back(std::make_unique<Line>(mKit.get()));
    return *mLines.back();
}

} // namespace voicetest
