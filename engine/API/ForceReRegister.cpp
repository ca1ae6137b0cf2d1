// The tunnel transport's reconnect callback.
#include "BrevantoAPIDataEncap.h"
#include "MyRegistrationHandler.h"

#include "resip/rutil/Log.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

void force_re_register(void* data)
{
    BrevantoAPIDataEncap* record = static_cast<BrevantoAPIDataEncap*>(data);
    // Each pointer used below is checked here, and isRegistered() must hold because the code goes
    // on to replace an existing registration.
    if (!record || !record->mRegistrationHandler || !record->mDum || !record->mAor ||
        !record->mRegistrationHandler->isRegistered())
        return;
    resip::ClientRegistrationHandle h = record->mRegistrationHandler->getRegistrationHandle();
    // The handle doesn't keep its registration alive; if that is already gone, the stop is skipped
    // and the new request is still sent.
    if (std::shared_ptr<resip::ClientRegistration> reg = h.lock())
        reg->stopRegistering();
    resip::SharedPtr<resip::SipMessage> msg = record->mDum->makeRegistration(*record->mAor);
    DebugLog(<< "force_re_register: " << msg->brief());
    DebugLog(<< "send re-register request " << msg->brief());
    record->mDum->send(msg);
}

} // namespace brevanto
