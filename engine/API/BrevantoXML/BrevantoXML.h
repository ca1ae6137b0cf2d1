// The account web-service client. Its records are defined in their own
// headers (Response.h, Contact.h, ContactList.h).
#pragma once

#include <cstdint>
#include <string>

// Empty root of the web-service client's result classes.
class BrevantoXML_memory
{
};

namespace brevanto
{

// Subscription of a contact as the roster reports it; 2 to 10 are the
// roster item's subscription value plus 2.
enum BRV_SubscriptionState : int32_t
{
    S10N_NA = 0,
    S10N_UNKNOWN = 1,
    S10N_NONE = 2,
    S10N_NONE_OUT = 3,
    S10N_NONE_IN = 4,
    S10N_NONE_OUT_IN = 5,
    S10N_TO = 6,
    S10N_TO_IN = 7,
    S10N_FROM = 8,
    S10N_FROM_OUT = 9,
    S10N_BOTH = 10
};

class BrevantoXML
{
public:
    class Response;
    class Contact;
    class ContactList;
};

} // namespace brevanto
