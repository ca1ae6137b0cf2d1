/*
 * Translates the dialog manager's registration callbacks into state that can be queried and events
 * for the client. A success stores the handle, aligns the profile's contact override with the
 * binding the registrar returned, raises the flag and fires the events; a failure or removal fires
 * its own events and lowers the flag. The handle sits behind a mutex and the flag is atomic, so
 * both can be read from threads other than the one running the callbacks.
 */
#include "MyRegistrationHandler.h"

#include "BrevantoAPI.h"
#include "CallManager.h"
#include "EventListeners.h"

#include "resip/rutil/Log.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

MyRegistrationHandler::MyRegistrationHandler(EventListeners* listeners, CBrevantoAPI* api,
                                             resip::DialogUsageManager* dum, unsigned int uid)
    : mUid(uid), mEventListeners(listeners), mApi(api), mDum(dum)
{
}

MyRegistrationHandler::~MyRegistrationHandler() {}

void MyRegistrationHandler::onSuccess(resip::ClientRegistrationHandle h,
                                      const resip::SipMessage& response)
{
    DebugLog(<< "onSuccess(): [called]");
    {
        // Held for the assignment only, so no listener or profile call runs under this lock.
        std::lock_guard<std::mutex> g(mHandleMutex);
        mRegistrationHandle = h;
    }
    if (response.exists(resip::h_Contacts) && !response.header(resip::h_Contacts).empty())
    {
        const resip::NameAddrs& contacts = response.header(resip::h_Contacts);
        DebugLog(<< "onSuccess(): " << contacts.size() << " bindings in register response");
        DebugLog(<< "onSuccess(): " << contacts.back() << " self binding response");
        // Without a dialog manager the profile is empty; the override is then left alone, but the
        // registration still counts.
        resip::SharedPtr<resip::MasterProfile> profile =
            mDum ? mDum->getMasterProfile() : resip::SharedPtr<resip::MasterProfile>();
        if (!profile)
        {
            ErrLog(<< "onSuccess(): missing master profile");
        }
        else
        {
            // Several devices may share the address of record: take the
            // binding that is ours (the one matching the Contact we sent);
            // only when the registrar changed it beyond recognition, the last.
            resip::Uri contact = contacts.back().uri();
            std::shared_ptr<resip::ClientRegistration> reg = h.lock();
            if (reg)
            {
                resip::NameAddrs mine = reg->myContacts();
                if (!mine.empty())
                    contact = mine.back().uri();
            }
            // Only one override is updated, and the one specific to REGISTER goes first. If it
            // names port 5060 and the binding came back with port 40112, the whole binding URI
            // replaces it; an equal URI leaves the profile untouched.
            if (profile->hasOverrideRegisterHostAndPort())
            {
                resip::Uri old = profile->getOverrideRegisterHostAndPort();
                if (!(old == contact))
                {
                    DebugLog(<< "onSuccess(): registrar modified contact: " << old << " to "
                             << contact);
                    DebugLog(<< "onSuccess(): overriding contact host & port: " << contact);
                    profile->setOverrideRegisterHostAndPort(contact);
                }
            }
            else if (profile->hasOverrideHostAndPort())
            {
                resip::Uri old = profile->getOverrideHostAndPort();
                if (!(old == contact))
                {
                    DebugLog(<< "onSuccess(): registrar modified contact: " << old << " to "
                             << contact);
                    DebugLog(<< "onSuccess(): overriding contact host & port: " << contact);
                    profile->setOverrideHostAndPort(contact);
                }
            }
            else
            {
                DebugLog(<< "onSuccess(): overriding contact host & port: " << contact);
                // No override was set yet. This installs one, so the next success takes the
                // comparing branch above.
                profile->setOverrideHostAndPort(contact);
            }
        }
    }
    else
    {
        ErrLog(<< "onSuccess(): no bindings in register 200 OK");
    }
    // Reached with or without a usable binding. The flag goes up before the events, so a listener
    // that calls isRegistered() already sees true.
    mRegistered = true;
    if (mEventListeners)
    {
        // Listeners get two events: a text carrying the response's Call-ID, then the code for
        // programs.
        mEventListeners->fireEventReceived("Online", static_cast<BREV_HELPSTRING_INTENSITY>(0),
                                           static_cast<int>(mUid),
                                           CallManager::extractCallId(response).c_str());
        mEventListeners->fireEventReceived(BREVCET_CLIENT_REGISTERED, static_cast<int>(mUid));
    }
}

void MyRegistrationHandler::onFailure(resip::ClientRegistrationHandle,
                                      const resip::SipMessage& response)
{
    DebugLog(<< "onFailure(): [called]");
    if (mEventListeners)
    {
        mEventListeners->fireEventReceived(
            "Failed to register", static_cast<BREV_HELPSTRING_INTENSITY>(0), static_cast<int>(mUid),
            CallManager::extractCallId(response).c_str());
        mEventListeners->fireEventReceived(BREVCET_CLIENT_REGISTRATION_FAILED,
                                           static_cast<int>(mUid));
    }
    mRegistered = false;
}

void MyRegistrationHandler::onRemoved(resip::ClientRegistrationHandle)
{
    DebugLog(<< "onRemoved(): [called]");
    // The API object hears of the removal before the listeners do.
    if (mApi)
        mApi->onRegisterRemoved(mUid);
    if (mEventListeners)
    {
        // This callback has no response to take a Call-ID from, hence the null.
        mEventListeners->fireEventReceived("Went Offline",
                                           static_cast<BREV_HELPSTRING_INTENSITY>(0),
                                           static_cast<int>(mUid), nullptr);
        mEventListeners->fireEventReceived(BREVCET_CLIENT_UNREGISTERED, static_cast<int>(mUid));
    }
    mRegistered = false;
}

int MyRegistrationHandler::onRequestRetry(resip::ClientRegistrationHandle, int,
                                          const resip::SipMessage&)
{
    DebugLog(<< "onRequestRetry(): [called]");
    // The stack's suggested delay and the response are ignored; the next attempt comes after a
    // fixed 60 seconds.
    return 60;
}

bool MyRegistrationHandler::isRegistered()
{
    // Read once, so the logged and the returned value agree.
    bool r = mRegistered;
    DebugLog(<< "isRegistered(): [called] registered: " << r);
    return r;
}

resip::ClientRegistrationHandle MyRegistrationHandler::getRegistrationHandle()
{
    // The copy for the caller is made while the lock is held, so it cannot mix with an assignment
    // in onSuccess().
    std::lock_guard<std::mutex> g(mHandleMutex);
    return mRegistrationHandle;
}

} // namespace brevanto
