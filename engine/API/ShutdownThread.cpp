/*
 * Takes one user agent down on a thread of its own and reports when that is done. The order
 * follows the dependencies: unregister while the dialog manager still works, stop the threads that
 * use it, end its usages, stop the stack, and only then delete the objects in the shared record.
 * Both waits are bounded, so an unresponsive server delays the teardown but does not block it. The
 * agent with uid 0 also stops what the agents share: media engine, rendezvous and NAT helper.
 */
#include "ShutdownThread.h"

#include "BrevantoAPI.h"
#include "BrevantoAPIDataEncap.h"
#include "EventListeners.h"
#include "MediaEngine.h"
#include "MyOutOfDialogHandler.h"
#include "MyRegistrationHandler.h"
#include "MyShutdownHandler.h"
#include "NatHelper.h"
#include "Rendezvous.h"
#include "SipUserAgent.h"
#include "UACThreadRunner.h"
#include "XMPPUserAgent.h"

#include "resip/rutil/Log.h"
#include "resip/rutil/Timer.h"

#include <chrono>
#include <thread>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

namespace
{
// Pause of the waits when the dialog manager had nothing to do.
void idlePause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
} // namespace

ShutdownThread::ShutdownThread(EventListeners* listeners, CBrevantoAPI* api,
                               BrevantoAPIDataEncap* record, unsigned int uid)
    : mEventListeners(listeners), mApi(api), mRecord(record), mUid(uid)
{
}

// thread() does not test the shutdown flag, so a destructor called during a teardown waits in
// join() until it has run to its end.
ShutdownThread::~ShutdownThread()
{
    shutdown();
    join();
}

void ShutdownThread::resetShutdownFlag()
{
    DebugLog(<< "resetShutdownFlag(): called ...");
    clearShutdown();
}

