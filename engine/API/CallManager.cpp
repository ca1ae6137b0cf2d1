#include "CallManager.h"

#include "resip/rutil/Log.h"

#include <atomic>
#include <cstdio>
#include <sstream>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

namespace
{
std::atomic<CallManager::Registry*> gRegistry{nullptr};

void noRegistry(char* err)
{
    if (err)
        snprintf(err, 256, "%s", "no call registry");
}
} // namespace

void CallManager::setRegistry(Registry* registry)
{
    gRegistry = registry;
}
CallManager::Registry* CallManager::getRegistry()
{
    return gRegistry;
}

CallManager::CallState* CallManager::newIncomingCallState(
    const std::string& user, const std::string& password, const std::string& relay,
    MediaEngine* engine, bool flag, const resip::SipMessage& invite, AVEvents* tones,
    EventListeners* listeners, bool outgoing, resip::DialogUsageManager* dum, int64_t quality,
    unsigned int uaId)
{
    Registry* r = gRegistry;
    return r ? r->newIncomingCallState(user, password, relay, engine, flag, invite, tones,
                                       listeners, outgoing, dum, quality, uaId)
             : nullptr;
}

CallManager::CallState* CallManager::newOutgoingCallState(
    const std::string& user, const std::string& password, const std::string& relay,
    MediaEngine* engine, bool flag, AVEvents* tones, EventListeners* listeners, bool outgoing,
    resip::DialogUsageManager* dum, int64_t quality, unsigned int uaId)
{
    Registry* r = gRegistry;
    return r ? r->newOutgoingCallState(user, password, relay, engine, flag, tones, listeners,
                                       outgoing, dum, quality, uaId)
             : nullptr;
}

void CallManager::discardCallState(CallState* call)
{
    Registry* r = gRegistry;
    if (r && call)
        r->discardCallState(call);
}

CallManager::CallState* CallManager::fetchCallState(const resip::SipMessage& msg,
                                                    bool alreadyLocked,
                                                    const resip::Data& heldCallId)
{
    Registry* r = gRegistry;
    return r ? r->fetchCallState(msg, alreadyLocked, heldCallId) : nullptr;
}

CallManager::CallState* CallManager::fetchCallState(const resip::Data& callId, bool alreadyLocked,
                                                    const resip::Data& heldCallId)
{
    Registry* r = gRegistry;
    return r ? r->fetchCallState(callId, alreadyLocked, heldCallId) : nullptr;
}

CallManager::CallState* CallManager::fetchCallStateByPeerAddr(CallState::CallType type,
                                                              const resip::NameAddr& peer,
                                                              bool alreadyLocked,
                                                              const resip::Data& heldCallId)
{
    Registry* r = gRegistry;
    return r ? r->fetchCallStateByPeerAddr(type, peer, alreadyLocked, heldCallId) : nullptr;
}

CallManager::CallState* CallManager::fetchCallInFocus(char* err, bool alreadyLocked,
                                                      const resip::Data& heldCallId)
{
    Registry* r = gRegistry;
    return r ? r->fetchCallInFocus(err, alreadyLocked, heldCallId) : nullptr;
}

bool CallManager::releaseCallState(CallState* call, char* err)
{
    if (!call)
        return false;
    Registry* r = gRegistry;
    if (!r)
    {
        noRegistry(err);
        return true;
    }
    return r->releaseCallState(call, err);
}

bool CallManager::newCall(CallState* call, char* err)
{
    Registry* r = gRegistry;
    if (!r)
    {
        noRegistry(err);
        return true;
    }
    return r->newCall(call, err);
}

bool CallManager::focus(CallState* call, char* err)
{
    Registry* r = gRegistry;
    if (!r)
    {
        noRegistry(err);
        return true;
    }
    return r->focus(call, err);
}

bool CallManager::focusMostRecent(CallState::SessionProtocol protocol, char* err)
{
    Registry* r = gRegistry;
    if (!r)
    {
        noRegistry(err);
        return true;
    }
    return r->focusMostRecent(protocol, err);
}

int CallManager::numCalls(CallState::SessionProtocol protocol)
{
    Registry* r = gRegistry;
    return r ? r->numCalls(protocol) : 0;
}

int CallManager::numCallsInFocus(CallState::SessionProtocol protocol)
{
    Registry* r = gRegistry;
    return r ? r->numCallsInFocus(protocol) : 0;
}

bool CallManager::exists(const resip::SipMessage& msg)
{
    Registry* r = gRegistry;
    return r ? r->exists(msg) : false;
}

bool CallManager::isFocused(const resip::SipMessage& msg)
{
    Registry* r = gRegistry;
    return r ? r->isFocused(msg) : false;
}

bool CallManager::deleteCallState(const resip::SipMessage& msg, char* err)
{
    Registry* r = gRegistry;
    if (!r)
    {
        noRegistry(err);
        return true;
    }
    return r->deleteCallState(msg, err);
}

resip::Data CallManager::extractCallId(const resip::SipMessage& msg)
{
    if (!msg.exists(resip::h_CallId))
    {
        ErrLog(<< "extractCallId(): call id header missing in sip message");
        return resip::Data();
    }
    return msg.header(resip::h_CallId).value();
}

resip::Data CallManager::makeDialogId(const resip::SipMessage& msg, bool* failed, char* err)
{
    if (failed)
        *failed = false;
    if (!msg.exists(resip::h_CallId) || !msg.exists(resip::h_From) || !msg.exists(resip::h_To))
    {
        if (failed)
            *failed = true;
        if (err)
            snprintf(err, 256, "%s", "missing call id, from or to header");
        return resip::Data();
    }
    std::ostringstream from, to;
    msg.header(resip::h_From).encode(from);
    msg.header(resip::h_To).encode(to);
    std::string a = from.str(), b = to.str();
    if (b < a)
        std::swap(a, b);
    std::string text = msg.header(resip::h_CallId).value().c_str();
    text += ":" + a + b;
    return resip::Data(text).md5();
}

} // namespace brevanto
