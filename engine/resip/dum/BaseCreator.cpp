/*
 * Takes a bare request from Helper, puts the Contact chosen by makeContact first and appends the
 * capability lists of a MasterProfile. makeContact works without a request, so ClientRegistration
 * calls it again for each REGISTER it sends.
 */
#include "resip/dum/BaseCreator.h"

#include <memory>

#include "resip/rutil/Log.h"
#include "resip/stack/Helper.h"

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::DUM

namespace resip
{

NameAddr BaseCreator::makeContact(const UserProfile& profile, const NameAddr& from,
                                  MethodTypes method)
{
    NameAddr contact;
    // The register user override counts only together with the host/port one; set alone, it is
    // passed over and the From user is taken.
    if (method == REGISTER && profile.hasOverrideRegisterHostAndPort())
    {
        contact.uri() = profile.getOverrideRegisterHostAndPort();
        DebugLog(<< "register contact host/port: " << contact.uri());
        contact.uri().user() = profile.hasOverrideRegisterUser() ? profile.getOverrideRegisterUser()
                                                                 : from.uri().user();
        DebugLog(<< "register contact user: " << contact.uri().user());
    }
    else
    {
        if (profile.hasOverrideHostAndPort())
        {
            contact.uri() = profile.getOverrideHostAndPort();
            DebugLog(<< "method override contact host/port: " << contact.uri());
        }
        // Must follow the override copy, which replaces the whole URI, user included.
        contact.uri().user() = from.uri().user();
        DebugLog(<< "method contact host/port: " << contact.uri());
        DebugLog(<< "method contact user: " << contact.uri().user());
    }
    Data instance = profile.getInstanceId();
    if (!instance.empty())
        contact.param("+sip.instance") = instance;
    return contact;
}

SipMessage* BaseCreator::makeInitialRequest(const UserProfile& profile, const NameAddr& target,
                                            const NameAddr& from, MethodTypes method)
{
    // The unique_ptr frees the request if a later step throws; release() then hands ownership to
    // the caller.
    std::unique_ptr<SipMessage> req(Helper::makeRequest(target, from, method));
    NameAddr contact = makeContact(profile, from, method);
    req->header(h_Contacts).push_front(contact);
    // With a plain UserProfile the cast gives null, and these headers stay as Helper made them.
    if (const MasterProfile* mp = dynamic_cast<const MasterProfile*>(&profile))
    {
        for (const Token& t : mp->getAllowedMethods())
            req->header(h_Allows).push_back(t);
        for (const Token& t : mp->getSupportedEncodings())
            req->header(h_AcceptEncodings).push_back(t);
        for (const Token& t : mp->getSupportedLanguages())
            req->header(h_AcceptLanguages).push_back(t);
        for (const Token& t : mp->getSupportedOptionTags())
            req->header(h_Supporteds).push_back(t);
    }
    return req.release();
}

} // namespace resip
