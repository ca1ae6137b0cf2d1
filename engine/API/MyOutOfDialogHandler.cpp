/*
 * Answers requests that reach the account outside a dialog. OPTIONS gets the answer built by the
 * dialog manager, another method a plain 200; the callbacks for client requests only log.
 */
#include "MyOutOfDialogHandler.h"

#include "resip/dum/ServerOutOfDialogReq.h"
#include "resip/rutil/Log.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

MyOutOfDialogHandler::MyOutOfDialogHandler() {}
MyOutOfDialogHandler::~MyOutOfDialogHandler() {}

// The account sends no out-of-dialog requests of its own.
void MyOutOfDialogHandler::onSuccess(resip::ClientOutOfDialogReqHandle, const resip::SipMessage&)
{
    DebugLog(<< "MyOutOfDialogHandler::onSuccess(): called");
}

void MyOutOfDialogHandler::onFailure(resip::ClientOutOfDialogReqHandle, const resip::SipMessage&)
{
    DebugLog(<< "MyOutOfDialogHandler::onFailure(): called");
}

void MyOutOfDialogHandler::onReceivedRequest(resip::ServerOutOfDialogReqHandle h,
                                             const resip::SipMessage& request)
{
    DebugLog(<< "MyOutOfDialogHandler::onReceivedRequest(): called. " << request.brief());
    // The request may be gone by now; its handle then locks to null and nothing is sent.
    std::shared_ptr<resip::ServerOutOfDialogReq> req = h.lock();
    if (!req)
        return;
    if (request.exists(resip::h_CSeq) && request.header(resip::h_CSeq).method() == resip::OPTIONS)
    {
        DebugLog(<< "MyOutOfDialogHandler::onReceivedRequest(): Sending 200 response to OPTIONS.");
        resip::SharedPtr<resip::SipMessage> answer = req->answerOptions();
        // Sends a copy, so the message returned by answerOptions() is not the one handed to the
        // stack.
        req->send(resip::SharedPtr<resip::SipMessage>(new resip::SipMessage(*answer)));
    }
    else
    {
        DebugLog(<< "MyOutOfDialogHandler::onReceivedRequest(): Sending 200 response to "
                 << static_cast<int>(request.method()));
        // No method is refused here: whatever is not OPTIONS is accepted without a look at its
        // body.
        req->send(req->accept(200));
    }
}

} // namespace brevanto
