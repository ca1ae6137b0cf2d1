// Answers OPTIONS and INFO outside any dialog of the account.
#pragma once

#include "resip/dum/OutOfDialogHandler.h"

namespace brevanto
{

class MyOutOfDialogHandler : public resip::OutOfDialogHandler
{
public:
    MyOutOfDialogHandler();
    ~MyOutOfDialogHandler() override;
    void onSuccess(resip::ClientOutOfDialogReqHandle, const resip::SipMessage& response) override;
    void onFailure(resip::ClientOutOfDialogReqHandle, const resip::SipMessage& response) override;
    void onReceivedRequest(resip::ServerOutOfDialogReqHandle,
                           const resip::SipMessage& request) override;
};

} // namespace brevanto
