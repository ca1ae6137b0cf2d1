// The engine facade: what the media engine, the tone player and the SIP user
// agent use of it.
#pragma once

#include "BrevantoSslOps/BrevantoSslOpsAPI.h"
#include "resip/rutil/Lockable.h"

#include <cstdint>

namespace brevanto
{

struct BrevantoAPIDataEncap;

class CBrevantoAPI
{
public:
    static const unsigned int NUM_ACCOUNTS = 2;

    // Call statistics of one call's channel.
    struct CallStatistics
    {
        uint16_t fractionLost;
        uint32_t cumulativeLost;
        uint32_t extendedMax;
        uint32_t jitter;
        uint32_t rttMs;
        uint32_t bytesSent;
        uint32_t packetsSent;
        uint32_t bytesReceived;
        uint32_t packetsReceived;
        float quality;
    };

    CBrevantoAPI();
    virtual ~CBrevantoAPI();
    CBrevantoAPI(const CBrevantoAPI&) = delete;
    CBrevantoAPI& operator=(const CBrevantoAPI&) = delete;

    // One engine property: false when found and copied; true with
    // "property not found" (value emptied) or "field value buffer is too
    // small!" in the 256-byte error buffer.
    static bool getPropertyValue(const char* key, char* value, unsigned int size, char* errorBuffer)
    {
        static resip::Mutex operationMutex;
        resip::Lock lock(operationMutex);
        return BrevantoSslOpsAPI::getPropertyValue(key, value, size, errorBuffer);
    }

    // The per-account record (0 primary, 1 secondary); null for other indexes.
    BrevantoAPIDataEncap* getDataEncap(unsigned int account);

    // Account flags, each read and written under its own lock in the record.
    virtual bool isDoNotDisturb(unsigned int account);
    virtual bool isAutoAnswer(unsigned int account);
    virtual bool setUaShuttingDown(bool flag, unsigned int account);
    virtual bool setUaStarted(bool flag, unsigned int account);
    virtual bool onRegisterRemoved(unsigned int account);
    virtual bool isRegisterRemoved(unsigned int account);
    // The account's network-quality figure; false on success. Before the
    // account is started: true with "cannot call this function before calling
    // startUa( ... )" and the quality untouched.
    virtual bool getNetworkQuality(long* quality, char* err, bool raw, unsigned int account = 0);
    // Clears the account web-service object's link to the XMPP user agent
    // (BrevantoXML::Reset on the facade's web-service object).
    virtual void resetWebServiceXmppLink();

protected:
    BrevantoAPIDataEncap* mDataEncap[NUM_ACCOUNTS];
};

} // namespace brevanto
