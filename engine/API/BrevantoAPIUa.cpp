// The facade's account records and the account flags that the SIP user
// agent, its handlers and the shutdown thread use.
#include "BrevantoAPI.h"
#include "BrevantoAPIDataEncap.h"
#include "MediaEngine.h"

#include <cstdio>
#include <cstring>

namespace brevanto
{

CBrevantoAPI::CBrevantoAPI()
{
    for (unsigned int i = 0; i < NUM_ACCOUNTS; ++i)
        mDataEncap[i] = new BrevantoAPIDataEncap();
}

// Frees the records themselves. BrevantoAPIDataEncap has no destructor of its own, so the objects
// behind its raw pointers are not deleted here.
CBrevantoAPI::~CBrevantoAPI()
{
    for (unsigned int i = 0; i < NUM_ACCOUNTS; ++i)
        delete mDataEncap[i];
}

// The account methods below go through this bounds check; index 2 or higher, including a negative
// number converted to unsigned, gives null.
BrevantoAPIDataEncap* CBrevantoAPI::getDataEncap(unsigned int account)
{
    return account < NUM_ACCOUNTS ? mDataEncap[account] : nullptr;
}

bool CBrevantoAPI::isDoNotDisturb(unsigned int account)
{
    BrevantoAPIDataEncap* d = getDataEncap(account);
    if (!d)
        return false;
    resip::ReadLock lock(d->mDoNotDisturbMutex);
    return d->mDoNotDisturb;
}

bool CBrevantoAPI::isAutoAnswer(unsigned int account)
{
    BrevantoAPIDataEncap* d = getDataEncap(account);
    if (!d)
        return false;
    resip::Lock lock(d->mAutoAnswerMutex);
    return d->mAutoAnswer;
}

// The answer is false for an index out of range too; no record changes then.
bool CBrevantoAPI::setUaShuttingDown(bool flag, unsigned int account)
{
    BrevantoAPIDataEncap* d = getDataEncap(account);
    if (d)
    {
        resip::WriteLock lock(d->mShuttingDownMutex);
        d->mShuttingDown = flag;
    }
    return false;
}

bool CBrevantoAPI::setUaStarted(bool flag, unsigned int account)
{
    BrevantoAPIDataEncap* d = getDataEncap(account);
    if (d)
    {
        resip::WriteLock lock(d->mStartedMutex);
        d->mStarted = flag;
    }
    return false;
}

// Only ever sets the flag to true, so repeated calls change nothing further.
bool CBrevantoAPI::onRegisterRemoved(unsigned int account)
{
    BrevantoAPIDataEncap* d = getDataEncap(account);
    if (d)
    {
        resip::WriteLock lock(d->mRegisterRemovedMutex);
        d->mRegisterRemoved = true;
    }
    return false;
}

bool CBrevantoAPI::isRegisterRemoved(unsigned int account)
{
    BrevantoAPIDataEncap* d = getDataEncap(account);
    if (!d)
        return false;
    resip::ReadLock lock(d->mRegisterRemovedMutex);
    return d->mRegisterRemoved;
}

// err, when given, must hold 256 bytes and is emptied first, so success leaves an empty text.
// quality must be non-null for a started account.
bool CBrevantoAPI::getNetworkQuality(long* quality, char* err, bool raw, unsigned int account)
{
    if (err)
        err[0] = 0;
    // An unknown account leaves started false and takes the same error path as one not yet
    // started. The lock covers only the copy of the flag and is released before the media engine
    // is asked.
    BrevantoAPIDataEncap* d = getDataEncap(account);
    bool started = false;
    if (d)
    {
        resip::ReadLock lock(d->mStartedMutex);
        started = d->mStarted;
    }
    if (!started)
    {
        if (err)
            snprintf(err, 256, "%s", "cannot call this function before calling startUa( ... )");
        return true;
    }
    // raw gives the bit rate unscaled; otherwise the connection type's number is scaled in steps
    // of 25: 0 gives 25, 1 gives 50, 3 gives 100.
    if (raw)
        *quality = MediaEngine::getConnectionBitRate();
    else
        *quality = static_cast<long>((static_cast<int>(MediaEngine::getConnectionType()) + 1) *
                                     0.25 * 100);
    return false;
}

void CBrevantoAPI::resetWebServiceXmppLink() {}

} // namespace brevanto
