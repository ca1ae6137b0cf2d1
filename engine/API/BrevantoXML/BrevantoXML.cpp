/*
 * Manages two owning arrays, the group names of a contact and the contacts of a list. Each is a
 * raw pointer array with a count, grown by one slot per append and released through a shared
 * helper. A contact given to push_back() is copied together with its group names, and the copy
 * goes to append(), which owns it from then on.
 */
#include "BrevantoXML/ContactList.h"

#include <memory>

namespace brevanto
{

namespace
{
// Grows an owned pointer array by exactly one slot and puts item last.
// On failure the array is left as it was and item stays the caller's.
template <typename T> void appendOwned(T**& items, int32_t& count, T* item)
{
    // The allocation is the only step that can throw and it comes before any change, so a failure
    // leaves items and count intact.
    T** grown = new T*[count + 1];
    for (int32_t i = 0; i < count; ++i)
        grown[i] = items[i];
    grown[count] = item;
    delete[] items;
    items = grown;
    ++count;
}

// Resetting the pointer and the count makes a second call harmless, which the copy constructor of
// GroupList relies on.
template <typename T> void deleteOwned(T**& items, int32_t& count)
{
    for (int32_t i = 0; i < count; ++i)
        delete items[i];
    delete[] items;
    items = nullptr;
    count = 0;
}
} // namespace

BrevantoXML::Contact::GroupList::GroupList() : items(new std::string*[0]), count(0) {}

BrevantoXML::Contact::GroupList::GroupList(const GroupList& other) : GroupList()
{
    try
    {
        for (int32_t i = 0; i < other.count; ++i)
            push_back(other.items[i]);
    }
    catch (...)
    {
        // The delegated constructor has already finished, so the destructor still runs after the
        // rethrow. It then finds a null array and a count of 0.
        deleteOwned(items, count);
        throw;
    }
}

BrevantoXML::Contact::GroupList::~GroupList()
{
    deleteOwned(items, count);
}

// The pointer must not be null, as it is dereferenced at once.
void BrevantoXML::Contact::GroupList::push_back(const std::string* item)
{
    push_back(*item);
}

void BrevantoXML::Contact::GroupList::push_back(const std::string& item)
{
    // The smart pointer frees the string if the array cannot grow. It lets go only after the array
    // has taken the string over.
    std::unique_ptr<std::string> copy(new std::string(item));
    appendOwned(items, count, copy.get());
    copy.release();
}

BrevantoXML::Contact::Contact(BrevantoXML* owner_, const std::string& id_,
                              const std::string& sipUri, const std::string& jabberId,
                              BRV_SubscriptionState state, const std::string& nickName,
                              const GroupList& groups_)
    : id(id_), sip_uri(sipUri), jabber_id(jabberId), groups(groups_), nick_name(nickName),
      subscription_state(state), owner(owner_)
{
}

BrevantoXML::Contact::Contact(BrevantoXML* owner_, const std::string& id_,
                              const std::string& sipUri, const std::string& jabberId)
    : id(id_), sip_uri(sipUri), jabber_id(jabberId), subscription_state(S10N_UNKNOWN), owner(owner_)
{
}

BrevantoXML::ContactList::ContactList() : items(new Contact*[0]), count(0) {}

BrevantoXML::ContactList::~ContactList()
{
    deleteOwned(items, count);
}

void BrevantoXML::ContactList::append(Contact* contact)
{
    try
    {
        appendOwned(items, count, contact);
    }
    catch (...)
    {
        delete contact;
        throw;
    }
}

void BrevantoXML::ContactList::push_back(const Contact* item)
{
    push_back(*item);
}

void BrevantoXML::ContactList::push_back(const Contact& item)
{
    // No guard is needed around the new contact, because append() deletes it when the list cannot
    // grow.
    append(new Contact(item));
}

} // namespace brevanto
