// Location values of an IP address (country, province, city, ...) from the
// account web service. No state of its own: every lookup asks the service.
#pragma once

#include "BrevantoSslOps/SslOpsHelper.h"

#include <string>

namespace brevanto
{

class LBS
{
public:
    // Called once by the engine's initialisation; nothing to prepare.
    static void init();
    // The service's key/value pairs for the address, "Success" included. err
    // is set on failure, with the reason in errText (256 bytes): a failed
    // request, or a reply whose "Success" is not "1".
    static StringMap getIpAddressedBasedValues(bool& err, const std::string& ip, char* errText);
};

} // namespace brevanto
