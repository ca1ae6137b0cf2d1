/*
 * Builds the sound files a far party plays, starts that party as a child process and drives it
 * over a loopback TCP connection, then measures tones in what it recorded. The Peer constructor
 * writes the files, opens the listening socket, launches the program and sends "start"; from then
 * on each request goes through cmd, which writes one line and reads one line back. Replies carry
 * no identifier, so a command and its reply must stay paired. The playout file is measured by
 * path, separately from the connection, and is complete once quit has run.
 */
#include "EndToEndSupport.h"

#include "AudioAnalysis.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace calltest
{

std::string writeTone(const testsupport::TempDir& dir, const std::string& name, double freq,
                      double seconds)
{
    const int rate = 8000;
    std::vector<int16_t> x(static_cast<size_t>(rate * seconds));
    // The amplitude of 6000 stays well inside the 16-bit range; a freq of 0 gives zeros, so
    // silence is a real file with samples in it.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<int16_t>(freq > 0 ? 6000 * std::sin(2 * M_PI * freq * i / rate) : 0);
    std::string path = dir.file(name);
    testsupport::writeWave(path, rate, x);
    return path;
}

// The median amplitude of freq over 100 ms blocks, after the first 300 ms.
double toneLevel(const std::string& path, double freq)
{
    int rate = 0;
    std::vector<int16_t> x = testsupport::readWave(path, &rate);
    if (x.empty() || rate <= 0)
        return -1;
    // At 8000 Hz a block is 800 samples and the first one starts at sample 2400; a shorter tail is
    // not measured.
    const size_t block = static_cast<size_t>(rate / 10);
    std::vector<double> levels;
    for (size_t at = static_cast<size_t>(rate * 3 / 10); at + block <= x.size(); at += block)
        levels.push_back(testsupport::sineAmplitude(
            std::vector<int16_t>(x.begin() + at, x.begin() + at + block), rate, freq));
    if (levels.empty())
        return -1;
    std::sort(levels.begin(), levels.end());
    // Taking the middle of the sorted levels keeps a few blocks with gaps or clicks from moving
    // the result, as they would move a mean.
    return levels[levels.size() / 2];
}

bool hears(const std::string& path, double freq)
{
    // The -1 of a file without sound also falls below the threshold, so it counts as not heard.
    return toneLevel(path, freq) > 500;
}

double peakLevel(const std::string& path, double freq)
{
    int rate = 0;
    std::vector<int16_t> x = testsupport::readWave(path, &rate);
    double best = 0;
    // A block of 0 stands for an unreadable rate and keeps the loop from running; the result is
    // then 0, not the -1 of toneLevel.
    const size_t block = rate > 0 ? static_cast<size_t>(rate / 10) : 0;
    for (size_t at = 0; block && at + block <= x.size(); at += block)
        best = std::max(
            best, testsupport::sineAmplitude(
                      std::vector<int16_t>(x.begin() + at, x.begin() + at + block), rate, freq));
    return best;
}

namespace
{
// The far-party program, built next to this test program.
std::string peerProgram()
{
    char self[4096] = {0};
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/peer/call_peer";
}

bool writeAll(int fd, const std::string& s)
{
    size_t at = 0;
    while (at < s.size())
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the test program. send may take only part of the data, hence the loop.
        ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

bool readLine(int fd, std::string& line, int timeoutMs)
{
    line.clear();
    for (;;)
    {
        // The timeout applies to each byte, not to the whole line.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char c;
        // Reading one byte at a time leaves whatever follows the newline in the socket for the
        // next call, so no buffer has to be kept.
        if (recv(fd, &c, 1, 0) <= 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}
} // namespace

Relay::Relay()
{
    // With -u Python does not buffer its output, so the port line arrives while the relay keeps
    // running.
    mProc.reset(new testsupport::ChildProcess(
        {"/usr/bin/python3", "-u", testsupport::sourceDir() + "/testbed/media_relay.py"}));
    const std::string marker = "media relay control port ";
    // If the marker does not appear in time, mPort stays 0, which callers can test for.
    if (mProc->waitForOutput(marker, 15000))
    {
        const std::string out = mProc->output();
        mPort = atoi(out.c_str() + out.find(marker) + marker.size());
    }
}

Peer::Peer(const testsupport::TempDir& dir, const PeerOptions& options) : mOptions(options)
{
    int port = 0;
    // The socket listens before the program is launched with its port, so the program's connection
    // cannot come too early.
    mListen = testsupport::bindLoopback(SOCK_STREAM, &port);
    listen(mListen, 1);
    std::string tone = writeTone(dir, options.user + "-mic.wav", options.toneHz, 60);
    std::string silence = writeTone(dir, options.user + "-silence.wav", 0, 1);
    mPlayout = dir.file(options.user + "-heard.wav");
    mProc.reset(new testsupport::ChildProcess(
        {peerProgram(), std::to_string(port)},
        {"BRAPI_AUDIO_INPUT=file:" + tone, "BRAPI_AUDIO_OUTPUT=file:" + mPlayout}));
    pollfd p{mListen, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0)
    {
        mStartError = "the peer did not connect: " + mProc->output();
        return;
    }
    mConn = accept(mListen, nullptr, nullptr);
    std::string text;
    std::string start = "start " + options.user + " " +
                        (options.password.empty() ? "-" : options.password) + " " + options.domain +
                        " " + std::to_string(options.proxyPort) + " " +
                        std::to_string(options.stunPort) + " " + std::to_string(options.relayPort) +
                        " " + (options.autoAnswer ? "1" : "0") + " " + silence;
    if (!cmd(start, &text, 30000))
    {
        mStartError = "start: " + text + "\n" + mProc->output();
        return;
    }
    // The text of a successful "start" is the party's SIP port; mOk is set only after this, so
    // each early return leaves it false.
    mSipPort = atoi(text.c_str());
    mOk = true;
}

Peer::~Peer()
{
    if (mConn >= 0)
        close(mConn);
    if (mListen >= 0)
        close(mListen);
}

std::string Peer::uri() const
{
    return "sip:" + mOptions.user + "@" + mOptions.domain;
}

bool Peer::cmd(const std::string& line, std::string* text, int timeoutMs)
{
    std::string reply;
    if (mConn < 0 || !writeAll(mConn, line + "\n") || !readLine(mConn, reply, timeoutMs))
    {
        if (text)
            *text = "no answer to: " + line;
        return false;
    }
    // "ok 5070" gives true and the text "5070"; any other reply gives false and loses its first
    // four characters. The min keeps substr from throwing on a shorter reply.
    bool ok = reply.compare(0, 3, "ok ") == 0;
    if (text)
        *text = reply.substr(std::min<size_t>(reply.size(), ok ? 3 : 4));
    return ok;
}

bool Peer::waitFor(const std::string& prefix, int ms, int n)
{
    // The socket waits 10 s longer than the program does, so the program's own timeout is reported
    // as a reply to this command and is not left to be read by the next one.
    return cmd("wait " + prefix + " " + std::to_string(ms) + " " + std::to_string(n), nullptr,
               ms + 10000);
}

std::string Peer::events()
{
    std::string text;
    cmd("events", &text);
    return text;
}

void Peer::quit()
{
    cmd("quit", nullptr, 10000);
    if (mProc)
        mProc->wait(10000);
}

std::string Peer::output() const
{
    return mProc ? mProc->output() : std::string();
}

} // namespace calltest
