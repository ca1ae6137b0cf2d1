/*
 * Asks the account web service for an address's location values and turns a refusal inside the
 * reply into an error for the caller.
 */
#include "LBS.h"

#include "BrevantoSslOps/BrevantoSslOpsAPI.h"
#include "resip/rutil/Log.h"

#include <cstdio>
#include <cstring>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

void LBS::init() {}

StringMap LBS::getIpAddressedBasedValues(bool& err, const std::string& ip, char* errText)
{
    std::memset(errText, 0, 256);
    StackLog(<< "LBS::getIpAddressedBasedValues(): [called] ip: " << ip);
    StringMap values = BrevantoSslOpsAPI::lbsGetByIpAddr(ip.c_str(), &err, errText);
    // A reply without the "Success" key passes through with err untouched. The values are returned
    // even when the lookup is refused.
    StringMap::const_iterator success = values.find("Success");
    if (success != values.end() && success->second != "1")
    {
        err = true;
        std::snprintf(errText, 256, "%s", "error while fetching lbs data");
        ErrLog(<< "LBS::getIpAddressedBasedValues(): " << errText);
    }
    return values;
}

} // namespace brevanto
