// Placeholders for the call record's progress, answering, hold, mute,
// termination, remote-SDP, media-stream and location operations until their
// implementation is in. Each answers failure with "not available".
#include "CallManager.h"

#include "resip/rutil/Log.h"

#include <cstdio>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::APP

namespace brevanto
{

namespace
{
bool notAvailable(const char* op, char* err)
{
    if (err)
        snprintf(err, 256, "%s", "not available");
    ErrLog(<< op << "(): not available");
    return true;
}
} // namespace

typedef CallManager::CallState CS;

bool CS::setInProgress(const resip::InviteSessionHandle&, const resip::SipMessage&, bool,
                       char* err)
{
    return notAvailable("setInProgress", err);
}

bool CS::setConnected(const resip::InviteSessionHandle&, const resip::SipMessage&, char* err)
{
    return notAvailable("setConnected", err);
}

bool CS::answer(char* err)
{
    return notAvailable("answer", err);
}

bool CS::answerInbound(char* err)
{
    return notAvailable("answerInbound", err);
}

bool CS::answerOutbound(char* err)
{
    return notAvailable("answerOutbound", err);
}

bool CS::answerModified(char* err)
{
    return notAvailable("answerModified", err);
}

bool CS::muteCall(bool, char* err)
{
    return notAvailable("muteCall", err);
}

bool CS::setCallOnHold(bool, char* err, const char*, bool)
{
    return notAvailable("setCallOnHold", err);
}

bool CS::terminate(char* err)
{
    return notAvailable("terminate", err);
}

bool CS::setRemoteSdp(const resip::SdpContents&, char* err)
{
    return notAvailable("setRemoteSdp", err);
}

bool CS::setReinviteSdp(const resip::SdpContents&, char* err)
{
    return notAvailable("setReinviteSdp", err);
}

bool CS::getLbsValue(const char*, char*, unsigned int, char* errText)
{
    return notAvailable("getLbsValue", errText);
}

// Nothing creates a media stream before the stream's own code is in.
void CS::freeMediaStream()
{
    mMediaStream = nullptr;
}

bool CallManager::hangupFocused(resip::DialogUsageManager*, CBrevantoAPI*, unsigned int,
                                char* err, const char*)
{
    return notAvailable("hangupFocused", err);
}

} // namespace brevanto
