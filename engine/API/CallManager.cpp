// The call registry: records by Call-ID, the check-out, the focus set, the
// counts, the dialog id and the call-quality bitmask.
//
// A fetch looks the record up under the registry lock, gives that lock up,
// waits for the record's per-call lock (kept alive by shared ownership),
// and then checks under the table guard that the same record is still
// registered. A deletion waits for the per-call lock the same way before it
// takes the registry's and the focus set's locks for writing. So no thread
// ever waits for a call while holding a registry lock, and a holder can
// always count, look up, focus or release.
#include "CallManager.h"

#include "CallStateInternal.h"
#include "md5/MD5.h"
#include "resip/rutil/Log.h"

#include <cstdio>
#include <cstring>
#include <vector>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::APP

namespace brevanto
{

using callstate::clearErr;
using callstate::kErrSize;
using callstate::setErr;

const uint8_t BRV_CQBM_FLAG_ALL_OFF = 0xF0;
const uint8_t BRV_CQBM_FLAG_CALL_Q1 = 0x04;
const uint8_t BRV_CQBM_FLAG_CALL_Q2 = 0x02;
const uint8_t BRV_CQBM_FLAG_CALL_Q3 = 0x08;
const uint8_t BRV_CQBM_FLAG_USING_TCP = 0x01;

// The registered calls by Call-ID. The registry owns the records: deleteCallState() and cleanup()
// delete them.
std::map<std::string, CallManager::CallState*> CallManager::mCallStatesMap;
// One lock per registered call, under the same Call-ID as its record. Entries are added and
// removed together with the record.
std::map<std::string, std::shared_ptr<resip::RWMutex>> CallManager::mCallStatesMutexes;
// The calls that are checked out at present, each with the lock being held. An entry exists only
// between checkOut() and releaseCallState().
std::map<std::string, std::shared_ptr<resip::RWMutex>> CallManager::mCallStatesLocks;
// Guards the two tables of locks above. Where several locks are needed they are taken in the order
// per-call lock, registry, focus set, this one; another order could deadlock.
resip::Mutex CallManager::mCallStatesLocksMutex;
// Used as a set: the presence of a Call-ID is what counts, and the stored value is true
// throughout.
std::map<std::string, bool> CallManager::mFocusedCallsMap;
resip::RWMutex CallManager::mCallStatesMapGlobalMutex;
resip::RWMutex CallManager::mFocusedCallsMapRwMutex;
EventListeners* CallManager::mEventListeners = nullptr;

namespace
{
// The Call-ID header value, or false when the message has none.
bool callIdOf(const resip::SipMessage& msg, std::string* callId)
{
    if (!msg.exists(resip::h_CallId))
        return false;
    *callId = msg.header(resip::h_CallId).value().str();
    return true;
}
} // namespace

typedef CallManager::CallState CS;

void CallManager::init(EventListeners* listeners)
{
    // The pointer is only stored; nothing here deletes it.
    mEventListeners = listeners;
}

// ---- registration ----------------------------------------------------------------

bool CallManager::newCall(CallState* call, char* err)
{
    clearErr(err);
    const resip::SipMessage* invite = call ? call->getInviteSipMessage() : nullptr;
    if (!invite)
    {
        setErr(err, "invalid call state. missing invite sip message");
        ErrLog(<< "newCall(): invalid call state. missing invite sip message");
        return true;
    }
    // exists() takes the registry lock for reading, so it has to be called before the write lock
    // is taken below.
    if (exists(*invite))
    {
        setErr(err, "duplicate call state to newCall");
        ErrLog(<< "newCall(): duplicate call state to newCall");
        return true;
    }
    std::string callId;
    if (!callIdOf(*invite, &callId))
    {
        setErr(err, "missing call id header in sip message");
        ErrLog(<< "newCall(): missing call id header in sip message");
        return true;
    }
    resip::WriteLock lock(mCallStatesMapGlobalMutex);
    // Checked again under the write lock, because another thread may have registered the same
    // Call-ID since the first check.
    if (mCallStatesMap.count(callId))
    {
        setErr(err, "duplicate call id!");
        ErrLog(<< "newCall(): duplicate call id!");
        return true;
    }
    mCallStatesMap[callId] = call;
    // The lock is added while the registry is still held for writing, so a reader sees the record
    // and its lock together or neither.
    resip::Lock guard(mCallStatesLocksMutex);
    mCallStatesMutexes[callId] = std::make_shared<resip::RWMutex>();
    return false;
}

// Removes a call from all tables and deletes its record. An unknown Call-ID is not an error and
// gives false. The calling thread must not have the call checked out, or it would wait for itself.
bool CallManager::deleteCallState(std::string callId, char* /*err*/)
{
    std::shared_ptr<resip::RWMutex> callMutex = callLock(callId);
    if (!callMutex)
        return false;
    // Wait for the holder outside the registry's locks.
    callMutex->writelock();
    CallState* record = nullptr;
    {
        resip::WriteLock registry(mCallStatesMapGlobalMutex);
        resip::WriteLock focus(mFocusedCallsMapRwMutex);
        resip::Lock guard(mCallStatesLocksMutex);
        auto m = mCallStatesMutexes.find(callId);
        // During the wait the call may have been deleted and its Call-ID registered anew. The new
        // call has a different lock, so the comparison fails, record stays null and the new call
        // is left alone.
        if (m != mCallStatesMutexes.end() && m->second == callMutex)
        {
            auto r = mCallStatesMap.find(callId);
            if (r != mCallStatesMap.end())
            {
                record = r->second;
                mCallStatesMap.erase(r);
            }
            mFocusedCallsMap.erase(callId);
            mCallStatesMutexes.erase(m);
        }
    }
    // Nobody can reach the record any more: a fetch that waited for it finds
    // its per-call lock gone and returns null.
    delete record;
    // callMutex still shares ownership of the lock although its table entry is gone, so threads
    // waiting for it can wake up and find the call deleted.
    callMutex->unlock();
    return false;
}

bool CallManager::deleteCallState(const resip::SipMessage& msg, char* err)
{
    std::string callId;
    if (!callIdOf(msg, &callId))
    {
        setErr(err, "call id header missing in sip message");
        ErrLog(<< "deleteCallState(): call id header missing in sip message");
        return true;
    }
    return deleteCallState(callId, err);
}

// Deletes all records at once without waiting for the per-call locks, so it requires that no
// thread is still using a record.
void CallManager::cleanup()
{
    resip::WriteLock registry(mCallStatesMapGlobalMutex);
    resip::WriteLock focus(mFocusedCallsMapRwMutex);
    for (auto& entry : mCallStatesMap)
    {
        DebugLog(<< "cleanup(): deleting mem alloc for " << entry.first);
        delete entry.second;
    }
    mCallStatesMap.clear();
    // Entries of deleted calls would otherwise keep counting as focused.
    mFocusedCallsMap.clear();
    resip::Lock guard(mCallStatesLocksMutex);
    mCallStatesMutexes.clear();
    mCallStatesLocks.clear();
}

// ---- check-out -------------------------------------------------------------------

std::shared_ptr<resip::RWMutex> CallManager::callLock(const std::string& callId)
{
    // Looks the lock up without waiting for it. The returned shared pointer keeps it alive even if
    // the call is deleted right afterwards; null means the call is not registered.
    resip::ReadLock registry(mCallStatesMapGlobalMutex);
    resip::Lock guard(mCallStatesLocksMutex);
    auto m = mCallStatesMutexes.find(callId);
    return m == mCallStatesMutexes.end() ? nullptr : m->second;
}

// Waits for the call and marks it as checked out; true means failure. It can block for as long as
// another thread holds the call, so the caller must have given up the registry and table locks. On
// success the per-call lock stays held until releaseCallState().
bool CallManager::checkOut(const std::string& callId, const std::shared_ptr<resip::RWMutex>& lock)
{
    lock->writelock();
    resip::Lock guard(mCallStatesLocksMutex);
    auto m = mCallStatesMutexes.find(callId);
    // Finding an entry is not enough: a call registered anew under the same Call-ID has another
    // lock, and the record looked up before the wait would then be a deleted one.
    if (m == mCallStatesMutexes.end() || m->second != lock)
    {
        // Deleted while we waited.
        lock->unlock();
        return true;
    }
    // releaseCallState() removes its entry before it unlocks, so a thread that has waited its turn
    // finds the Call-ID free here.
    if (mCallStatesLocks.count(callId))
    {
        lock->unlock();
        ErrLog(<< "lockCallState(): failed to lock " << callId);
        return true;
    }
    mCallStatesLocks[callId] = lock;
    return false;
}

// Checks a call out without returning its record. As with a fetch, success has to be matched by a
// releaseCallState().
bool CallManager::lockCallState(const std::string& callId)
{
    std::shared_ptr<resip::RWMutex> lock = callLock(callId);
    if (!lock)
    {
        ErrLog(<< "lockCallState(): failed to lock " << callId);
        return true;
    }
    return checkOut(callId, lock);
}

// The common path of all fetches. A non-null result is checked out and has to be released, except
// when the caller already holds that call: then it is returned without a second check-out, and the
// one release still due covers both. With holdsCall set, heldCallId must name a call that the
// caller really holds, since nothing else protects the record then.
CS* CallManager::checkedOutRecord(const std::string& callId, bool holdsCall,
                                  const std::string& heldCallId)
{
    CallState* record = nullptr;
    std::shared_ptr<resip::RWMutex> lock;
    {
        resip::ReadLock registry(mCallStatesMapGlobalMutex);
        auto r = mCallStatesMap.find(callId);
        if (r == mCallStatesMap.end())
            return nullptr;
        // The pointer is only remembered here. It may be used once checkOut() has confirmed that
        // the record is still registered.
        record = r->second;
        // The per-call lock cannot be taken twice, so waiting for a call that one holds oneself
        // would not end.
        if (holdsCall && callId == heldCallId)
            return record;
        resip::Lock guard(mCallStatesLocksMutex);
        auto m = mCallStatesMutexes.find(callId);
        if (m == mCallStatesMutexes.end())
            return nullptr;
        lock = m->second;
    }
    // The per-call lock still belongs to the record found above when the
    // check-out succeeds: both leave the tables together.
    return checkOut(callId, lock) ? nullptr : record;
}

// May wait until another thread releases the call. Null means that the call is unknown or was
// deleted in the meantime.
CS* CallManager::fetchCallState(std::string callId, bool holdsCall, std::string heldCallId)
{
    return checkedOutRecord(callId, holdsCall, heldCallId);
}

CS* CallManager::fetchCallState(const resip::SipMessage& msg, bool holdsCall,
                                std::string heldCallId)
{
    std::string callId;
    if (!callIdOf(msg, &callId))
    {
        ErrLog(<< "fetchCallState(): missing call_id header!");
        return nullptr;
    }
    return checkedOutRecord(callId, holdsCall, heldCallId);
}

CS* CallManager::fetchCallInFocus(char* /*err*/, bool holdsCall, std::string heldCallId)
{
    // The Call-IDs are copied so that both locks are free before the wait for a call begins.
    std::vector<std::string> focused;
    {
        resip::ReadLock registry(mCallStatesMapGlobalMutex);
        resip::ReadLock focus(mFocusedCallsMapRwMutex);
        for (auto& f : mFocusedCallsMap)
            focused.push_back(f.first);
    }
    // Tries the calls in Call-ID order and returns the first one that can be checked out. If "a"
    // was deleted after the copy was made, "b" is tried next. A call that is merely in use is
    // waited for, not passed over.
    for (auto& callId : focused)
        if (CallState* record = checkedOutRecord(callId, holdsCall, heldCallId))
            return record;
    return nullptr;
}

// Finds a call by the other party's address. The search only notes the Call-ID; the check-out
// follows once the registry lock is free.
CS* CallManager::fetchCallStateByPeerAddr(CallState::CallType type, const resip::NameAddr& peer,
                                          bool holdsCall, std::string heldCallId)
{
    std::string found;
    {
        resip::ReadLock registry(mCallStatesMapGlobalMutex);
        resip::Uri uri;
        // resip parses headers lazily, so a malformed address may throw only when it is first read
        // here.
        try
        {
            uri = peer.uri();
        }
        catch (std::exception& e)
        {
            ErrLog(<< "fetchCallStateByPeerAddr(): " << e.what());
            return nullptr;
        }
        // Any type other than CALL_PLACED is treated as a received call.
        CallState::CallType side =
            type == CallState::CALL_PLACED ? CallState::CALL_PLACED : CallState::CALL_RECEIVED;
        // Deletion needs the registry lock for writing, so no record can disappear during the
        // loop. If several calls match, the first in Call-ID order is taken.
        for (auto& entry : mCallStatesMap)
            if (entry.second->invitePeerEquals(side, uri))
            {
                found = entry.first;
                break;
            }
    }
    if (found.empty())
        return nullptr;
    // The call can be deleted between the search and the check-out, so a match may still end in
    // null.
    CallState* record = checkedOutRecord(found, holdsCall, heldCallId);
    if (!record)
        ErrLog(<< "fetchCallStateByPeerAddr(): failed to lock " << found);
    return record;
}

// Ends a check-out and returns true on failure. The caller must not use the record afterwards
// unless it fetches it again, because a waiting deletion can then go ahead.
bool CallManager::releaseCallState(CallState* call, char* err)
{
    if (!call)
    {
        setErr(err, "invalid lock / call state");
        ErrLog(<< "releaseCallState(): invalid lock / call state");
        return true;
    }
    // Read while the call is still held; once the lock is free the record may be deleted.
    std::string callId = call->getCallId().str();
    std::shared_ptr<resip::RWMutex> held;
    {
        resip::Lock guard(mCallStatesLocksMutex);
        auto l = mCallStatesLocks.find(callId);
        if (l == mCallStatesLocks.end())
        {
            setErr(err, "call state not locked. released.");
            DebugLog(<< "releaseCallState(): call state not locked. released.");
            return true;
        }
        // A checked-out call should still be registered, since deleteCallState() waits for its
        // release. If its lock is missing, the check-out entry is left in place and nothing is
        // unlocked.
        if (!mCallStatesMutexes.count(callId))
        {
            setErr(err, "critical error. missing mutex!");
            ErrLog(<< "releaseCallState(): critical error. missing mutex!");
            return true;
        }
        // The entry has to go before the unlock. Otherwise the next thread would get the lock,
        // find the call marked as checked out and give up.
        held = l->second;
        mCallStatesLocks.erase(l);
    }
    held->unlock();
    return false;
}

// ---- queries and focus --------------------------------------------------------------

bool CallManager::exists(std::string callId)
{
    // A snapshot only: the call may be added or deleted as soon as the lock is released, so code
    // that depends on the answer has to check again under its own lock.
    resip::ReadLock registry(mCallStatesMapGlobalMutex);
    return mCallStatesMap.count(callId) != 0;
}

bool CallManager::exists(const resip::SipMessage& msg)
{
    std::string callId;
    if (!callIdOf(msg, &callId))
    {
        ErrLog(<< "exists(): missing call id in sip message");
        return false;
    }
    return exists(callId);
}

bool CallManager::isFocused(std::string callId)
{
    resip::ReadLock focus(mFocusedCallsMapRwMutex);
    return mFocusedCallsMap.count(callId) != 0;
}

bool CallManager::isFocused(const resip::SipMessage& msg)
{
    std::string callId;
    if (!callIdOf(msg, &callId))
    {
        ErrLog(<< "isFocused(): missing call id header in sip message");
        return true;
    }
    return isFocused(callId);
}

// Adds a registered call to the focus set; true means failure. Focusing a call that is already in
// focus succeeds and changes nothing. Other calls keep their focus, so several can have it at
// once.
bool CallManager::focus(std::string callId, char* err)
{
    // The registry lock stays held until the entry is in, so a deletion
    // cannot slip in between the check and the insertion.
    resip::ReadLock registry(mCallStatesMapGlobalMutex);
    if (!mCallStatesMap.count(callId))
    {
        setErr(err, "Cannot focus a call that does not exist!");
        ErrLog(<< "focus(): Cannot focus a call that does not exist!");
        return true;
    }
    resip::WriteLock focus(mFocusedCallsMapRwMutex);
    if (mFocusedCallsMap.count(callId))
    {
        DebugLog(<< "focus(): call already focused");
        return false;
    }
    mFocusedCallsMap[callId] = true;
    return false;
}

bool CallManager::focus(const resip::SipMessage& msg, char* err)
{
    std::string callId;
    if (!callIdOf(msg, &callId))
    {
        setErr(err, "missing call id header in sip message");
        ErrLog(<< "focus(): missing call id header in sip message");
        return true;
    }
    return focus(callId, err);
}

// Goes from the record to its INVITE and from there to the Call-ID, which the other overloads use.
// The caller has to keep the record alive meanwhile.
bool CallManager::focus(CallState* call, char* err)
{
    clearErr(err);
    const resip::SipMessage* invite = call ? call->getInviteSipMessage() : nullptr;
    if (!invite)
    {
        setErr(err, "invalid call state. missing sip message");
        ErrLog(<< "focus(): invalid call state. missing sip message");
        return true;
    }
    return focus(*invite, err);
}

// Focuses the newest call of a protocol, provided that none of that protocol is in focus. It waits
// for each call in turn, so the calling thread must not hold one.
bool CallManager::focusMostRecent(CallState::SessionProtocol protocol, char* err)
{
    unsigned int inFocus = numCallsInFocus(protocol);
    if (inFocus != 0)
    {
        ErrLog(<< "focusMostRecent(): looks like there are " << inFocus
               << " calls in focus. cannot focus most recent!");
        return true;
    }
    std::vector<std::string> ids;
    {
        resip::ReadLock registry(mCallStatesMapGlobalMutex);
        for (auto& entry : mCallStatesMap)
            ids.push_back(entry.first);
    }
    // Each record is checked out only while its protocol and creation time
    // are read: keeping the candidate while waiting for the next record could
    // wait in a circle with a thread that holds that record and waits for
    // the candidate (answering does).
    std::string candidate;
    uint64_t newest = 0;
    char releaseErr[kErrSize];
    for (auto& callId : ids)
    {
        CallState* record = checkedOutRecord(callId, false, std::string());
        if (!record)
            continue;
        // The comparison is strict, so of two calls created in the same millisecond the first in
        // Call-ID order is kept. With the times 100, 300 and 200 the first two each become the
        // candidate and the third does not.
        if (record->getSessionProtocol() == protocol && record->createTimeMs() > newest)
        {
            candidate = callId;
            newest = record->createTimeMs();
        }
        if (releaseCallState(record, releaseErr))
            ErrLog(<< "focusMostRecent(): failed to release most recent call state: "
                   << releaseErr);
    }
    if (candidate.empty())
    {
        setErr(err, "failed to focus a call. could not find a call state to focus");
        ErrLog(<< "focusMostRecent(): failed to focus a call. could not find a call state to "
                  "focus");
        return true;
    }
    // The candidate was released above and may be gone by now; focus() checks for that and then
    // reports failure.
    return focus(candidate, err);
}

// The protocol is read from each record while it is checked out, so this waits for calls that are
// in use and the calling thread must not hold any listed one. Calls deleted since the list was
// made are not counted. The text in who only introduces the log line.
unsigned int CallManager::countOfProtocol(const std::vector<std::string>& ids,
                                          CallState::SessionProtocol protocol, const char* who)
{
    unsigned int count = 0;
    char err[kErrSize];
    for (auto& callId : ids)
    {
        CallState* record = checkedOutRecord(callId, false, std::string());
        if (!record)
            continue;
        if (record->getSessionProtocol() == protocol)
            ++count;
        if (releaseCallState(record, err))
            ErrLog(<< who << "failed to release call state " << err);
    }
    return count;
}

unsigned int CallManager::numCalls(CallState::SessionProtocol protocol)
{
    std::vector<std::string> ids;
    {
        resip::ReadLock registry(mCallStatesMapGlobalMutex);
        // The total is simply the size of the map, so this case does not wait for any call. A
        // count by protocol has to visit the records after the registry lock is given up.
        if (protocol == CallState::ALL_PROTOCOLS)
            return static_cast<unsigned int>(mCallStatesMap.size());
        for (auto& entry : mCallStatesMap)
            ids.push_back(entry.first);
    }
    return countOfProtocol(ids, protocol, "numCalls(): ");
}

unsigned int CallManager::numCallsInFocus(CallState::SessionProtocol protocol)
{
    std::vector<std::string> ids;
    {
        resip::ReadLock registry(mCallStatesMapGlobalMutex);
        resip::ReadLock focus(mFocusedCallsMapRwMutex);
        // The size of the focus set is enough here too, without a check-out.
        if (protocol == CallState::ALL_PROTOCOLS)
            return static_cast<unsigned int>(mFocusedCallsMap.size());
        for (auto& entry : mFocusedCallsMap)
            ids.push_back(entry.first);
    }
    return countOfProtocol(ids, protocol, "numCallsInFocus(): ");
}

// ---- texts of a message ------------------------------------------------------------

resip::Data CallManager::extractCallId(const resip::SipMessage& msg)
{
    if (!msg.exists(resip::h_CallId))
    {
        // A missing header gives an empty text, which is the caller's only sign of it.
        ErrLog(<< "extractCallId(): call id header missing in sip message");
        return resip::Data();
    }
    return msg.header(resip::h_CallId).value();
}

// Hashes the Call-ID and both parties into one hexadecimal text that does not depend on who is
// named as sender.
std::string CallManager::makeDialogId(const std::string& callId, const std::string& fromUser,
                                      const std::string& fromHost, const std::string& fromTag,
                                      const std::string& toUser, const std::string& toHost,
                                      const std::string& toTag, bool* /*err*/, char* /*errText*/)
{
    std::string from = "<sip:" + fromUser + "@" + fromHost + ">;tag=" + fromTag;
    std::string to = "<sip:" + toUser + "@" + toHost + ">;tag=" + toTag;
    // Putting the parties in text order gives both directions of a dialog the same id. From bob to
    // alice and from alice to bob, the part beginning "<sip:alice" comes first either way.
    const std::string& first = from <= to ? from : to;
    const std::string& second = from <= to ? to : from;
    std::string text = callId + ":" + first + ":" + second;
    MD5 digest;
    // The fixed separators keep the text from being empty, so it has a first character to point
    // at.
    digest.update(reinterpret_cast<unsigned char*>(&text[0]),
                  static_cast<unsigned int>(text.size()));
    digest.finalize();
    char* hex = digest.hex_digest();
    std::string result(hex);
    // The digest text is an array that belongs to the caller, so it is freed once result has its
    // copy.
    delete[] hex;
    return result;
}

// Returns an empty string on failure. Both err and the text buffer report the reason, and err may
// be null.
std::string CallManager::makeDialogId(const resip::SipMessage& msg, bool* err, char* errText)
{
    if (err)
        *err = false;
    // Headers are parsed when first read, so a malformed From or To can throw inside this block.
    // The handler turns that into an ordinary failure.
    try
    {
        if (!msg.exists(resip::h_CallId))
        {
            if (err)
                *err = true;
            setErr(errText, "failed to find call id header in sip message");
            ErrLog(<< "makeDialogId(): failed to find call id header in sip message");
            return std::string();
        }
        if (!msg.exists(resip::h_From))
        {
            if (err)
                *err = true;
            setErr(errText, "failed to find from header in sip message");
            ErrLog(<< "makeDialogId(): failed to find from header in sip message");
            return std::string();
        }
        if (!msg.exists(resip::h_To))
        {
            if (err)
                *err = true;
            setErr(errText, "failed to find to header in sip message");
            ErrLog(<< "makeDialogId(): failed to find to header in sip message");
            return std::string();
        }
        const resip::Uri& from = msg.header(resip::h_From).uri();
        const resip::Uri& to = msg.header(resip::h_To).uri();
        std::string fromTag = from.exists(resip::Data("from-tag"))
                                  ? from.param(resip::Data("from-tag")).str()
                                  : std::string();
        std::string toTag = to.exists(resip::Data("to-tag")) ? to.param(resip::Data("to-tag")).str()
                                                             : std::string();
        return makeDialogId(msg.header(resip::h_CallId).value().str(), from.user().str(),
                            from.host().str(), fromTag, to.user().str(), to.host().str(), toTag,
                            err, errText);
    }
    catch (std::exception& e)
    {
        if (err)
            *err = true;
        setErr(errText, "exception thrown in makeDialogId!");
        ErrLog(<< "makeDialogId(): exception thrown in makeDialogId! " << e.what());
        return std::string();
    }
}

// Sets at most one quality bit on top of the base value and returns the sum as decimal text. A
// quality of 40 is above 25 but not above 50, so 0xF0 | 0x02 = 0xF2 gives "242". Above 100 no bit
// is added and the result is "240".
std::string CallManager::getCallQualityBitmask(unsigned long long quality, bool* /*err*/,
                                               char* /*errText*/)
{
    uint8_t flags = BRV_CQBM_FLAG_ALL_OFF;
    if (quality <= 25)
        flags |= BRV_CQBM_FLAG_CALL_Q1;
    else if (quality <= 50)
        flags |= BRV_CQBM_FLAG_CALL_Q2;
    else if (quality <= 100)
        flags |= BRV_CQBM_FLAG_CALL_Q3;
    return std::to_string(static_cast<unsigned int>(flags));
}

} // namespace brevanto
