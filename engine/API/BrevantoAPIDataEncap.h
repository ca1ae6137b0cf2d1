// The facade's record of one account (index 0 primary, 1 secondary): the
// account's objects and its flags.
#pragma once

#include "resip/dum/DialogUsageManager.h"
#include "resip/rutil/Lockable.h"
#include "resip/rutil/SharedPtr.h"
#include "resip/stack/ParserCategories.h"
#include "resip/stack/SipStack.h"
#include "resip/stack/StackThread.h"

#include <atomic>
#include <string>

namespace brevanto
{

class AVEvents;
class EventListeners;
class MediaEngine;
class MyOutOfDialogHandler;
class MyRegistrationHandler;
class MyShutdownHandler;
class Rendezvous;
class SipUserAgent;
class UACThreadRunner;
class XMPPUserAgent;

struct BrevantoAPIDataEncap
{
    EventListeners* mEventListeners = nullptr;
    SipUserAgent* mSipUserAgent = nullptr;
    UACThreadRunner* mUACThreadRunner = nullptr;
    MediaEngine* mMediaEngine = nullptr;
    AVEvents* mAVEvents = nullptr;
    Rendezvous* mRendezvous = nullptr;
    MyShutdownHandler* mShutdownHandler = nullptr;
    XMPPUserAgent* mXmppUserAgent = nullptr; // primary account only
    MyRegistrationHandler* mRegistrationHandler = nullptr;
    MyOutOfDialogHandler* mOutOfDialogHandler = nullptr;
    resip::SharedPtr<resip::MasterProfile> mMasterProfile;
    resip::NameAddr* mAor = nullptr;
    resip::DialogUsageManager* mDum = nullptr;
    resip::SipStack* mSipStack = nullptr;
    resip::StackThread* mStackThread = nullptr;

    std::string mUser;
    std::string mUserIdString;
    std::string mRealm;
    std::string mPassword;
    std::string mVrlVariant;

    // Flags, each behind its own lock.
    bool mStarted = false;
    resip::RWMutex mStartedMutex;
    bool mShuttingDown = false;
    resip::RWMutex mShuttingDownMutex;
    bool mRegisterRemoved = false;
    resip::RWMutex mRegisterRemovedMutex;
    bool mDoNotDisturb = false;
    resip::RWMutex mDoNotDisturbMutex;
    bool mAutoAnswer = false;
    resip::Mutex mAutoAnswerMutex;
};

// The tunnel transport's reconnect callback; data is the account's
// BrevantoAPIDataEncap. Sends a fresh REGISTER when the account is registered.
void force_re_register(void* data);

} // namespace brevanto
