// The implicit subscription of a REFER received in an INVITE session. accept
// answers the REFER and sends the first NOTIFY ("SIP/2.0 100 Trying"); the
// progress of a session made with makeInviteSessionFromRefer is reported by
// NOTIFYs with a message/sipfrag body, the final one ending the subscription.
#pragma once

#include <atomic>
#include <memory>

#include "resip/dum/Handles.h"
#include "resip/stack/SipMessage.h"

namespace resip
{

class DialogUsageManager;
class InviteSession;

class ServerSubscription : public Handled
{
public:
    ~ServerSubscription() override;
    virtual void accept(int statusCode = 200);
    virtual void reject(int statusCode);
    // Sends a NOTIFY with the sipfrag of the status line; a final status (200
    // and above) ends the subscription.
    virtual void sendNotify(int statusCode, const Data& reason);
    virtual void end();
    const Data& getEventType() const { return mEventType; }
    const SipMessage& getLastRequest() const { return *mRefer; }
    bool isTerminated() const { return mTerminated; }
    ServerSubscriptionHandle getHandle() const;

private:
    friend class DialogUsageManager;
    friend class InviteSession;
    friend class ClientInviteSession;
    ServerSubscription(DialogUsageManager& dum, InviteSession& session, const SipMessage& refer);
    void doAccept(int statusCode);
    void doReject(int statusCode);
    void doNotify(int statusCode, const Data& reason);
    void finish();

    DialogUsageManager& mDum;
    std::shared_ptr<InviteSession> mSession; // its dialog carries the NOTIFYs
    std::unique_ptr<SipMessage> mRefer;
    Data mEventType = "refer";
    bool mAccepted = false;
    std::atomic<bool> mTerminated{false};
    int mExpires = 60;
};

// The subscription an own accepted REFER creates; its NOTIFYs are answered
// with 200 by the session.
class ClientSubscription : public Handled
{
public:
    ~ClientSubscription() override;
    ClientSubscriptionHandle getHandle() const;
    const Data& getEventType() const { return mEventType; }
    // The status code of the last sipfrag NOTIFY received (0 before any).
    int getLastNotifiedStatus() const { return mLastStatus; }
    bool isTerminated() const { return mTerminated; }

private:
    friend class DialogUsageManager;
    friend class InviteSession;
    explicit ClientSubscription(DialogUsageManager& dum) : mDum(dum) {}
    DialogUsageManager& mDum;
    Data mEventType = "refer";
    std::atomic<int> mLastStatus{0};
    std::atomic<bool> mTerminated{false};
};

} // namespace resip
