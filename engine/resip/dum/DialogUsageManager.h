// The dialog layer over one SipStack: registrations, INVITE sessions,
// out-of-dialog requests and the implicit subscriptions of REFER.
//
// Threads: process() is called by the account's dialog thread (and, while an
// account shuts down, by its shutdown thread); every handler callback runs
// inside process() (or shutdown), under the manager's lock. The other
// operations may be called from any thread: inside a callback they run at
// once; from any other thread they are queued for the next process(), so an
// application thread never waits for a callback to finish and callbacks never
// run on an application thread.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "resip/dum/AppDialogSet.h"
#include "resip/dum/ClientAuthManager.h"
#include "resip/dum/DialogSetHandler.h"
#include "resip/dum/DumShutdownHandler.h"
#include "resip/dum/Handles.h"
#include "resip/dum/InviteSessionHandler.h"
#include "resip/dum/KeepAliveManager.h"
#include "resip/dum/OutOfDialogHandler.h"
#include "resip/dum/Profile.h"
#include "resip/dum/RegistrationHandler.h"
#include "resip/dum/SubscriptionHandler.h"
#include "resip/rutil/SharedPtr.h"
#include "resip/stack/SdpContents.h"
#include "resip/stack/SipStack.h"

namespace resip
{

class InviteSession;
class ClientInviteSession;
class ServerInviteSession;
class ClientRegistration;
class ServerOutOfDialogReq;
class ServerSubscription;
class ClientSubscription;

class DialogUsageManager
{
public:
    explicit DialogUsageManager(SipStack& stack, bool createDefaultFeatures = false);
    virtual ~DialogUsageManager();
    DialogUsageManager(const DialogUsageManager&) = delete;
    DialogUsageManager& operator=(const DialogUsageManager&) = delete;

    // Adds a transport to the stack; throws Transport::Exception.
    Transport* addTransport(TransportType type, int port = 0, IpVersion version = V4,
                            const Data& ipInterface = Data::Empty);

    void setMasterProfile(const SharedPtr<MasterProfile>& profile);
    SharedPtr<MasterProfile>& getMasterProfile();
    void setInviteSessionHandler(InviteSessionHandler* handler);
    void setClientRegistrationHandler(ClientRegistrationHandler* handler);
    void setDialogSetHandler(DialogSetHandler* handler);
    void addOutOfDialogHandler(MethodTypes method, OutOfDialogHandler* handler);
    // The handler of the implicit subscriptions of an event type ("refer").
    void addServerSubscriptionHandler(const Data& eventType, ServerSubscriptionHandler* handler);
    void setClientAuthManager(std::unique_ptr<ClientAuthManager> manager);
    void setKeepAliveManager(std::unique_ptr<KeepAliveManager> manager);
    // Kept for the start sequence's spelling (the manager takes ownership).
    void setClientAuthManager(ClientAuthManager* manager)
    {
        setClientAuthManager(std::unique_ptr<ClientAuthManager>(manager));
    }
    void setKeepAliveManager(KeepAliveManager* manager)
    {
        setKeepAliveManager(std::unique_ptr<KeepAliveManager>(manager));
    }

    // Builds a REGISTER for the address of record; it takes effect with send().
    SharedPtr<SipMessage> makeRegistration(const NameAddr& target, AppDialogSet* ads = nullptr);
    SharedPtr<SipMessage> makeRegistration(const NameAddr& target, uint32_t registrationTime,
                                           AppDialogSet* ads = nullptr);
    // Builds an INVITE with the offer (none: the peer offers in its 2xx).
    SharedPtr<SipMessage> makeInviteSession(const NameAddr& target, const SdpContents* initialOffer,
                                            AppDialogSet* ads = nullptr);
    // Builds the INVITE to the Refer-To target of a REFER received; the new
    // session reports its progress to the REFER's subscription by NOTIFY.
    SharedPtr<SipMessage> makeInviteSessionFromRefer(const SipMessage& refer,
                                                     ServerSubscriptionHandle sub,
                                                     const SdpContents* initialOffer,
                                                     AppDialogSet* ads = nullptr);

    // Sends a message: one made by the make functions starts its usage; a
    // CANCEL, a response the application made itself or any other message
    // goes to the stack as it is (a response to an incoming INVITE gets the
    // session's To tag).
    void send(SharedPtr<SipMessage> msg);

    // Handles everything pending: queued operations, messages from the
    // stack, due timers. True when something was handled.
    bool process();
    // For the thread that drives the manager: waits at most maxMs
    // milliseconds, less when a message from the stack, a queued operation,
    // a due timer or wakeUp() makes a process() worthwhile.
    void waitForWork(int maxMs);
    // Ends the current or the next waitForWork() early.
    void wakeUp() { mStack.interruptTuWait(); }

    // Ends every usage (BYE, CANCEL, 480), then tells the handler that the
    // manager may be deleted. forceShutdown does the same without sending
    // anything.
    void shutdown(DumShutdownHandler* handler, unsigned long giveUpSeconds = 0);
    void forceShutdown(DumShutdownHandler* handler);
    bool isShutDown() const { return mShutdownState != Running; }

