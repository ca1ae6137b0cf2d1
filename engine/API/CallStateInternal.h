// Small helpers shared by the call record's operation units.
#pragma once

#include "CallManager.h"
#include "ErrorText.h"
#include "EventListeners.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace brevanto
{
namespace callstate
{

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
