/*
 * Connects the connection pool and the bandwidth tester to the engine through factories installed
 * during static initialization, and passes on the current call count through an atomic function
 * pointer.
 */
#include "MediaTransport.h"

#include "ConnectionManager.h"
#include "InetConnectionType.h"
#include "MediaEngine.h"

#include <atomic>

namespace brevanto
{

namespace
{

std::atomic<CallCounter> gCallCounter{nullptr};

InetConnectionType* createTester(MediaEngine* engine, const std::string& user,
                                 const std::string& domain, const std::string& credential,
                                 const std::string& relayHost)
{
    return new InetConnectionType(engine, user, domain, credential, relayHost);
}

// The library installs its pool and tester when it is loaded.
struct Installer
{
    Installer() { installMediaTransport(); }
} gInstaller;

} // namespace

void installMediaTransport()
{
    ConnectionManager::install();
    MediaEngine::setConnectionTesterFactory(createTester);
}

void setBandwidthTestCallCounter(CallCounter counter)
{
    gCallCounter = counter;
}

uint32_t bandwidthTestCallCount()
{
    // Loaded once, so the null test and the call use the same pointer even if the counter is
    // replaced meanwhile.
    CallCounter counter = gCallCounter;
    return counter ? counter() : 0;
}

} // namespace brevanto
