// Location values of the caller's IP address: fetched once per call from the
// account web service, then answered from the record's cache.
#include "CallManager.h"

#include "CallStateInternal.h"
#include "LBS.h"
#include "resip/rutil/Log.h"

#include <string>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::APP

namespace brevanto
{

bool CallManager::CallState::getLbsValue(const char* key, char* value, unsigned int size,
                                         char* errText)
{
    callstate::clearErr(errText);
    DebugLog(<< "getLbsValue(): [called] key: " << key);
    bool remoteIpMissing = false;
    {
        resip::Lock lock(mLbsMutex, resip::VOCAL_READLOCK);
        if (!mRemoteIpSet)
        {
            callstate::setErr(errText, "lbs remote ip not set to make this call!");
            ErrLog(<< "getLbsValue(): " << errText);
            remoteIpMissing = true;
        }
    }

    // Held across the web-service request: a second lookup on this call
    // waits for the first and then finds the values cached.
    resip::Lock lock(mLbsMutex, resip::VOCAL_WRITELOCK);
    bool result = false;
    if (remoteIpMissing)
        result = true;
    else
    {
        if (!mLbsFetched)
        {
            bool failed = false;
            mLbsValues = LBS::getIpAddressedBasedValues(failed, mRemoteIp, errText);
            if (!failed)
                mLbsFetched = true;
            result = failed;
        }
        if (!result)
        {
            auto it = mLbsValues.find(key);
            if (it != mLbsValues.end())
            {
                // The value and its terminating NUL must fit the buffer.
                if (size > 0 && it->second.size() <= size - 1)
                    memcpy(value, it->second.c_str(), it->second.size() + 1);
                else
                {
                    callstate::setErr(errText, "value buffer too small to fit data");
                    ErrLog(<< "getLbsValue(): " << errText);
                    result = true;
                }
            }
        }
    }
    DebugLog(<< "getLbsValue(): [exiting] err: " << result);
    return result;
}

} // namespace brevanto
