/*
 * Turns every listener callback into one line of text, so a test can compare what arrived, and in
 * what order, with plain strings. Each fire method formats its arguments and hands a kind name and
 * the line to record, which runs the hook, stores line and thread id under a mutex and wakes the
 * waiting readers. The log capture stores the engine's log lines under its own mutex in the same
 * way. The connectivity script lives in file-level variables because its functions are static, so
 * all tests in the process share it and must set it before use.
 */
#include "EventsTestSupport.h"

#include "TransportUtils.h"

#include <sstream>

using namespace brevanto;

namespace eventstest
{

namespace
{
// Streaming a null char pointer is undefined, so null gets a visible marker. An empty string stays
// empty and shows up as two spaces in a row, which keeps null and empty apart in expected lines.
std::string t(const char* text)
{
    return text ? text : "<null>";
}

// Guards gScript and gScriptPos, which a test thread may replace while another thread runs the
// check.
std::mutex gScriptMutex;
// Starts with one entry because check reads an element without testing for an empty script.
std::vector<int> gScript{BREVNET_NETWORK_CONNECTIVITY_DISCONNECTED};
size_t gScriptPos = 0;
// Atomic because calls() and countingTransportCheck() touch it without taking gScriptMutex.
std::atomic<int> gCalls{0};
} // namespace

// Runs pred on the calling thread with no lock held, so pred must do its own locking for whatever
// it reads. Use it for conditions that have no condition variable, such as a log line appearing.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    // The steady clock keeps the timeout right even if the system time is changed during the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred())
    {
        // Asks pred one last time at the deadline, so a condition that came true after the loop's
        // test still counts as success. With a timeout of 0, pred is therefore still asked, twice
        // if it fails at first.
        if (std::chrono::steady_clock::now() >= deadline)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// ---- LogCapture ----

LogCapture::LogCapture()
{
    // Installs this object as the process-wide external logger. A second capture created while
    // this one lives would take over its lines, so keep one at a time.
    resip::Log::initialize(resip::Log::OnlyExternal, resip::Log::Debug, "BREVAPI", nullptr, this);
}

LogCapture::~LogCapture()
{
    // Initialises the log again without an external logger, so that lines logged later don't call
    // into a destroyed object.
    resip::Log::initialize(resip::Log::File, 0, "BREVAPI");
}

// Runs on whichever thread logs, hence the lock. It keeps the bare message rather than the one
// with headers, which is what lets has() and count() compare whole texts without times or file
// names. Returning false tells resip not to write the line itself as well.
bool LogCapture::operator()(resip::Log::Level level, const resip::Subsystem&, const resip::Data&,
                            const char*, int, const resip::Data& message, const resip::Data&)
{
    std::lock_guard<std::mutex> g(mMutex);
    mLines.emplace_back(static_cast<int>(level), message.str());
    return false;
}

// Takes no lock here: count() locks mMutex, and locking a std::mutex twice on one thread is
// undefined.
bool LogCapture::has(const std::string& text, int level) const
{
    return count(text, level) > 0;
}

// Level and text must both match exactly; the same text at another level is not counted. Use
// contains() when part of the text varies.
int LogCapture::count(const std::string& text, int level) const
{
    std::lock_guard<std::mutex> g(mMutex);
    int n = 0;
    for (const auto& l : mLines)
        if (l.first == level && l.second == text)
            ++n;
    return n;
}

// Ignores the level and accepts a match anywhere in the line.
bool LogCapture::contains(const std::string& text) const
{
    std::lock_guard<std::mutex> g(mMutex);
    for (const auto& l : mLines)
        if (l.second.find(text) != std::string::npos)
            return true;
    return false;
}

// ---- ScriptedConnectivity ----

void ScriptedConnectivity::set(const std::vector<int>& script)
{
    // Script, position and count change under one lock, so a concurrent check() sees either the
    // old script or the new one from its start. The script must hold at least one value, since
    // check() reads element 0 first.
    std::lock_guard<std::mutex> g(gScriptMutex);
    gScript = script;
    gScriptPos = 0;
    gCalls = 0;
}

// The buffer is left untouched. With the script {1, 0}, successive calls return 1, 0, 0, 0 and so
// on.
int ScriptedConnectivity::check(char*)
{
    std::lock_guard<std::mutex> g(gScriptMutex);
    ++gCalls;
    int value = gScript[gScriptPos];
    // Moves on while a next element exists, so the position stops on the last one and never runs
    // past the end. A script of one value stays at position 0.
    if (gScriptPos + 1 < gScript.size())
        ++gScriptPos;
    return value;
}

int ScriptedConnectivity::calls()
{
    return gCalls;
}

int ScriptedConnectivity::countingTransportCheck(char* buffer)
{
    // Needs no script lock, because the answer comes from the real check and the counter is
    // atomic.
    ++gCalls;
    return TransportUtils::checkConnectivity(buffer);
}

// ---- RecordingListener ----

bool RecordingListener::record(const std::string& kind, const std::string& line)
{
    // The hook runs before the mutex is taken. A hook that blocks thus leaves events(), size() and
    // the waits usable, and one that throws leaves nothing recorded for that call.
    if (hook)
        hook(kind);
    std::lock_guard<std::mutex> g(mMutex);
    // Line and thread id are added under one lock, so index i in events() and index i in threads()
    // belong to the same call.
    mEvents.push_back(line);
    mThreads.push_back(std::this_thread::get_id());
    // Wakes all waiters, since each may be waiting for a different line or size.
    mCond.notify_all();
    return answer;
}

// Returns a copy, so the caller can walk it while other threads keep recording.
std::vector<std::string> RecordingListener::events() const
{
    std::lock_guard<std::mutex> g(mMutex);
    return mEvents;
}

std::vector<std::thread::id> RecordingListener::threads() const
{
    std::lock_guard<std::mutex> g(mMutex);
    return mThreads;
}

size_t RecordingListener::size() const
{
    std::lock_guard<std::mutex> g(mMutex);
    return mEvents.size();
}

// Counts everything since construction, so it returns at once if the lines arrived before the
// call. False means the timeout passed first.
bool RecordingListener::waitForSize(size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(mMutex);
    return mCond.wait_for(g, std::chrono::milliseconds(timeoutMs),
                          [&] { return mEvents.size() >= n; });
}

// Searches the whole history at each wake-up. An equal line from earlier satisfies it immediately,
// so waiting for a new event needs a text that hasn't been used before.
bool RecordingListener::waitFor(const std::string& line, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(mMutex);
    return mCond.wait_for(g, std::chrono::milliseconds(timeoutMs),
                          [&]
                          {
                              for (const auto& e : mEvents)
                                  if (e == line)
                                      return true;
                              return false;
                          });
}

// Works on the copy made by events() and so takes no lock itself. A line shorter than prefix
// compares unequal and is left out.
std::vector<std::string> RecordingListener::withPrefix(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const auto& e : events())
        if (e.compare(0, prefix.size(), prefix) == 0)
            out.push_back(e);
    return out;
}

// Enum values are written as numbers here and in the other fire methods, so expected lines depend
// on the numeric values of the enums.
bool RecordingListener::fireMucEvent(BREV_TEXT_MUC_EVENTS event, const char* room,
                                     BREV_TEXT_MUC_EVENTS affiliation, BREV_TEXT_MUC_EVENTS role,
                                     const char* from, const char* nickname, const char* reason,
                                     unsigned int userAgent, const char* timestamp)
{
    std::ostringstream os;
    os << "muc " << event << " " << t(room) << " " << affiliation << " " << role << " " << t(from)
       << " " << t(nickname) << " " << t(reason) << " ua" << userAgent << " " << t(timestamp);
    return record("muc", os.str());
}

bool RecordingListener::fireInstantMessage(BREV_IM_TYPE type, const char* from, const char* body,
                                           const char* room, const char* timestamp)
{
    std::ostringstream os;
    os << "im " << type << " " << t(from) << " " << t(body) << " " << t(room) << " "
       << t(timestamp);
    return record("im", os.str());
}

bool RecordingListener::fireChatState(const char* from, BREV_PRESENCE_CHAT_STATE state)
{
    std::ostringstream os;
    os << "chat " << t(from) << " " << state;
    return record("chat", os.str());
}

// The fireEventReceived overloads differ in parameters alone; a separate first word for each keeps
// their lines apart in the shared list.
bool RecordingListener::fireEventReceived(BrevantoMediaEvent event, BrevantoMediaType type,
                                          const char* text)
{
    std::ostringstream os;
    os << "media " << event << " " << type << " " << t(text);
    return record("media", os.str());
}

bool RecordingListener::fireEventReceived(BREV_SESSION_STATE state, const char* callId,
                                          const char* text, unsigned int userAgent)
{
    std::ostringstream os;
    os << "ss " << state << " " << t(callId) << " " << t(text) << " ua" << userAgent;
    return record("ss", os.str());
}

// User agent 0 and event 4 give "client 4 ua0", the form the gate tests compare with.
bool RecordingListener::fireEventReceived(BREV_CLIENT_EVENT_TYPE event, int userAgent)
{
    std::ostringstream os;
    os << "client " << event << " ua" << userAgent;
    return record("client", os.str());
}

bool RecordingListener::fireHelpfulString(const char* text, BREV_HELPSTRING_INTENSITY intensity,
                                          int userAgent, const char* detail)
{
    std::ostringstream os;
    os << "help " << t(text) << " " << intensity << " ua" << userAgent << " " << t(detail);
    return record("help", os.str());
}

bool RecordingListener::fireEventReceived(BREV_NETWORK_EVENT_TYPE event, const char* text)
{
    std::ostringstream os;
    os << "net " << event << " " << t(text);
    return record("net", os.str());
}

bool RecordingListener::fireEventReceived(BrevantoMediaType type)
{
    std::ostringstream os;
    os << "mediatype " << type;
    return record("mediatype", os.str());
}

bool RecordingListener::fireEventReceived(int statusCode, const char* text, int userAgent)
{
    std::ostringstream os;
    os << "status " << statusCode << " " << t(text) << " ua" << userAgent;
    return record("status", os.str());
}

bool RecordingListener::fireSpkrEventReceived(int level, int minimum, int maximum)
{
    std::ostringstream os;
    os << "spkr " << level << " " << minimum << " " << maximum;
    return record("spkr", os.str());
}

bool RecordingListener::fireMicEventReceived(int level, int minimum, int maximum)
{
    std::ostringstream os;
    os << "mic " << level << " " << minimum << " " << maximum;
    return record("mic", os.str());
}

// Formats the list during the call and keeps no pointer to it. Contacts are separated by commas,
// their fields by slashes and their groups by plus signs, so two groups end a contact as
// "friends+work". An empty list gives "[]", followed by the list's own error fields.
bool RecordingListener::fireRosterEvent(BREV_ROSTER_EVENT event,
                                        const BrevantoXML::ContactList& contacts,
                                        const char* errorType, const char* errorCode,
                                        unsigned int userAgent)
{
    std::ostringstream os;
    os << "roster " << event << " [";
    for (int32_t i = 0; i < contacts.count; ++i)
    {
        const BrevantoXML::Contact& c = *contacts.items[i];
        os << (i ? "," : "") << c.getId() << "/" << c.getSipUri() << "/" << c.getJabberId() << "/"
           << c.getNickName() << "/" << c.getSubscriptionState() << "/";
        for (int32_t g = 0; g < c.getGroups().count; ++g)
            os << (g ? "+" : "") << *c.getGroups().items[g];
    }
    os << "] " << t(errorType) << " " << t(errorCode) << " ua" << userAgent
       << " err=" << contacts.err << "/" << contacts.err_text << "/" << contacts.msg;
    return record("roster", os.str());
}

bool RecordingListener::fireRendezvousServiceListener(const char* timestamp,
                                                      BREV_RENDEZVOUS_EVENT event,
                                                      const char* domain, const char* serviceType,
                                                      const char* serviceName, int userAgent,
                                                      const char* user, const char* further)
{
    std::ostringstream os;
    os << "rdv " << t(timestamp) << " " << event << " " << t(domain) << " " << t(serviceType) << " "
       << t(serviceName) << " ua" << userAgent << " " << t(user) << " " << t(further);
    return record("rdv", os.str());
}

bool RecordingListener::fireBuddyListListener(const char* user, BREV_PRESENCE_STATE presence,
                                              int userAgent, const char* statusNote,
                                              const char* domain, const char* resource,
                                              ClientCapabilitiesAndFeatures* caps)
{
    std::ostringstream os;
    os << "presence " << t(user) << " " << presence << " ua" << userAgent << " " << t(statusNote)
       << " " << t(domain) << " " << t(resource);
    // The capabilities pointer may be null; the marker keeps that case apart from a structure with
    // empty fields.
    if (caps)
        os << " voice=" << caps->mVoiceCapable << " ver=" << caps->mClientVersion
           << " sha=" << caps->mAvatarSha1;
    else
        os << " caps=<null>";
    return record("presence", os.str());
}

bool RecordingListener::fireFileTransferStatusEvent(BREV_FILETRANSFER_STATUS status,
                                                    const char* path, const char* peer,
                                                    const char* description, const char* streamId,
                                                    unsigned int userAgent)
{
    std::ostringstream os;
    os << "ft " << status << " " << t(path) << " " << t(peer) << " " << t(description) << " "
       << t(streamId) << " ua" << userAgent;
    return record("ft", os.str());
}

bool RecordingListener::fireParticipantListener(const char* room, const char* participant,
                                                BREV_AUDIO_MUC_EVENT event,
                                                BREV_AUDIO_MUC_EVENT second, const char* text)
{
    std::ostringstream os;
    os << "conf " << t(room) << " " << t(participant) << " " << event << " " << second << " "
       << t(text);
    return record("conf", os.str());
}

bool RecordingListener::fireProxyAuthRequired(const char* first, const char* second,
                                              const char* third)
{
    std::ostringstream os;
    os << "proxy " << t(first) << " " << t(second) << " " << t(third);
    return record("proxy", os.str());
}

// ---- helpers ----

void fillContacts(BrevantoXML::ContactList& list, const std::vector<std::string>& ids)
{
    // Adds to whatever the list already holds. All contacts get the same two groups in the same
    // order, so roster lines differ by id alone.
    for (const auto& id : ids)
    {
        BrevantoXML::Contact::GroupList groups;
        groups.push_back(std::string("friends"));
        groups.push_back(std::string("work"));
        BrevantoXML::Contact c(nullptr, id, "sip:" + id, id + "@x", S10N_BOTH, "nick-" + id,
                               groups);
        list.push_back(c);
    }
}

// Once open, the latch stays open: there is no way to close it, and later waits return at once.
void Latch::open()
{
    std::lock_guard<std::mutex> g(mMutex);
    mOpen = true;
    mCond.notify_all();
}

bool Latch::isOpen() const
{
    std::lock_guard<std::mutex> g(mMutex);
    return mOpen;
}

// The timeout keeps a blocked listener from hanging the test run if open() is never called; false
// reports that case.
bool Latch::wait(int timeoutMs) const
{
    std::unique_lock<std::mutex> g(mMutex);
    return mCond.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return mOpen; });
}

} // namespace eventstest
