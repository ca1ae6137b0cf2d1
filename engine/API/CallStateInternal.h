// Small helpers shared by the call record's operation units.
#pragma once

#include "CallManager.h"
#include "EventListeners.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace brevanto
{
namespace callstate
{

const unsigned int kErrSize = 256;

inline void clearErr(char* err)
{
    if (err)
        memset(err, 0, kErrSize);
}

inline void setErr(char* err, const char* text)
{
    if (err)
        snprintf(err, kErrSize, "%s", text);
}

// Queues a session-state event carrying the Call-ID and the dialog id of msg
// (empty texts without a message).
inline void fireCallEvent(EventListeners* listeners, unsigned int ua, BREV_SESSION_STATE state,
                          const resip::SipMessage* msg)
{
    if (!listeners)
        return;
    std::string callId;
    std::string dialogId;
    if (msg)
    {
        callId = CallManager::extractCallId(*msg).c_str();
        bool failed = false;
        char err[kErrSize] = {0};
        dialogId = CallManager::makeDialogId(*msg, &failed, err).c_str();
    }
    listeners->fireEventReceived(state, callId.c_str(), dialogId.c_str(), ua, true);
}

} // namespace callstate
} // namespace brevanto
