// Shared pieces of the event registry tests: a listener of every kind that
// records what it receives, a log capture and a scripted connectivity check.
#pragma once

#include "EventListeners.h"
#include "resip/rutil/Log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace eventstest
{

// Waits until pred() holds, polling; false when the deadline passed first.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);

// Lines of the engine log, captured at debug level.
class LogCapture : public resip::Log::ExternalLogger
{
public:
    LogCapture();
    ~LogCapture() override;
    bool operator()(resip::Log::Level level, const resip::Subsystem& subsystem,
                    const resip::Data& appName, const char* file, int line,
                    const resip::Data& message, const resip::Data& messageWithHeaders) override;
    // Whether a line of that level equals text.
    bool has(const std::string& text, int level) const;
    // Whether any line contains text.
    bool contains(const std::string& text) const;
    int count(const std::string& text, int level) const;

private:
    mutable std::mutex mMutex;
    std::vector<std::pair<int, std::string>> mLines;
};

// Connectivity check answering a scripted sequence and then its last value
// again and again; counts its calls.
struct ScriptedConnectivity
{
    static void set(const std::vector<int>& script);
    static int check(char* buffer);
    static int calls();
    // Calls the transport's own check, counting.
    static int countingTransportCheck(char* buffer);
};

// Receives every kind of event and writes one line per call into events,
// texts as given ("<null>" for a null pointer).
class RecordingListener : public brevanto::BrevantoMucEventsListener,
                          public brevanto::BrevantoInstantMessageListener,
                          public brevanto::BrevantoMediaStateEventListener,
                          public brevanto::BrevantoSessionStateEventListener,
                          public brevanto::BrevantoClientEventListener,
                          public brevanto::BrevantoHelpfulStringListener,
                          public brevanto::BrevantoNetworkEventsListener,
                          public brevanto::BrevantoSessionMediaTypeListener,
                          public brevanto::BrevantoSessionStatusCodeListener,
                          public brevanto::BrevantoAudioDeviceIntensityListener,
                          public brevanto::BrevantoRosterEventsListener,
                          public brevanto::BrevantoRendezvousListener,
                          public brevanto::BrevantoBuddyListListener,
                          public brevanto::BrevantoFileTransferStatusListener,
                          public brevanto::BrevantoConferenceListener,
                          public brevanto::BrevantoW3ProxyAuthListener
{
public:
    // Called with the kind name before each operation records; may block or
    // throw. Set it before events can arrive.
    std::function<void(const std::string& kind)> hook;
    // What every operation answers.
    std::atomic<bool> answer{false};

    std::vector<std::string> events() const;
    std::vector<std::thread::id> threads() const;
    size_t size() const;
    // Waits until at least n lines were recorded.
    bool waitForSize(size_t n, int timeoutMs = 10000) const;
    // Waits until a line equal to line was recorded.
    bool waitFor(const std::string& line, int timeoutMs = 10000) const;
    // The recorded lines that begin with prefix.
    std::vector<std::string> withPrefix(const std::string& prefix) const;

    bool fireMucEvent(brevanto::BREV_TEXT_MUC_EVENTS event, const char* room,
                      brevanto::BREV_TEXT_MUC_EVENTS affiliation,
                      brevanto::BREV_TEXT_MUC_EVENTS role, const char* from, const char* nickname,
                      const char* reason, unsigned int userAgent, const char* timestamp) override;
    bool fireInstantMessage(brevanto::BREV_IM_TYPE type, const char* from, const char* body,
                            const char* room, const char* timestamp) override;
    bool fireChatState(const char* from, brevanto::BREV_PRESENCE_CHAT_STATE state) override;
    bool fireEventReceived(brevanto::BrevantoMediaEvent event, brevanto::BrevantoMediaType type,
                           const char* text) override;
    bool fireEventReceived(brevanto::BREV_SESSION_STATE state, const char* callId, const char* text,
                           unsigned int userAgent) override;
    bool fireEventReceived(brevanto::BREV_CLIENT_EVENT_TYPE event, int userAgent) override;
    bool fireHelpfulString(const char* text, brevanto::BREV_HELPSTRING_INTENSITY intensity,
                           int userAgent, const char* detail) override;
    bool fireEventReceived(brevanto::BREV_NETWORK_EVENT_TYPE event, const char* text) override;
    bool fireEventReceived(brevanto::BrevantoMediaType type) override;
    bool fireEventReceived(int statusCode, const char* text, int userAgent) override;
    bool fireSpkrEventReceived(int level, int minimum, int maximum) override;
    bool fireMicEventReceived(int level, int minimum, int maximum) override;
    bool fireRosterEvent(brevanto::BREV_ROSTER_EVENT event,
                         const brevanto::BrevantoXML::ContactList& contacts, const char* errorType,
                         const char* errorCode, unsigned int userAgent) override;
    bool fireRendezvousServiceListener(const char* timestamp, brevanto::BREV_RENDEZVOUS_EVENT event,
                                       const char* domain, const char* serviceType,
                                       const char* serviceName, int userAgent, const char* user,
                                       const char* further) override;
    bool fireBuddyListListener(const char* user, brevanto::BREV_PRESENCE_STATE presence,
                               int userAgent, const char* statusNote, const char* domain,
                               const char* resource, ClientCapabilitiesAndFeatures* caps) override;
    bool fireFileTransferStatusEvent(brevanto::BREV_FILETRANSFER_STATUS status, const char* path,
                                     const char* peer, const char* description,
                                     const char* streamId, unsigned int userAgent) override;
    bool fireParticipantListener(const char* room, const char* participant,
                                 brevanto::BREV_AUDIO_MUC_EVENT event,
                                 brevanto::BREV_AUDIO_MUC_EVENT second, const char* text) override;
    bool fireProxyAuthRequired(const char* first, const char* second, const char* third) override;

private:
    bool record(const std::string& kind, const std::string& line);

    mutable std::mutex mMutex;
    mutable std::condition_variable mCond;
    std::vector<std::string> mEvents;
    std::vector<std::thread::id> mThreads;
};

// A contact list of the given ids (SIP URI "sip:<id>", XMPP id "<id>@x").
void fillContacts(brevanto::BrevantoXML::ContactList& list, const std::vector<std::string>& ids);

// Gate that a blocked listener waits on.
class Latch
{
public:
    void open();
    bool isOpen() const;
    bool wait(int timeoutMs = 10000) const;

private:
    mutable std::mutex mMutex;
    mutable std::condition_variable mCond;
    bool mOpen = false;
};

} // namespace eventstest
