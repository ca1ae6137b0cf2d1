// Takes one account down asynchronously: removes its registration, stops its
// threads, deletes its SIP objects and reports BREVCET_ASYNC_CLEANUP_DONE.
#pragma once

#include "resip/rutil/ThreadIf.h"

namespace brevanto
{

class CBrevantoAPI;
class EventListeners;
struct BrevantoAPIDataEncap;

class ShutdownThread : public resip::ThreadIf
{
public:
    // The removal of the registration and the dialog manager's shutdown are
    // each awaited this long at most.
    static const unsigned int UNREGISTER_WAIT_MS = 3000;
    static const unsigned int DUM_SHUTDOWN_WAIT_MS = 2000;

    ShutdownThread(EventListeners* listeners, CBrevantoAPI* api, BrevantoAPIDataEncap* record,
                   unsigned int uid);
    ~ShutdownThread() override;
    void thread() override;
    void resetShutdownFlag();

private:
    EventListeners* mEventListeners;
    CBrevantoAPI* mApi;
    BrevantoAPIDataEncap* mRecord;
    unsigned int mUid;
};

} // namespace brevanto
