// The engine's property store: string settings under one read/write lock.
#include "BrevantoSslOps/SslOpsHelper.h"

#include "resip/rutil/Lockable.h"
#include "resip/rutil/Log.h"

#include <cstdio>
#include <cstring>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::TEST

namespace brevanto
{

namespace
{
// An array rather than a pointer, so that sizeof gives its length: 8 with the terminator, hence
// the 7 characters compared in isFetchKey().
const char kFetchPrefix[] = "fetch::";

struct PropertyStore
{
    StringMap mApiPropertiesMap;
    resip::RWMutex mApiPropertiesRwMutex;
};

// Created on first use, so the store is ready even for code that runs during the construction of
// other static objects.
PropertyStore& store()
{
    static PropertyStore s;
    return s;
}

bool isFetchKey(const char* key)
{
    return key && std::strncmp(key, kFetchPrefix, sizeof(kFetchPrefix) - 1) == 0;
}
} // namespace

// Chooses the source by prefix. A "fetch::" key may wait for a network request, while other keys
// only need the store's read lock.
bool SslOpsHelper::getPropertyValue(const char* key, char* value, unsigned size, char* errBuf)
{
    DebugLog(<< "getPropertyValue(): [ called ] for key: " << (key ? key : "null"));
    bool failed = isFetchKey(key) ? getFetchPropertyValue(key, value, size, errBuf)
                                  : getStoredPropertyValue(key, value, size, errBuf);
    DebugLog(<< "getPropertyValue(): [ returning ]");
    return failed;
}

// errBuf must have room for 256 bytes. A null key counts as not found. A missing property empties
// the buffer, whereas one that does not fit leaves it unchanged.
bool SslOpsHelper::getStoredPropertyValue(const char* key, char* value, unsigned size, char* errBuf)
{
    PropertyStore& s = store();
    resip::ReadLock lock(s.mApiPropertiesRwMutex);
    StringMap::const_iterator it = key ? s.mApiPropertiesMap.find(key) : s.mApiPropertiesMap.end();
    if (it == s.mApiPropertiesMap.end())
    {
        if (value && size > 0)
            value[0] = '\0';
        std::snprintf(errBuf, 256, "%s", "property not found");
        return true;
    }
    if (!value || it->second.size() + 1 > size)
    {
        std::snprintf(errBuf, 256, "%s", "field value buffer is too small!");
        return true;
    }
    // The copy is made while the read lock is held, because a writer could otherwise replace the
    // string in the middle of it.
    std::memcpy(value, it->second.c_str(), it->second.size() + 1);
    return false;
}

bool SslOpsHelper::setPropertyValue(const char* key, const char* value, char* errBuf)
{
    // Only the key is logged, since a value can be a proxy's credentials.
    DebugLog(<< "setPropertyValue(): [ called ] for key: " << (key ? key : "null"));
    if (!key || !value)
    {
        std::snprintf(errBuf, 256, "%s", "args cannot be null.");
        return true;
    }
    PropertyStore& s = store();
    resip::WriteLock lock(s.mApiPropertiesRwMutex);
    // Adds the property or overwrites its old value. Both texts are copied, so the caller may free
    // its own afterwards.
    s.mApiPropertiesMap[key] = value;
    return false;
}

} // namespace brevanto
