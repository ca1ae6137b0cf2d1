// A list of contacts with the result status of the request that made it.
// The list owns its contacts and deletes them with itself.
#pragma once

#include "BrevantoXML/BrevantoXML.h"
#include "BrevantoXML/Contact.h"
#include "BrevantoXML/Response.h"

namespace brevanto
{

class BrevantoXML::ContactList : public BrevantoXML::Response
{
public:
    ContactList();
    ContactList(const ContactList&) = delete;
    ContactList& operator=(const ContactList&) = delete;
    ~ContactList() override;

    // Takes ownership of the contact (not null) and puts it last; should the
    // list fail to grow, the contact is deleted.
    void append(Contact* contact);
    // Append a copy; the caller keeps what it passed.
    virtual void push_back(const Contact* item);
    virtual void push_back(const Contact& item);

    Contact** items;
    int32_t count;
};

} // namespace brevanto
