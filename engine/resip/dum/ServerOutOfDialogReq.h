// A request outside any dialog (OPTIONS, INFO, ...) handed to an
// OutOfDialogHandler; it is answered through send(). The usage ends with it.
#pragma once

#include <memory>

#include "resip/dum/Handles.h"
#include "resip/rutil/SharedPtr.h"
#include "resip/stack/SipMessage.h"

namespace resip
{

class DialogUsageManager;

class ServerOutOfDialogReq : public Handled
{
public:
    ~ServerOutOfDialogReq() override;
    // A 200 with Allow, Accept, Accept-Encoding, Accept-Language and
    // Supported taken from the master profile.
    SharedPtr<SipMessage> answerOptions();
    // A response to the request without body.
    SharedPtr<SipMessage> accept(int statusCode = 200);
    SharedPtr<SipMessage> reject(int statusCode);
    virtual void send(SharedPtr<SipMessage> response);
    const SipMessage& getRequest() const { return *mRequest; }
    ServerOutOfDialogReqHandle getHandle() const;

private:
    friend class DialogUsageManager;
    ServerOutOfDialogReq(DialogUsageManager& dum, const SipMessage& req);
    DialogUsageManager& mDum;
    std::unique_ptr<SipMessage> mRequest;
};

// The type of the handles OutOfDialogHandler::onSuccess/onFailure receive;
// the dialog manager sends no out-of-dialog requests of its own yet.
class ClientOutOfDialogReq : public Handled
{
};

} // namespace resip
