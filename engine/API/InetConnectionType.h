// The bandwidth tester: a thread that measures the connection through two
// relay allocations pointed at each other, turns the rate into a connection
// class and hands class and rate to the media engine.
#pragma once

#include "MediaEngine.h"
#include "resip/rutil/Lockable.h"
#include "resip/rutil/ThreadIf.h"

#include <cstdint>
#include <string>

namespace brevanto
{

class VrlTransport;

class InetConnectionType : public resip::ThreadIf
{
public:
    // Does not start the thread; the owner calls run().
    InetConnectionType(MediaEngine* engine, const std::string& user, const std::string& domain,
                       const std::string& credential, const std::string& relayHost);
    ~InetConnectionType() override;

    void thread() override;

    virtual EnConnectionType getConnectionType();
    virtual void setConnectionType(EnConnectionType type, long bitsPerSecond);
    // False when accepted; true with the refusal text in errbuf (256 bytes).
    virtual bool forceDelayedRetest(long* secondsUntilTest, char* errbuf, unsigned int delayMs);

protected:
    std::string mUserName;
    std::string mRelayHost;
    MediaEngine* mMediaEngine;
    resip::Mutex mMutex;
    EnConnectionType mConnType;
    VrlTransport* mVrlTransport1;
    VrlTransport* mVrlTransport2;
    bool mRetestRequested;
    uint64_t mLastRetestRequestMs;
    uint32_t mRetestRequestCount;
    uint64_t mLastTestMs;
};

} // namespace brevanto
