/*
 * Keeps one registration going by resending a single stored REGISTER, renewed by sendRegister each
 * time. dispatch takes the answers and either sends again at once, sets a timer or ends the usage.
 * Public calls go through runOrPost before they touch the state. Timers are not cancelled: each
 * remembers the mTimerSeq of its start and does nothing if that or the state has changed. end() is
 * the single way out and works once.
 */
#include "resip/dum/ClientRegistration.h"

#include "resip/dum/BaseCreator.h"
#include "resip/dum/DialogUsageManager.h"
#include "resip/rutil/Log.h"
#include "resip/stack/Helper.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::DUM

namespace resip
{

namespace
{
bool sameBinding(const Uri& a, const Uri& b)
{
    int pa = a.port() ? a.port() : 5060;
    int pb = b.port() ? b.port() : 5060;
    return a.user() == b.user() && a.host().caseInsensitiveEquals(b.host()) && pa == pb;
}
} // namespace

// Sends nothing: reg is taken as the REGISTER already numbered, so its answer passes the CSeq test
// in dispatch and the next send uses that number plus one.
ClientRegistration::ClientRegistration(DialogUsageManager& dum, const SipMessage& reg)
    : mDum(dum), mLastRequest(new SipMessage(reg))
{
    mDialog.callId = reg.header(h_CallId).value();
    mDialog.localTag = reg.header(h_From).param(p_tag);
    mDialog.localCSeq = reg.header(h_CSeq).sequence();
    mExpires = reg.exists(h_Expires) ? reg.header(h_Expires).value()
                                     : dum.profile().getDefaultRegistrationTime();
}

ClientRegistration::~ClientRegistration() = default;

ClientRegistrationHandle ClientRegistration::getHandle() const
{
    return ClientRegistrationHandle(mDum.mRegistry, getId());
}

const NameAddrs ClientRegistration::myContacts() const
{
    return mMyContacts;
}
const NameAddrs ClientRegistration::allContacts() const
{
    return mAllContacts;
}

void ClientRegistration::removeMyBindings(bool stop)
{
    // The lambda holds this pointer, so the object stays alive should it run later.
    auto self = std::static_pointer_cast<ClientRegistration>(shared_from_this());
    mDum.runOrPost([self, stop]() { self->doRemove(stop); });
}

void ClientRegistration::stopRegistering()
{
    auto self = std::static_pointer_cast<ClientRegistration>(shared_from_this());
    mDum.runOrPost([self]() { self->end(); });
}

void ClientRegistration::requestRefresh()
{
    auto self = std::static_pointer_cast<ClientRegistration>(shared_from_this());
    mDum.runOrPost(
        [self]()
        {
            // In other states the call is dropped: a REGISTER is already under way or the usage
            // has ended. Leaving Registered or Retrying also disarms the waiting timer.
            if (self->mState == Registered || self->mState == Retrying)
            {
                self->mState = Refreshing;
                self->sendRegister(self->mExpires);
            }
        });
}

void ClientRegistration::doRemove(bool stop)
{
    if (mState == Ended)
        return;
    mStopAfterRemove = stop;
    mState = Removing;
    ++mTimerSeq; // no refresh or retry any more
    sendRegister(0);
}

void ClientRegistration::sendRegister(uint32_t expires)
{
    SipMessage& req = *mLastRequest;
    // The new number makes dispatch drop late answers to earlier sends, and the new branch below
    // makes this a transaction of its own.
    req.header(h_CSeq).sequence() = ++mDialog.localCSeq;
    req.header(h_Vias).clear();
    Via via;
    via.param(p_branch) = Helper::computeUniqueBranch();
    req.header(h_Vias).push_back(via);
    req.header(h_Expires).value() = expires;
    // the overrides may have changed since (the registrar's view of the Contact)
    NameAddr contact = BaseCreator::makeContact(mDum.profile(), req.header(h_From), REGISTER);
    req.header(h_Contacts).clear();
    req.header(h_Contacts).push_back(contact);
    mDum.fillContact(req); // kept as sent: the 2xx is matched against it
    // Comes after the request is rebuilt and before it is sent, so refreshes carry credentials
    // without waiting for a new challenge.
    if (mDum.mClientAuthManager)
        mDum.mClientAuthManager->addAuthentication(req);
    mDum.sendToStack(req);
}

void ClientRegistration::scheduleRefresh(uint32_t expires)
{
    unsigned seq = ++mTimerSeq;
    // well before expiry: at nine tenths of the granted time
    unsigned long ms = static_cast<unsigned long>(expires) * 900;
    // A grant of 3600 s refreshes after 3240 s. The floor keeps a very short or zero time from
    // causing a tight loop of requests.
    if (ms < 500)
        ms = 500;
    auto self = shared_from_this();
    mDum.addTimer(ms, self,
                  [this, seq]()
                  {
                      // A removal, an end or a newer timer has raised mTimerSeq, or requestRefresh
                      // has changed the state; this timer is then out of date.
                      if (seq != mTimerSeq || mState != Registered)
                          return;
                      mState = Refreshing;
                      sendRegister(mExpires);
                  });
}

// Zero seconds is allowed and means a retry as soon as the timer runs.
void ClientRegistration::scheduleRetry(int seconds)
{
    unsigned seq = ++mTimerSeq;
    mState = Retrying;
    auto self = shared_from_this();
    mDum.addTimer(static_cast<unsigned long>(seconds) * 1000, self,
                  [this, seq]()
                  {
                      if (seq != mTimerSeq || mState != Retrying)
                          return;
                      mState = Adding;
                      sendRegister(mExpires);
                  });
}

void ClientRegistration::dispatch(const SipMessage& rsp)
{
    // Only the answer to the newest REGISTER counts; one to an earlier send would act on the wrong
    // state.
    if (mState == Ended || rsp.header(h_CSeq).sequence() != mDialog.localCSeq)
        return;
    int code = rsp.header(h_StatusLine).statusCode();
    if (code < 200)
        return;
    ClientRegistrationHandler* h = mDum.mClientRegistrationHandler;
    auto self = shared_from_this(); // the handler may end the usage
    if (code < 300)
    {
        // The answer to a removal leaves the contact lists as they were and sets no refresh timer.
        // If the usage stays Registered, requestRefresh can bind the Contact again.
        if (mState == Removing)
        {
            if (h)
                h->onRemoved(getHandle());
            if (mStopAfterRemove)
                end();
            else
                mState = Registered;
            return;
        }
        mAllContacts.clear();
        mMyContacts.clear();
        // The expires parameter of the own Contact wins over the Expires header, and that over the
        // requested time. With a header of 3600 and an own value of 600, the refresh comes after
        // 540 s.
        uint32_t expires = rsp.exists(h_Expires) ? rsp.header(h_Expires).value() : mExpires;
        const NameAddr& mine = mLastRequest->header(h_Contacts).front();
        if (rsp.exists(h_Contacts))
        {
            for (const NameAddr& c : rsp.header(h_Contacts))
            {
                mAllContacts.push_back(c);
                if (sameBinding(c.uri(), mine.uri()))
                {
                    mMyContacts.push_back(c);
                    if (c.exists(p_expires))
                        expires = c.param(p_expires).convertUnsignedLong();
                }
            }
        }
        // A zero grant falls back to the requested time.
        if (expires == 0)
            expires = mExpires;
        // Read before the state is overwritten. Keep-alives start on the success of an Adding
        // attempt, not after a plain refresh.
        bool first = mState == Adding;
        mState = Registered;
        if (first && mDum.mKeepAliveManager)
        {
            mFlow = rsp.getSource();
            mDum.mKeepAliveManager->add(mFlow, mDum.profile().getKeepAliveTimeForDatagram());
            mHaveFlow = true;
        }
        // Set before onSuccess, so that a stop or removal from the handler disarms this timer too.
        scheduleRefresh(expires);
        if (h)
            h->onSuccess(getHandle(), rsp);
        return;
    }
    // When handle() refuses, the 401 or 407 falls through to the failure path below. A removal is
    // repeated with expiry 0, or it would register the Contact again.
    if ((code == 401 || code == 407) && mDum.mClientAuthManager &&
        mDum.mClientAuthManager->handle(mDum.profile(), *mLastRequest, rsp))
    {
        sendRegister(mState == Removing ? 0 : mExpires);
        return;
    }
    // The registrar's minimum replaces mExpires for all later sends. A removal is left out because
    // it must keep its expiry of 0.
    if (code == 423 && rsp.exists(h_MinExpires) && mState != Removing)
    {
        mExpires = rsp.header(h_MinExpires).value();
        sendRegister(mExpires);
        return;
    }
    // this attempt failed; the next one starts without the old challenge
    if (mDum.mClientAuthManager)
        mDum.mClientAuthManager->dialogSetDestroyed(mDialog.callId);
    // A failed removal ends the usage even if the caller asked not to stop.
    if (mState == Removing)
    {
        if (h)
            h->onFailure(getHandle(), rsp);
        end();
        return;
    }
    // A negative answer from the handler means no special retry, and the time-out is then handled
    // like other failures. The handler may also have ended the usage, hence the test after the
    // call.
    if (code == 408 && h)
    {
        int retry = h->onRequestRetry(getHandle(), -1, rsp);
        if (mState == Ended)
            return;
        if (retry >= 0)
        {
            scheduleRetry(retry);
            return;
        }
    }
    if (h)
        h->onFailure(getHandle(), rsp);
    if (mState == Ended)
        return;
    // Retry-After takes precedence over the profile. A value of 0 or less from either ends the
    // usage instead of retrying.
    int retry = rsp.exists(h_RetryAfter) ? static_cast<int>(rsp.header(h_RetryAfter).value())
                                         : mDum.profile().getDefaultRegistrationRetryTime();
    if (retry > 0)
        scheduleRetry(retry);
    else
        end();
}

void ClientRegistration::end()
{
    // Handlers can call stopRegistering while dispatch is running, so a second call must do
    // nothing.
    if (mState == Ended)
        return;
    mState = Ended;
    ++mTimerSeq;
    if (mHaveFlow && mDum.mKeepAliveManager)
        mDum.mKeepAliveManager->remove(mFlow);
    mHaveFlow = false;
    if (mDum.mClientAuthManager)
        mDum.mClientAuthManager->dialogSetDestroyed(mDialog.callId);
    // Keeps the object alive through the erase and the calls after it, which still use its
    // members.
    auto self = shared_from_this();
    mDum.mRegistrations.erase(mDialog.callId);
    mDum.destroyAppDialogSet(mAppDialogSet);
    mDum.destroyUsage(*this);
}

} // namespace resip
