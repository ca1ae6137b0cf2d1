// Kamailio as a real registrar and proxy on 127.0.0.1, for tests: a
// generated configuration with digest authentication of REGISTER and INVITE
// against one static credential, a location table in memory and
// record-routing; its control socket answers kamcmd.
#pragma once

#include "TestSupport.h"

#include <memory>
#include <string>

namespace testsupport
{

extern const char* const kKamailioDomain;
extern const char* const kKamailioPassword;

class Kamailio
{
public:
    // Writes the configuration into dir and starts the registrar.
    explicit Kamailio(const TempDir& dir);
    void start();
    void stop() { mProc.reset(); }
    int port() const { return mPort; }
    // A control command's output (empty on failure).
    std::string rpc(const std::string& cmd);
    bool hasBinding(const std::string& user);

private:
    const TempDir& mDir;
    int mPort = 0;
    std::string mSocket;
    std::unique_ptr<ChildProcess> mProc;
};

} // namespace testsupport
