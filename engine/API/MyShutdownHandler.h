// Tells the account's shutdown thread that the dialog manager may be deleted.
#pragma once

#include "resip/dum/DumShutdownHandler.h"
#include "resip/rutil/Lockable.h"

namespace brevanto
{

class MyShutdownHandler : public resip::DumShutdownHandler
{
public:
    MyShutdownHandler() = default;
    void onDumCanBeDeleted() override
    {
        resip::WriteLock lock(mMutex);
        mCanBeDeleted = true;
    }
    bool canBeDeleted()
    {
        resip::ReadLock lock(mMutex);
        return mCanBeDeleted;
    }

private:
    resip::RWMutex mMutex;
    bool mCanBeDeleted = false;
};

} // namespace brevanto
