// One registration of an address of record. Refreshed before it expires;
// after a failure sent again after the Retry-After value or the profile's
// default registration retry time; after a time-out after what the handler's
// onRequestRetry answers.
#pragma once

#include <memory>

#include "resip/dum/DialogState.h"
#include "resip/dum/Handles.h"
#include "resip/stack/SipMessage.h"

namespace resip
{

class DialogUsageManager;

class ClientRegistration : public Handled
{
public:
    ~ClientRegistration() override;
    // Sends a REGISTER with expiry 0 for the own Contact; with stopRegistering
    // no refresh follows and the usage ends when it is answered (onRemoved).
    virtual void removeMyBindings(bool stopRegistering = true);
    // Ends the usage at once: no more refreshes, nothing is sent.
    virtual void stopRegistering();
    // Sends a refresh now.
    virtual void requestRefresh();
    // The bindings of the last 2xx (the own one among them).
    const NameAddrs myContacts() const;
    const NameAddrs allContacts() const;
    ClientRegistrationHandle getHandle() const;

private:
    friend class DialogUsageManager;
    ClientRegistration(DialogUsageManager& dum, const SipMessage& reg);
    void dispatch(const SipMessage& rsp);
    void sendRegister(uint32_t expires);
    void scheduleRefresh(uint32_t expires);
    void scheduleRetry(int seconds);
    void doRemove(bool stop);
    void end();

    enum State
    {
        Adding,
        Registered,
        Refreshing,
        Retrying,
        Removing,
        Ended
    };
    DialogUsageManager& mDum;
    State mState = Adding;
    std::unique_ptr<SipMessage> mLastRequest;
    DialogState mDialog;
    NameAddrs mMyContacts;
    NameAddrs mAllContacts;
    uint32_t mExpires;
    bool mStopAfterRemove = true;
    unsigned mTimerSeq = 0;
    Tuple mFlow; // the registrar's flow, kept alive
    bool mHaveFlow = false;
    AppDialogSetHandle mAppDialogSet;
};

} // namespace resip
