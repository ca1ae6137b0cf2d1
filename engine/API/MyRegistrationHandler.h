// Turns the outcome of the account's REGISTER transactions into the
// registered flag, status texts, client events and the Contact override.
#pragma once

#include "resip/dum/ClientRegistration.h"
#include "resip/dum/DialogUsageManager.h"
#include "resip/dum/RegistrationHandler.h"

#include <atomic>
#include <mutex>

namespace brevanto
{

class CBrevantoAPI;
class EventListeners;

class MyRegistrationHandler : public resip::ClientRegistrationHandler
{
public:
    MyRegistrationHandler(EventListeners* listeners, CBrevantoAPI* api,
                          resip::DialogUsageManager* dum, unsigned int uid);
    ~MyRegistrationHandler() override;

    void onSuccess(resip::ClientRegistrationHandle h, const resip::SipMessage& response) override;
    void onRemoved(resip::ClientRegistrationHandle h) override;
    int onRequestRetry(resip::ClientRegistrationHandle h, int retrySeconds,
                       const resip::SipMessage& response) override;
    void onFailure(resip::ClientRegistrationHandle h, const resip::SipMessage& response) override;

    bool isRegistered();
    // The registration of the latest 2xx (empty before the first one).
    resip::ClientRegistrationHandle getRegistrationHandle();

private:
    std::atomic<bool> mRegistered{false};
    std::mutex mHandleMutex;
    resip::ClientRegistrationHandle mRegistrationHandle;
    unsigned int mUid;
    EventListeners* mEventListeners;
    CBrevantoAPI* mApi;
    resip::DialogUsageManager* mDum;
};

} // namespace brevanto
