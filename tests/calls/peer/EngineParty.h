// One party of an end-to-end call: one engine account as the engine runs it
// (listener registry, media engine on the voice engine with its sound
// devices, tone player, the connection pool behind NatHelper, the call
// registry, a SIP stack with its dialog manager and the SIP user agent), and
// the call operations that the facade will offer, done the way it will do
// them. The media engine and its sound devices are process-wide: one party
// per process.
#pragma once

#include "BrevantoAPI.h"
#include "BrevantoListeners.h"
#include "CallManager.h"
#include "MediaEngine.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brevanto
{
class AVEvents;
class EventListeners;
struct BrevantoAPIDataEncap;
} // namespace brevanto

namespace calltest
{

// Every event the account reports, as text, in arrival order:
// "ss:<state>:<call id>", "hs:<text>", "ce:<event>".
class PartyEvents : public brevanto::BrevantoSessionStateEventListener,
                    public brevanto::BrevantoClientEventListener,
                    public brevanto::BrevantoHelpfulStringListener
{
public:
    bool fireEventReceived(brevanto::BREV_SESSION_STATE state, const char* callId, const char*,
                           unsigned int) override;
    bool fireEventReceived(brevanto::BREV_CLIENT_EVENT_TYPE event, int) override;
    bool fireHelpfulString(const char* text, brevanto::BREV_HELPSTRING_INTENSITY, int,
                           const char*) override;

    void add(const std::string& e);
    std::vector<std::string> events();
    // Waits until an event that starts with prefix has arrived n times.
    bool waitFor(const std::string& prefix, int ms, int n = 1);
    int count(const std::string& prefix);

private:
    std::mutex mMutex;
    std::condition_variable mCond;
    std::vector<std::string> mEvents;
};

class PartyFacade : public brevanto::CBrevantoAPI
{
public:
    bool getNetworkQuality(long* quality, char*, bool, unsigned int) override
    {
        *quality = 40;
        return false;
    }
    void resetWebServiceXmppLink() override {}
};

struct PartyConfig
{
    std::string user = "alice";
    // Registrar and proxy on 127.0.0.1 (0: none; calls go direct).
    int proxyPort = 0;
    std::string domain = "127.0.0.1";
    std::string password;
    // STUN server on 127.0.0.1 for the connection pool's public addresses.
    int stunPort = 0;
    // The media relay's control port on 127.0.0.1 (0: none).
    int relayPort = 0;
    bool autoAnswer = false;
    // A WAVE file of silence for the ringing and ring-back tones.
    std::string toneFile;
};

class EngineParty
{
public:
    EngineParty();
    ~EngineParty();
    EngineParty(const EngineParty&) = delete;
    EngineParty& operator=(const EngineParty&) = delete;

    // Brings the account up and registers it when a proxy is configured
    // (waits for "Online"). True on failure with the text in err.
    bool start(const PartyConfig& config, std::string& err);
    int sipPort() const { return mSipPort; }
    std::string aor() const;

    // The facade's call placement: the record in its placed-call form,
    // the offer, the INVITE with the "CQBM" header, registration and focus,
    // sending, and the INVITE as sent kept in the record.
    bool placeCall(const std::string& target, std::string& callId, std::string& err);
    // The user agent's answer (foreground duplex); empty call id: its choice.
    bool answer(const std::string& callId, std::string& err);
    bool hangup(const std::string& callId, std::string& err);
    bool sendDtmf(const std::string& callId, int digit, int method, std::string& err);
    bool hold(const std::string& callId, bool on, std::string& err);
    bool mute(const std::string& callId, bool on, std::string& err);
    bool startRecording(const std::string& callId, const std::string& file, std::string& err);
    bool stopRecording(const std::string& callId, std::string& err);
    unsigned int numCalls();

    // Stops the media engine's devices, which completes the playout file.
    void stopMedia();

    PartyEvents events;

private:
    // A call that did not leave stops the ring-back it started.
    void stopRingBack();
    // Runs op on the record of callId checked out; true on failure.
    template <typename Op> bool withCall(const std::string& callId, std::string& err, Op op);

    PartyConfig mConfig;
    PartyFacade mFacade;
    std::unique_ptr<brevanto::EventListeners> mListeners;
    std::unique_ptr<brevanto::MediaEngine> mMedia;
    std::unique_ptr<brevanto::AVEvents> mTones;
    brevanto::BrevantoAPIDataEncap* mRecord = nullptr;
    int mSipPort = 0;
    bool mStarted = false;
};

} // namespace calltest