void ShutdownThread::thread()
{
    DebugLog(<< "thread(): [called]");
    BrevantoAPIDataEncap* r = mRecord;
    bool primary = mUid == 0;
    if (mApi)
        mApi->setUaShuttingDown(true, mUid);

    if (primary && r->mMediaEngine)
    {
        DebugLog(<< "thread(): shutting down media engine ...");
        MediaEngine::shutdown();
    }
    // Only asks the thread to stop. The join comes much later, so its wait of up to 1 s overlaps
    // with the work in between.
    if (primary && r->mRendezvous)
    {
        DebugLog(<< "thread(): shuttind down rendezvous ...");
        r->mRendezvous->shutdown();
    }

    DebugLog(<< "thread(): StopRegistering ...");
    if (r->mRegistrationHandler && r->mRegistrationHandler->isRegistered())
    {
        if (mEventListeners)
            mEventListeners->fireEventReceived(BREVCET_CLIENT_UNREGISTERING,
                                               static_cast<int>(mUid));
        // The flag reports the removal made now, not one of an earlier logout.
        {
            resip::WriteLock lock(r->mRegisterRemovedMutex);
            r->mRegisterRemoved = false;
        }
        std::shared_ptr<resip::ClientRegistration> reg =
            r->mRegistrationHandler->getRegistrationHandle().lock();
        // The handle is weak: if the registration has already gone, reg is null and the wait below
        // is skipped.
        if (reg)
            reg->removeMyBindings(true);
        uint64_t start = resip::Timer::getTimeMs();
        // The reply to the removal is handled inside process(), so this loop has to drive the
        // manager itself rather than just sleep.
        while (reg && r->mDum && !(mApi && mApi->isRegisterRemoved(mUid)))
        {
            if (!r->mDum->process())
                idlePause();
            if (resip::Timer::getTimeMs() - start >= UNREGISTER_WAIT_MS)
            {
                ErrLog(<< "thread(): Taking too long to unregister ...");
                break;
            }
        }
    }

    // Joined and not merely asked to stop, because the dialog manager is driven from this thread
    // afterwards.
    if (r->mUACThreadRunner)
    {
        r->mUACThreadRunner->shutdown();
        r->mUACThreadRunner->join();
    }

    if (r->mXmppUserAgent)
    {
        DebugLog(<< "thread(): shutting down xmppUserAgent ...");
        r->mXmppUserAgent->shutdown();
        DebugLog(<< "thread(): shutting down xmppUserAgent ... Done");
    }
    if (mApi)
        mApi->resetWebServiceXmppLink();

    if (r->mDum)
    {
        DebugLog(<< "thread(): shutting down dumUac ...");
        r->mDum->shutdown(r->mShutdownHandler, 0);
        uint64_t start = resip::Timer::getTimeMs();
        bool timedOut = false;
        // The dialog thread is stopped: this thread drives the manager until
        // it has ended its usages.
        while (r->mShutdownHandler && !r->mShutdownHandler->canBeDeleted())
        {
            if (!r->mDum->process())
                idlePause();
            if (resip::Timer::getTimeMs() - start >= DUM_SHUTDOWN_WAIT_MS)
            {
                DebugLog(<< "thread(): Taking too long to shutdown ...");
                timedOut = true;
                break;
            }
        }
        // Usages that did not end in time are dropped by force, so the manager can be deleted
        // below.
        if (timedOut)
        {
            DebugLog(<< "thread(): Taking too long to shutdown. Force dum shutdown ...");
            r->mDum->forceShutdown(r->mShutdownHandler);
        }
    }

    // Stopped after the dialog manager, whose closing messages still travel through the stack.
    if (r->mStackThread)
    {
        DebugLog(<< "thread(): shutting down stackThread ...");
        r->mStackThread->shutdown();
    }
    if (primary && r->mRendezvous)
    {
        DebugLog(<< "thread(): joining rendezvous ...");
        r->mRendezvous->join();
    }
    if (r->mStackThread)
    {
        DebugLog(<< "thread(): joining down stackThread ...");
        r->mStackThread->join();
    }

    DebugLog(<< "thread(): Deleting objects ...");
    // The stack thread goes before the stack it runs. Deleting null does nothing, so parts that
    // were never created need no test.
    delete r->mStackThread;
    r->mStackThread = nullptr;
    // The rendezvous object is kept, not deleted; clearing its flag lets it run again.
    if (primary && r->mRendezvous)
        r->mRendezvous->resetShutdownFlag();
    // The dialog manager refers to the stack: it goes first.
    delete r->mDum;
    r->mDum = nullptr;
    delete r->mSipStack;
    r->mSipStack = nullptr;
    // Deleted after the dialog manager, which was given this handler for its shutdown.
    delete r->mShutdownHandler;
    r->mShutdownHandler = nullptr;
    delete r->mRegistrationHandler;
    r->mRegistrationHandler = nullptr;
    delete r->mOutOfDialogHandler;
    r->mOutOfDialogHandler = nullptr;
    r->mMasterProfile.reset();
    delete r->mXmppUserAgent;
    r->mXmppUserAgent = nullptr;
    delete r->mUACThreadRunner;
    r->mUACThreadRunner = nullptr;
    delete r->mAor;
    r->mAor = nullptr;
    delete r->mSipUserAgent;
    r->mSipUserAgent = nullptr;

    if (primary)
        NatHelper::deInit();

    DebugLog(<< "thread(): Finalizing ...");
    shutdown();
    if (mApi)
    {
        // Started is cleared before shutting down, so at no moment does a stopped agent look
        // started and idle.
        mApi->setUaStarted(false, mUid);
        mApi->setUaShuttingDown(false, mUid);
    }
    DebugLog(<< "thread(): fireEventReceived(BREVCET_ASYNC_CLEANUP_DONE) ...");
    // Fired last, so a listener that reacts at once finds the objects deleted and the flags
    // already updated.
    if (mEventListeners)
        mEventListeners->fireEventReceived(BREVCET_ASYNC_CLEANUP_DONE, static_cast<int>(mUid));
    DebugLog(<< "thread(): [exiting]");
}

} // namespace brevanto
