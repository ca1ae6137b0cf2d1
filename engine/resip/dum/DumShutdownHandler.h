#pragma once

namespace resip
{

class DumShutdownHandler
{
public:
    virtual ~DumShutdownHandler() = default;
    // The dialog manager has ended every usage; it may be deleted now.
    virtual void onDumCanBeDeleted() = 0;
};

} // namespace resip
