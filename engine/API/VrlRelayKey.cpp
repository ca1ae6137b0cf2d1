/*
 * Keeps one relay key for the whole process behind a mutex, so a reader on one thread cannot catch
 * a string half replaced by another. get() returns a copy, which later changes do not touch.
 */
#include "VrlRelayKey.h"

#include "resip/rutil/Lockable.h"
#include "resip/rutil/Log.h"

#include <cstdio>
#include <cstring>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TRANSPORT

namespace brevanto
{

namespace
{

resip::Mutex& keyMutex()
{
    // Being function-local, the mutex is built on first use, even when a static initializer calls
    // in early.
    static resip::Mutex mutex;
    return mutex;
}

std::string& currentKey()
{
    static std::string key(VrlRelayKey::DefaultKey);
    return key;
}

} // namespace

const char* const VrlRelayKey::DefaultKey = "relaywordpin&*^@8413";

std::string VrlRelayKey::get()
{
    resip::Lock lock(keyMutex());
    return currentKey();
}

bool VrlRelayKey::set(const std::string& key, char* errBuf)
{
    std::memset(errBuf, 0, 256);
    if (key.size() != KeyLength)
    {
        std::snprintf(errBuf, 256, "%s", "the relay key must be 20 bytes long");
        ErrLog(<< "set(): " << errBuf);
        return true;
    }
    resip::Lock lock(keyMutex());
    currentKey() = key;
    return false;
}

void VrlRelayKey::reset()
{
    resip::Lock lock(keyMutex());
    currentKey() = DefaultKey;
}

} // namespace brevanto