    SipStack& getSipStack() { return mStack; }
    std::size_t numUsages() const { return mRegistry->size(); }

    // T1 of the stack, for the manager's own timers (2xx retransmission).
    unsigned long getT1() const { return mStack.options().T1; }

private:
    friend class InviteSession;
    friend class ClientInviteSession;
    friend class ServerInviteSession;
    friend class ClientRegistration;
    friend class ServerOutOfDialogReq;
    friend class ServerSubscription;
    friend class ClientSubscription;
    friend class KeepAliveManager;

    enum ShutdownState
    {
        Running,
        ShuttingDown,
        Shutdown
    };
    struct Pending
    {
        enum Kind
        {
            Registration,
            Invite
        } kind;
        SharedPtr<AppDialogSet> appDialogSet;
        std::weak_ptr<ServerSubscription> referSub;
    };
    struct TimerEntry
    {
        std::weak_ptr<Handled> owner; // the timer is dropped when it is gone
        std::function<void()> fire;
    };

    // Runs fn now (on the thread inside process) or queues it for process.
    void runOrPost(std::function<void()> fn);
    void drainCommands();
    void doSend(SharedPtr<SipMessage> msg);
    // Gives a request or response to the stack: User-Agent, Contact host,
    // the outbound proxy, keep-alive of the flow.
    void sendToStack(const SipMessage& msg);
    void fillContact(SipMessage& msg);
    Tuple nextHop(const SipMessage& msg, bool* known);
    void processIncoming(SipMessage* msg);
    void processRequest(const SipMessage& req);
    void processResponse(const SipMessage& rsp);
    void processTimers();
    void addTimer(unsigned long ms, const std::shared_ptr<Handled>& owner,
                  std::function<void()> fn);
    void sendResponse(const SipMessage& req, int code, const Data& reason = Data::Empty);
    SipMessage* makeResponse(const SipMessage& req, int code, const Data& reason = Data::Empty);

    template <class T> void registerUsage(const std::shared_ptr<T>& obj)
    {
        mRegistry->add(std::static_pointer_cast<Handled>(obj));
    }
    void destroyUsage(Handled& obj);
    void removeInviteSession(InviteSession& s);
    void destroyAppDialogSet(const AppDialogSetHandle& ads);
    std::shared_ptr<InviteSession> findSession(const SipMessage& msg, bool response);
    std::shared_ptr<ServerInviteSession> findServerSessionForCancel(const SipMessage& cancel);
    AppDialogSetHandle adopt(const SharedPtr<AppDialogSet>& ads);
    SipMessage* makeInviteRequest(const NameAddr& target, const SdpContents* offer);
    UserProfile& profile();
    void endAll(bool sendMessages);

    // Marks the thread that holds mMutex while it does.
    class OwnerGuard
    {
    public:
        explicit OwnerGuard(DialogUsageManager& dum)
            : mDum(dum), mPrevious(dum.mOwner.exchange(std::this_thread::get_id()))
        {
        }
        ~OwnerGuard() { mDum.mOwner = mPrevious; }

    private:
        DialogUsageManager& mDum;
        std::thread::id mPrevious;
    };

    SipStack& mStack;
    std::recursive_mutex mMutex;
    std::atomic<std::thread::id> mOwner{std::thread::id()};
    std::mutex mCommandMutex;
    std::deque<std::function<void()>> mCommands;
    std::mutex mPendingMutex;
    std::map<Data, Pending> mPending; // by Call-ID, until sent
    std::shared_ptr<HandleRegistry> mRegistry;

    SharedPtr<MasterProfile> mMasterProfile;
    InviteSessionHandler* mInviteSessionHandler = nullptr;
    ClientRegistrationHandler* mClientRegistrationHandler = nullptr;
    DialogSetHandler* mDialogSetHandler = nullptr;
    std::map<MethodTypes, OutOfDialogHandler*> mOutOfDialogHandlers;
    std::map<Data, ServerSubscriptionHandler*> mServerSubscriptionHandlers;
    std::unique_ptr<ClientAuthManager> mClientAuthManager;
    std::unique_ptr<KeepAliveManager> mKeepAliveManager;

    std::vector<std::shared_ptr<InviteSession>> mSessions;
    std::map<Data, std::shared_ptr<ClientRegistration>> mRegistrations;
    std::vector<std::shared_ptr<ServerOutOfDialogReq>> mServerOods;
    std::vector<std::shared_ptr<ServerSubscription>> mServerSubs;
    std::vector<std::shared_ptr<AppDialogSet>> mAppDialogSets;
    std::multimap<uint64_t, TimerEntry> mTimers;
    ShutdownState mShutdownState = Running;
};

template <class T> Handle<T> handleOf(const T* obj, const std::shared_ptr<HandleRegistry>& r)
{
    return Handle<T>(r, obj->getId());
}

} // namespace resip
