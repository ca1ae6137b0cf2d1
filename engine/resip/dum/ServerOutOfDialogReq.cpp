/*
 * Answers a request that arrived outside any dialog. answerOptions, accept and reject only build a
 * response from the stored copy of the request; nothing goes out until the caller passes one to
 * send. send hands its work to the manager's runOrPost, and there the response goes to the stack,
 * the usage leaves the manager's list and is then destroyed.
 */
#include "resip/dum/ServerOutOfDialogReq.h"

#include <algorithm>

#include "resip/dum/DialogUsageManager.h"
#include "resip/stack/Helper.h"

namespace resip
{

ServerOutOfDialogReq::ServerOutOfDialogReq(DialogUsageManager& dum, const SipMessage& req)
    : mDum(dum), mRequest(new SipMessage(req))
{
}

ServerOutOfDialogReq::~ServerOutOfDialogReq() = default;

ServerOutOfDialogReqHandle ServerOutOfDialogReq::getHandle() const
{
    return ServerOutOfDialogReqHandle(mDum.mRegistry, getId());
}

SharedPtr<SipMessage> ServerOutOfDialogReq::answerOptions()
{
    SharedPtr<SipMessage> rsp(Helper::makeResponse(*mRequest, 200));
    const MasterProfile& p = *mDum.getMasterProfile();
    // header() is touched only inside the loops, so an empty list in the profile adds no empty
    // header to the response.
    for (const Token& t : p.getAllowedMethods())
        rsp->header(h_Allows).push_back(t);
    for (const Mime& m : p.getSupportedMimeTypes(INVITE))
        rsp->header(h_Accepts).push_back(m);
    for (const Token& t : p.getSupportedEncodings())
        rsp->header(h_AcceptEncodings).push_back(t);
    for (const Token& t : p.getSupportedLanguages())
        rsp->header(h_AcceptLanguages).push_back(t);
    for (const Token& t : p.getSupportedOptionTags())
        rsp->header(h_Supporteds).push_back(t);
    return rsp;
}

SharedPtr<SipMessage> ServerOutOfDialogReq::accept(int statusCode)
{
    return SharedPtr<SipMessage>(Helper::makeResponse(*mRequest, statusCode));
}

SharedPtr<SipMessage> ServerOutOfDialogReq::reject(int statusCode)
{
    return SharedPtr<SipMessage>(Helper::makeResponse(*mRequest, statusCode));
}

void ServerOutOfDialogReq::send(SharedPtr<SipMessage> response)
{
    // The task holds this reference, so the usage outlives the erase from mServerOods below and is
    // still valid when destroyUsage gets it.
    auto self = std::static_pointer_cast<ServerOutOfDialogReq>(shared_from_this());
    mDum.runOrPost(
        [self, response]()
        {
            DialogUsageManager& dum = self->mDum;
            dum.sendToStack(*response);
            auto& v = dum.mServerOods;
            v.erase(std::remove(v.begin(), v.end(), self), v.end());
            dum.destroyUsage(*self);
        });
}

} // namespace resip
