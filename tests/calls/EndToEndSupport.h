// The end-to-end call tests' side of a far party: the program peer/call_peer
// runs one engine account in a process of its own, with its own file sound
// devices (it plays a tone file and writes what it hears into a playout
// file), and takes its commands over a loopback TCP connection. Also the
// tone files and the analysis of what a party recorded.
#pragma once

#include "../net/NetTestUtil.h"
#include "TestSupport.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace calltest
{

// A WAVE file of a tone at freq (0: silence), 8 kHz mono.
std::string writeTone(const testsupport::TempDir& dir, const std::string& name, double freq,
                      double seconds);
// The amplitude of freq in the steady part of a recorded or played file
// (-1 when the file holds no sound at all).
double toneLevel(const std::string& path, double freq);
// Clearly there: freq dominates the steady part.
bool hears(const std::string& path, double freq);
// The loudest 100 ms of freq in a played-out file: the call is only a part
// of the file, which runs as long as the sound devices were open.
double peakLevel(const std::string& path, double freq);

// The event line of a BREV_SESSION_STATE value for a call, as waitFor takes it.
inline std::string ss(int state, const std::string& callId)
{
    return "ss:" + std::to_string(state) + ":" + callId;
}

inline void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The testbed's media relay on 127.0.0.1: two parties on one host offer the
// same public address, so the answering side's media go through the relay.
class Relay
{
public:
    Relay();
    int port() const { return mPort; }
    std::string output() const { return mProc ? mProc->output() : std::string(); }

private:
    std::unique_ptr<testsupport::ChildProcess> mProc;
    int mPort = 0;
};

struct PeerOptions
{
    std::string user;
    std::string password;
    std::string domain = "127.0.0.1";
    int proxyPort = 0;
    int stunPort = 0;
    int relayPort = 0;
    bool autoAnswer = false;
    double toneHz = 440;
};

class Peer
{
public:
    // Starts the program with its tone as microphone and the playout file
    // playout(), and brings the account up ("start").
    Peer(const testsupport::TempDir& dir, const PeerOptions& options);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool ok() const { return mOk; }
    const std::string& startError() const { return mStartError; }
    int sipPort() const { return mSipPort; }
    std::string uri() const;
    std::string playout() const { return mPlayout; }

    // One command; true when it succeeded, its text in *text.
    bool cmd(const std::string& line, std::string* text = nullptr, int timeoutMs = 20000);
    // "wait <prefix> <ms> <n>".
    bool waitFor(const std::string& prefix, int ms = 10000, int n = 1);
    std::string events();
    // Stops the program's media (which completes the playout file) and the
    // program.
    void quit();
    std::string output() const;

private:
    PeerOptions mOptions;
    std::string mPlayout;
    int mListen = -1;
    int mConn = -1;
    bool mOk = false;
    std::string mStartError;
    int mSipPort = 0;
    std::unique_ptr<testsupport::ChildProcess> mProc;
};

} // namespace calltest
