// One contact of the phone book.
#pragma once

#include "BrevantoXML/BrevantoXML.h"

#include <string>

namespace brevanto
{

class BrevantoXML::Contact
{
public:
    // The names of a contact's groups. Every entry is a separate heap string
    // owned by the list; entries keep the order of appending.
    class GroupList
    {
    public:
        GroupList();
        GroupList(const GroupList& other);
        GroupList& operator=(const GroupList&) = delete;
        virtual ~GroupList();

        // Both append a copy; the caller keeps what it passed.
        virtual void push_back(const std::string* item);
        virtual void push_back(const std::string& item);

        std::string** items;
        int32_t count;
    };

    Contact(BrevantoXML* owner, const std::string& id, const std::string& sipUri,
            const std::string& jabberId, BRV_SubscriptionState state, const std::string& nickName,
            const GroupList& groups);
    // No groups, no nick name, state S10N_UNKNOWN.
    Contact(BrevantoXML* owner, const std::string& id, const std::string& sipUri,
            const std::string& jabberId);
    // Deep copy: the copy shares nothing with its source but the owner.
    Contact(const Contact& other) = default;
    Contact& operator=(const Contact&) = delete;
    ~Contact() = default;

    const std::string& getId() const { return id; }
    const std::string& getSipUri() const { return sip_uri; }
    const std::string& getJabberId() const { return jabber_id; }
    const GroupList& getGroups() const { return groups; }
    const std::string& getNickName() const { return nick_name; }
    BRV_SubscriptionState getSubscriptionState() const { return subscription_state; }
    BrevantoXML* getOwner() const { return owner; }

    std::string id;
    std::string sip_uri;
    std::string jabber_id;
    GroupList groups;
    std::string nick_name;
    BRV_SubscriptionState subscription_state;
    BrevantoXML* owner;
};

} // namespace brevanto
