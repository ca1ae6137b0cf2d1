// The call record's own operations: construction and destruction, the
// stored messages and SDPs, the state machine, the SRTP decision, the voice
// channel and what runs on it (recording, DTMF, statistics, volume, merging,
// file mixing), re-INVITE detection and the caller id.
#include "CallManager.h"

#include "BrevantoAPI.h"
#include "CallStateInternal.h"
#include "SdpFactory/SdpFactory.h"
#include "resip/dum/InviteSession.h"
#include "resip/rutil/Log.h"
#include "resip/rutil/Timer.h"

#include <cstdio>
#include <cstring>

// The logging macros of Log.h read this name at the place where they are expanded, so it has to be
// defined ahead of the first log line; it files the messages below under the APP subsystem.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::APP

namespace brevanto
{

using callstate::clearErr;
using callstate::kErrSize;
using callstate::setErr;

namespace
{
const char* stateName(CallManager::CallState::CallStateEnum s)
{
    // The switch has no default, so a compiler with switch warnings on can point out an enumerator
    // added later without a name here.
    switch (s)
    {
    case CallManager::CallState::CallState_START:
        return "CallState_START";
    case CallManager::CallState::CallState_INPROGRESS:
        return "CallState_INPROGRESS";
    case CallManager::CallState::CallState_ANSWER:
        return "CallState_ANSWER";
    case CallManager::CallState::CallState_CONNECTED:
        return "CallState_CONNECTED";
    case CallManager::CallState::CallState_TERMINATED:
        return "CallState_TERMINATED";
    }
    // Reached only with a value outside the enumeration, so a log line gets a printable text even
    // then.
    return "CallState_UNKNOWN";
}

// The record in an SDP slot, read under the slot's lock; "sdp is null" in err
// when the slot is empty.
CallStateSdp* guardedSdp(resip::RWMutex& mutex, CallStateSdp* const& slot, char* err)
{
    clearErr(err);
    resip::ReadLock lock(mutex);
    // slot is a reference to the record's member, so the pointer is read here, under the lock.
    // Passed by value it would be read at the call site, before the lock is taken. The lock ends
    // with this function; the record behind the pointer is kept alive by the caller's check-out,
    // not by the lock.
    if (!slot)
        setErr(err, "sdp is null");
    return slot;
}
} // namespace

typedef CallManager::CallState CS;

// ---- construction ------------------------------------------------------------

CS::CallState(std::string user, std::string password, std::string relay, MediaEngine* engine,
              bool iceSupport, AVEvents* tones, EventListeners* listeners, bool outbound,
              resip::DialogUsageManager* dum, unsigned long long ownNetQuality, unsigned int uaId)
    : mState(CallState_START), mCreateTimeMs(0), mEventListeners(listeners), mAvEvents(tones),
      mUaId(uaId), mSrtpPolicy(SRTP_IF_POSSIBLE), mOutbound(outbound), mDum(dum),
      mOwnNetQuality(ownNetQuality), mRemoteIpSet(false), mLbsFetched(false), mOnHold(false),
      mInviteMsg(nullptr), mReinviteMsg(nullptr), mAnswerMsg(nullptr), mSessionHandle(nullptr),
      mSessionProtocol(SIP), mLocalSdp(nullptr), mRemoteSdp(nullptr), mReinviteSdp(nullptr),
      mIceSupport(iceSupport), mRendezvous(false), mPeerRendezvousParams(nullptr),
      mMediaEngine(nullptr), mTransportsInitialized(false), mSdpFactory(nullptr),
      mMediaMode(BREV_MEDIA_MODE_MERGED_SIMPLEX), mMediaModeSet(false), mChannelId(-1),
      mShuttingDown(false), mSrtpNegotiated(false), mMediaStream(nullptr), mTerminating(false)
{
    DebugLog(<< "CallState(): [called] new call state for: " << user << "  user_agent: " << uaId);
    mCreateTimeMs = resip::Timer::getTimeMs();

    char value[128];
    memset(value, 0, sizeof(value));
    char err[kErrSize] = {0};
    // A true result means the property could not be read, and the policy falls back to
    // SRTP_IF_POSSIBLE. The property's numbers are not those of SrtpPolicy: "1" selects
    // SRTP_IF_POSSIBLE, whose value is 2, and "2" selects SRTP_ALWAYS, whose value is 1.
    // Converting the text to a number and casting it would therefore swap the two.
    if (CBrevantoAPI::getPropertyValue("audio::security::encryption", value, sizeof(value), err))
    {
        DebugLog(<< "CallState(): " << err);
        mSrtpPolicy = SRTP_IF_POSSIBLE;
    }
    else if (strcmp(value, "0") == 0)
        mSrtpPolicy = SRTP_NEVER;
    else if (strcmp(value, "1") == 0)
        mSrtpPolicy = SRTP_IF_POSSIBLE;
    else if (strcmp(value, "2") == 0)
        mSrtpPolicy = SRTP_ALWAYS;
    else
    {
        WarningLog(<< "CallState(): invalid audio::security::encryption of: " << value);
        mSrtpPolicy = SRTP_IF_POSSIBLE;
    }

    // Creates the SDP factory, without which makeLocalSdp fails. As this uses up the one permitted
    // initialisation, a later initTransports on the same record answers true and changes nothing.
    initTransports(user, password, relay, engine);
}

// Delegates to the placed-call form, so the policy and the transports are set up in one place. The
// INVITE is cloned, which leaves the caller's message with the caller, and its headers are parsed
// before the constructor returns, while no other thread can know the record.
CS::CallState(std::string user, std::string password, std::string relay, MediaEngine* engine,
              bool iceSupport, const resip::SipMessage& invite, AVEvents* tones,
              EventListeners* listeners, bool outbound, resip::DialogUsageManager* dum,
              unsigned long long ownNetQuality, unsigned int uaId)
    : CallState(user, password, relay, engine, iceSupport, tones, listeners, outbound, dum,
                ownNetQuality, uaId)
{
    mInviteMsg = static_cast<resip::SipMessage*>(invite.clone());
    primeHeaders(*mInviteMsg);
}

CS::~CallState()
{
    // Channel 0 is a valid channel; only a negative id means that none was ever allocated.
    // Failures in this block are logged and do not stop the rest of the destruction.
    if (mChannelId >= 0 && mMediaEngine)
    {
        char err[kErrSize] = {0};
        DebugLog(<< "~CallState(): releasing me chan_id: " << mChannelId);
        if (MediaEngine::releaseVoiceChannel(mChannelId, err))
            ErrLog(<< "~CallState(): " << err);
        // Emptied so that a text left by the channel release cannot appear as the reason of the
        // SRTP step.
        err[0] = 0;
        if (MediaEngine::toggleSRTPSession(mChannelId, false, err, false))
            ErrLog(<< "~CallState(): " << err);
    }
    {
        // A location lookup running on the record finishes first.
        resip::WriteLock lock(mLbsMutex);
    }
    // The record owns everything deleted from here on, and slots that were never filled are null,
    // which delete ignores. The media engine, the tones, the listeners and the dialog usage
    // manager are borrowed pointers and are left alone.
    delete mAnswerMsg;
    freeMediaStream();
    delete mInviteMsg;
    delete mReinviteMsg;
    delete mSessionHandle;
    delete mSdpFactory;
    delete mLocalSdp;
    delete mRemoteSdp;
    delete mReinviteSdp;
    delete mPeerRendezvousParams;
}

// The SIP stack parses a header at its first access, even through a const message, so merely
// calling these accessors does the work and their results are dropped. A header that is absent is
// skipped. One that cannot be parsed ends the priming, which is only logged: the headers after it
// are then parsed when they are first read.
void CS::primeHeaders(const resip::SipMessage& msg)
{
    try
    {
        if (msg.exists(resip::h_CallId))
            msg.header(resip::h_CallId).value();
        if (msg.exists(resip::h_From))
            msg.header(resip::h_From).uri().params();
        if (msg.exists(resip::h_To))
            msg.header(resip::h_To).uri().params();
        if (msg.exists(resip::h_CSeq))
            msg.header(resip::h_CSeq).sequence();
    }
    catch (std::exception& e)
    {
        DebugLog(<< "primeHeaders(): " << e.what());
    }
}

// The comparison is the stack's URI equality, not a comparison of text. If the chosen header is
// absent, own stays an empty URI and is compared as such. Without a stored INVITE, or when parsing
// throws, the answer is false.
bool CS::invitePeerEquals(CallType type, const resip::Uri& uri)
{
    resip::ReadLock lock(mInviteMutex);
    if (!mInviteMsg)
        return false;
    try
    {
        resip::Uri own;
        if (type == CALL_PLACED)
        {
            if (mInviteMsg->exists(resip::h_To))
                own = mInviteMsg->header(resip::h_To).uri();
        }
        else if (mInviteMsg->exists(resip::h_From))
            own = mInviteMsg->header(resip::h_From).uri();
        return own == uri;
    }
    catch (std::exception& e)
    {
        ErrLog(<< "invitePeerEquals(): " << e.what());
        return false;
    }
}

// ---- stored messages and handle ------------------------------------------------

const resip::SipMessage* CS::getInviteSipMessage()
{
    resip::ReadLock lock(mInviteMutex);
    // The lock covers the read of the pointer, not the use of the message. The message lives until
    // the next setInviteSipMessage or the end of the record, so a caller that goes on using it
    // should have the record checked out. The answer and re-INVITE getters follow the same rule.
    return mInviteMsg;
}

const resip::SipMessage* CS::getAnswerSipMessage()
{
    resip::ReadLock lock(mAnswerMutex);
    return mAnswerMsg;
}

const resip::SipMessage* CS::getReinviteSipMessage()
{
    resip::ReadLock lock(mReinviteMutex);
    return mReinviteMsg;
}

bool CS::setInviteSipMessage(const resip::SipMessage& invite, char* /*err*/)
{
    // Cloning and parsing come before the lock, so readers wait only for the exchange of the
    // pointers and never meet a message that is not primed. Since the copy exists before the old
    // message is deleted, passing in the stored message itself works too.
    resip::SipMessage* copy = static_cast<resip::SipMessage*>(invite.clone());
    primeHeaders(*copy);
    resip::WriteLock lock(mInviteMutex);
    // Used once; a second call must not leak the first copy.
    delete mInviteMsg;
    mInviteMsg = copy;
    return false;
}

// Replaces the stored INVITE, so the results of getCallId, getCallerId and isReinvite follow the
// new message from here on.
bool CS::updateInviteSipMessage(const resip::SipMessage& invite, char* err)
{
    return setInviteSipMessage(invite, err);
}

bool CS::setAnswerSipMessage(const resip::SipMessage& msg, char* /*err*/)
{
    resip::SipMessage* copy = static_cast<resip::SipMessage*>(msg.clone());
    resip::WriteLock lock(mAnswerMutex);
    // A later answer replaces the earlier one, and pointers handed out by getAnswerSipMessage end
    // here. The error buffer is not touched, so a text already in it stays.
    delete mAnswerMsg;
    mAnswerMsg = copy;
    return false;
}

bool CS::setReinviteSipMessage(const resip::SipMessage& msg, char* err)
{
    clearErr(err);
    resip::SipMessage* copy = static_cast<resip::SipMessage*>(msg.clone());
    resip::WriteLock lock(mReinviteMutex);
    delete mReinviteMsg;
    mReinviteMsg = copy;
    return false;
}

const resip::InviteSessionHandle* CS::getSessionHandle()
{
    resip::ReadLock lock(mSessionHandleMutex);
    return mSessionHandle;
}

// The record keeps a heap copy of its own, so null can stand for "no session yet", which
// isReinvite tests. A pointer obtained from getSessionHandle is invalid after the next call of
// this method. The result is always false, meaning success.
bool CS::setSessionHandle(const resip::InviteSessionHandle& session)
{
    resip::WriteLock lock(mSessionHandleMutex);
    if (mSessionHandle)
    {
        DebugLog(<< "setSessionHandle(): delete previously set handle ...");
        delete mSessionHandle;
    }
    mSessionHandle = new resip::InviteSessionHandle(session);
    return false;
}

// ---- plain accessors -------------------------------------------------------------

CS::SessionProtocol CS::getSessionProtocol()
{
    return mSessionProtocol;
}

void CS::setSessionProtocol(SessionProtocol protocol)
{
    mSessionProtocol = protocol;
}

uint64_t CS::createTimeMs()
{
    return mCreateTimeMs;
}

unsigned int CS::uaId()
{
    return mUaId;
}

SdpFactory* CS::getSdpFactory()
{
    return mSdpFactory;
}

std::string CS::callSubject()
{
    resip::ReadLock lock(mSubjectMutex);
    return mSubject;
}

std::string CS::callerJabberId()
{
    resip::ReadLock lock(mJabberIdMutex);
    return mCallerJabberId;
}

std::string CS::getPeerNetQualityBitMask(char* err)
{
    clearErr(err);
    resip::ReadLock lock(mPeerCqbmMutex);
    return mPeerCqbm;
}

bool CS::isCallOnHold()
{
    resip::ReadLock lock(mOnHoldMutex);
    return mOnHold;
}

bool CS::isShuttingDown()
{
    resip::ReadLock lock(mShuttingDownMutex);
    return mShuttingDown;
}

void CS::isShuttingDown(bool shuttingDown)
{
    resip::WriteLock lock(mShuttingDownMutex);
    mShuttingDown = shuttingDown;
}

bool CS::isTerminating()
{
    resip::WriteLock lock(mTerminatingMutex);
    return mTerminating;
}

void CS::isTerminating(bool /*terminating*/)
{
    resip::WriteLock lock(mTerminatingMutex);
    mTerminating = true;
}

bool CS::isSdpUpdatePending()
{
    return false;
}

// ---- SDP records -------------------------------------------------------------------

CallStateSdp* CS::getLocalSdp(char* err)
{
    return guardedSdp(mLocalSdpMutex, mLocalSdp, err);
}

CallStateSdp* CS::getRemoteSdp(char* err)
{
    return guardedSdp(mRemoteSdpMutex, mRemoteSdp, err);
}

CallStateSdp* CS::getReinviteSdp(char* err)
{
    return guardedSdp(mReinviteSdpMutex, mReinviteSdp, err);
}

bool CS::setLocalSdp(CallStateSdp* sdp, char* err)
{
    clearErr(err);
    resip::WriteLock lock(mLocalSdpMutex);
    // This method fills an empty slot only and treats a second record as an error; makeLocalSdp is
    // the one that replaces a record already there.
    if (mLocalSdp)
    {
        setErr(err, "sdp is not null");
        ErrLog(<< "setLocalSdp(): sdp is not null");
        return true;
    }
    if (!sdp)
    {
        setErr(err, "sdp is null");
        ErrLog(<< "setLocalSdp(): sdp is null");
        return true;
    }
    // The given record keeps its shell; the parts it shares now belong to
    // the copy.
    sdp->setCopied(true);
    mLocalSdp = new CallStateSdp(*sdp);
    // The stored record is the one that answers for the shared parts from now on, so its flag is
    // set explicitly, after the source was marked as copied. Setting only one of the two flags
    // would leave both records, or neither, responsible for the same parts.
    mLocalSdp->setCopied(false);
    return false;
}

CallStateSdp* CS::makeLocalSdp(char* err, CallStateSdp* remote)
{
    clearErr(err);
    // Held for the whole build, so getLocalSdp on another thread waits and then sees either the
    // finished record or an empty slot.
    resip::WriteLock lock(mLocalSdpMutex);
    // The old record goes first, whatever follows: after any failure below, the slot is empty and
    // getLocalSdp reports "sdp is null". Pointers to the previous local record must not be used
    // after this call.
    delete mLocalSdp;
    mLocalSdp = nullptr;
    if (!mSdpFactory)
    {
        setErr(err, "transports not initialized");
        ErrLog(<< "makeLocalSdp(): transports not initialized");
        return nullptr;
    }
    CallStateSdp* sdp = remote ? mSdpFactory->getAnswerSdp(remote, mIceSupport, err)
                               : mSdpFactory->getOfferSdp(mIceSupport, err);
    if (!sdp)
    {
        ErrLog(<< "makeLocalSdp(): " << err);
        return nullptr;
    }
    if (!sdp->sdp())
    {
        ErrLog(<< "makeLocalSdp(): sdp contents is null");
        // The new record has not been put into the slot yet, so nothing else would free it.
        delete sdp;
        return nullptr;
    }
    // The slot owns the record; the pointer returned is for use only and must not be deleted by
    // the caller.
    mLocalSdp = sdp;
    return mLocalSdp;
}

// ---- transports, media mode, channel -------------------------------------------------

bool CS::initTransports(std::string /*user*/, std::string /*password*/, std::string /*relay*/,
                        MediaEngine* engine)
{
    resip::WriteLock lock(mTransportsMutex);
    // A second call fails before anything is assigned, because a new factory would replace the one
    // in use and leak it.
    if (mTransportsInitialized)
    {
        ErrLog(<< "initTransports(): transports already intialized");
        return true;
    }
    mMediaEngine = engine;
    mSdpFactory = new SdpFactory(engine);
    mTransportsInitialized = true;
    return false;
}

bool CS::setMediaMode(BREV_MEDIA_MODE mode, char* err)
{
    clearErr(err);
    // A separate flag is needed because the initial mode, BREV_MEDIA_MODE_MERGED_SIMPLEX, is also
    // a valid choice: its value alone cannot tell whether somebody set it. Setting even the same
    // mode a second time fails.
    if (mMediaModeSet)
    {
        setErr(err, "mode already set and can be set only once!");
        ErrLog(<< "setMediaMode(): mode already set and can be set only once!");
        return true;
    }
    mMediaMode = mode;
    mMediaModeSet = true;
    return false;
}

int CS::getMediaEngineChannelId(bool create, char* err)
{
    clearErr(err);
    // A channel is allocated at most once per record and kept until the destructor releases it.
    // With create false this is a plain read that may answer -1.
    if (create && mChannelId == -1)
    {
        DebugLog(<< "getMediaEngineChannelId(): create channel ...");
        int id = -1;
        // The engine writes into a local id, so the record takes over only an id that was
        // allocated successfully. After a failure it stays at -1, and the next call with create
        // true tries again.
        if (MediaEngine::getNextAvailableVoiceChannelId(&id, err))
        {
            ErrLog(<< "getMediaEngineChannelId(): " << err);
            mChannelId = -1;
        }
        else
            mChannelId = id;
    }
    return mChannelId;
}

namespace
{
// The call's channel for an operation; false when the call has none.
bool channelOf(CS* call, const char* op, int* channel, char* err)
{
    clearErr(err);
    *channel = call->getMediaEngineChannelId(false, err);
    // The operations below only look for a channel and never allocate one, so on a call whose
    // media has not been set up they stop here. Ids from 0 upwards are accepted.
    if (*channel < 0)
    {
        setErr(err, "invalid channle id!");
        ErrLog(<< op << "(): invalid channle id!");
        return false;
    }
    return true;
}
} // namespace

bool CS::startRecordingCall(std::string file, char* err, bool warnPeer)
{
    int channel;
    if (!channelOf(this, "startRecordingCall", &channel, err))
        return true;
    return MediaEngine::startRecordingChannel(channel, file.c_str(), err, warnPeer);
}

bool CS::pauseRecordingCall(char* err, bool warnPeer)
{
    int channel;
    if (!channelOf(this, "pauseRecordingCall", &channel, err))
        return true;
    return MediaEngine::pauseRecordingChannel(channel, err, warnPeer, false);
}

bool CS::stopRecordingCall(char* err, bool warnPeer)
{
    int channel;
    if (!channelOf(this, "stopRecordingCall", &channel, err))
        return true;
    return MediaEngine::stopRecordingChannel(channel, err, warnPeer, false);
}

bool CS::sendDTMF(BREV_DTMF digit, int method, char* err)
{
    int channel;
    if (!channelOf(this, "sendDTMF", &channel, err))
        return true;
    // The remote SDP is required for each method, also for those that do not consult it, so no
    // digit goes out before the peer's SDP is stored. The text that getRemoteSdp wrote is replaced
    // by this operation's own.
    CallStateSdp* remote = getRemoteSdp(err);
    if (!remote)
    {
        setErr(err, "invalid answer sdp");
        ErrLog(<< "sendDTMF(): invalid answer sdp");
        return true;
    }
    bool inBand;
    switch (method)
    {
    case 0:
        inBand = true;
        break;
    case 1:
        inBand = false;
        break;
    case 2:
        // Method 2 chooses by what the peer's SDP offers. RFC 2833 events win when both ways are
        // supported, in-band tones are the fallback, and a peer with neither gets no digit and the
        // caller an error.
        if (remote->rfc2833DtmfSupported())
        {
            DebugLog(<< "sendDTMF(): dtmf sent oob/rfc-2833");
            inBand = false;
        }
        else if (remote->inBandDtmfSupported())
        {
            DebugLog(<< "sendDTMF(): dtmf sent inband");
            inBand = true;
        }
        else
        {
            setErr(err, "in-band dtmf not supported");
            ErrLog(<< "sendDTMF(): in-band dtmf not supported");
            return true;
        }
        break;
    default:
        return false;
    }
    // The record stores the engine's channel id, and getChannel turns it into the kit's channel.
    // DTMF, statistics, volume and mute calls take the converted number, whereas the recording
    // calls take the id itself; mixing them up would address another channel.
    bool failed = MediaEngine::sendDTMF(MediaEngine::getChannel(channel), digit, inBand, err);
    if (failed)
        ErrLog(<< "sendDTMF(): " << err);
    return failed;
}

bool CS::getCallStatistics(CBrevantoAPI::CallStatistics* stats, char* err)
{
    int channel;
    if (!channelOf(this, "getCallStatistics", &channel, err))
        return true;
    return MediaEngine::getCallStatistics(MediaEngine::getChannel(channel), stats, err);
}

bool CS::getVolumeScaleForCall(float* scale, char* err)
{
    int channel;
    if (!channelOf(this, "getVolumeScaleForCall", &channel, err))
        return true;
    return MediaEngine::getVolumeScaleForCall(MediaEngine::getChannel(channel), scale, err);
}

bool CS::setVolumeScaleForCall(float scale, char* err)
{
    int channel;
    if (!channelOf(this, "setVolumeScaleForCall", &channel, err))
        return true;
    return MediaEngine::setVolumeScaleForCall(MediaEngine::getChannel(channel), scale, err);
}

// The result is the mute state, not a failure flag: a call without a channel answers false and
// leaves the reason in err. A failure text from the engine itself goes into a local buffer and
// does not reach the caller.
bool CS::isCallMuted(char* err)
{
    int channel;
    if (!channelOf(this, "isCallMuted", &channel, err))
        return false;
    char own[kErrSize] = {0};
    return MediaEngine::isChannelMuted(MediaEngine::getChannel(channel), own);
}

bool CS::mergeCall(int otherChannelId, char* err)
{
    clearErr(err);
    int own = mChannelId;
    // Tested before the range check, so two missing channels, -1 and -1, are reported as a merge
    // with self, while 3 and -1 give "invalid channel id.".
    if (otherChannelId == own)
    {
        setErr(err, "invalid channel id. cannot merge with self!");
        ErrLog(<< "mergeCall(): invalid channel id. cannot merge with self!");
        return true;
    }
    if (otherChannelId < 0 || own < 0)
    {
        setErr(err, "invalid channel id.");
        ErrLog(<< "mergeCall(): invalid channel id."
               << " self: " << own << " remote: " << otherChannelId);
        return true;
    }
    // Only the other channel is named here; this call's own id serves just for the checks above.
    bool failed = MediaEngine::addToConference(otherChannelId, true, err);
    if (failed)
        ErrLog(<< "mergeCall(): " << err);
    return failed;
}

bool CS::mixAudioWithCall(bool play, const char* file, char* err, float scale)
{
    clearErr(err);
    int channel = mChannelId;
    std::string path = file ? file : "";
    if (play)
    {
        if (channel < 0)
        {
            ErrLog(<< "mixAudioWithCall(): invalid channel id");
            setErr(err, "error while playing file");
            return true;
        }
        // The file goes into the call's own send path, where stopping looks
        // for it.
        int kit = MediaEngine::getChannel(channel);
        if (MediaEngine::playFileAsMicrophoneOverChannel(
                kit, path.c_str(), MediaEngine::ME_FILE_WAVE, scale, false, true, err))
        {
            ErrLog(<< "mixAudioWithCall(): " << err);
            setErr(err, "error while playing file");
            return true;
        }
        DebugLog(<< "mixAudioWithCall(): play file locally");
        if (MediaEngine::playWaveFileUsingGips(path, false, err, channel))
        {
            ErrLog(<< "mixAudioWithCall(): " << err);
            setErr(err, "error while playing file");
            return true;
        }
        return false;
    }
    DebugLog(<< "mixAudioWithCall(): stop playing locally");
    if (channel < 0)
    {
        setErr(err, "invalid channel id");
        ErrLog(<< "mixAudioWithCall(): invalid channel id");
        return true;
    }
    // The local playout names the channel id, the send path the kit's channel.
    if (MediaEngine::stopWaveFileUsingGips(path, err, channel))
    {
        ErrLog(<< "mixAudioWithCall(): " << err);
        setErr(err, "error while playing file (2)");
        return true;
    }
    if (MediaEngine::stopFileAsMicrophoneOverChannel(MediaEngine::getChannel(channel), err))
    {
        ErrLog(<< "mixAudioWithCall(): " << err);
        setErr(err, "error while playing file (2)");
        return true;
    }
    return false;
}

// ---- SRTP ----------------------------------------------------------------------------

bool CS::encryptRtp()
{
    resip::ReadLock lock(mSrtpMutex);
    // The negotiated outcome counts only under SRTP_IF_POSSIBLE. With SRTP_ALWAYS the answer stays
    // true after encryptRtp(false), and with SRTP_NEVER it stays false after encryptRtp(true).
    switch (mSrtpPolicy)
    {
    case SRTP_NEVER:
        return false;
    case SRTP_ALWAYS:
        return true;
    case SRTP_IF_POSSIBLE:
        return mSrtpNegotiated;
    default:
        WarningLog(<< "encryptRtp(): invalid srtp policy! " << mSrtpPolicy
                   << " defaulting to IFPOSSIBLE");
        return mSrtpNegotiated;
    }
}

// This overload stores the outcome, and its false means success. The decision has to be asked from
// the overload without an argument.
bool CS::encryptRtp(bool negotiated)
{
    resip::WriteLock lock(mSrtpMutex);
    mSrtpNegotiated = negotiated;
    return false;
}

// ---- state machine ---------------------------------------------------------------------

bool CS::stateFsm(CallStateEnum event)
{
    // True means here that the event was accepted, unlike the operations with an error buffer. A
    // normal call runs START, INPROGRESS, CONNECTED, TERMINATED. An ANSWER event leads to or stays
    // in INPROGRESS, so it is never stored, and CONNECTED straight from START is refused. A
    // refused event leaves the state unchanged.
    CallStateEnum next;
    switch (mState)
    {
    case CallState_START:
        if (event == CallState_INPROGRESS || event == CallState_ANSWER)
            next = CallState_INPROGRESS;
        else if (event == CallState_TERMINATED)
            next = CallState_TERMINATED;
        else
            return false;
        break;
    case CallState_INPROGRESS:
        if (event == CallState_CONNECTED)
            next = CallState_CONNECTED;
        else if (event == CallState_ANSWER)
            next = CallState_INPROGRESS;
        else if (event == CallState_TERMINATED)
            next = CallState_TERMINATED;
        else
            return false;
        break;
    case CallState_CONNECTED:
        if (event == CallState_TERMINATED)
            next = CallState_TERMINATED;
        else
            return false;
        break;
    // TERMINATED has no way out, so a second termination event answers false, and a caller can
    // tell the first one by the result.
    default:
        return false;
    }
    DebugLog(<< stateName(mState) << " --- (" << stateName(event) << ") ---> " << stateName(next));
    mState = next;
    return true;
}

// ---- messages of the call ------------------------------------------------------------------

bool CS::isReinvite(const resip::SipMessage& msg)
{
    {
        // The inner block drops the session lock, and the temporary hold on the session, before
        // the INVITE lock is taken, so the two locks are never nested here. Without a connected
        // session no message counts as a re-INVITE.
        resip::ReadLock lock(mSessionHandleMutex);
        if (!mSessionHandle)
            return false;
        std::shared_ptr<resip::InviteSession> session = mSessionHandle->lock();
        if (!session || !session->isConnected())
            return false;
    }
    resip::ReadLock lock(mInviteMutex);
    if (!mInviteMsg)
        return false;
    try
    {
        if (CallManager::extractCallId(*mInviteMsg) != CallManager::extractCallId(msg))
            return false;
        if (!msg.exists(resip::h_CSeq) || !msg.exists(resip::h_From))
            return false;
        const resip::CSeqCategory& cseq = msg.header(resip::h_CSeq);
        if (msg.isRequest() && cseq.method() == resip::INVITE)
        {
            // With a stored INVITE of CSeq 1, a retransmission from the same From URI with CSeq 1
            // is no re-INVITE, but one with CSeq 2 is. Each side numbers its own requests, so the
            // peer's first re-INVITE on a call placed here may carry CSeq 1 as well; the differing
            // From URI reveals it.
            bool otherSeq = !mInviteMsg->exists(resip::h_CSeq) ||
                            cseq.sequence() != mInviteMsg->header(resip::h_CSeq).sequence();
            bool otherFrom =
                !mInviteMsg->exists(resip::h_From) ||
                !(msg.header(resip::h_From).uri() == mInviteMsg->header(resip::h_From).uri());
            if (otherSeq || otherFrom)
                return true;
        }
        else if (cseq.method() == resip::ACK &&
                 dynamic_cast<const resip::SdpContents*>(msg.getContents()))
        {
            // An ACK carries an SDP when it answers an offer made in the 2xx response, so it
            // changes the media as a re-INVITE does.
            DebugLog(<< "isReinvite(): ack with an sdp");
            return true;
        }
    }
    catch (std::exception& e)
    {
        ErrLog(<< "isReinvite(): " << e.what());
        return false;
    }
    DebugLog(<< "isReinvite(): not a reinvite");
    return false;
}

bool CS::getCallerId(char* user, unsigned int userSize, char* host, unsigned int hostSize,
                     char* err)
{
    clearErr(err);
    std::string name, hostText;
    {
        resip::ReadLock lock(mInviteMutex);
        // From is required in both directions, and a placed call needs To as well, since the peer
        // stands there.
        if (!mInviteMsg || !mInviteMsg->exists(resip::h_From) ||
            (mOutbound && !mInviteMsg->exists(resip::h_To)))
        {
            setErr(err, "no caller id available for this call.");
            ErrLog(<< "getCallerId(): no caller id available for this call.");
            return true;
        }
        try
        {
            const resip::NameAddr& peer =
                mOutbound ? mInviteMsg->header(resip::h_To) : mInviteMsg->header(resip::h_From);
            std::string display = peer.displayName().str();
            std::string userPart = peer.uri().user().str();
            // Display name "Front Desk" with user "100" gives "Front Desk (100)". An empty display
            // name, or one equal to the user part, gives just "100".
            if (display.empty())
                name = userPart;
            else if (display == userPart)
                name = display;
            else
                name = display + " (" + userPart + ")";
            hostText = peer.uri().host().str();
        }
        catch (std::exception& e)
        {
            setErr(err, "no caller id available for this call.");
            ErrLog(<< "getCallerId(): " << e.what());
            return true;
        }
    }
    // The test for size 0 must come before the subtraction, which would wrap to a huge unsigned
    // value. "Front Desk (100)" has 16 characters and so needs a userSize of at least 17. Both
    // buffers are checked before either is written, so a failure leaves both as they were.
    if (!user || userSize == 0 || name.size() > userSize - 1)
    {
        setErr(err, "buffer size too small for call username line!");
        ErrLog(<< "getCallerId(): buffer size too small for call username line!");
        return true;
    }
    if (!host || hostSize == 0 || hostText.size() > hostSize - 1)
    {
        setErr(err, "buffer size too small for call host line!");
        ErrLog(<< "getCallerId(): buffer size too small for call host line!");
        return true;
    }
    memcpy(user, name.c_str(), name.size() + 1);
    memcpy(host, hostText.c_str(), hostText.size() + 1);
    return false;
}

// Returns the value as a copy made under the lock, so it outlives a replaced INVITE. An empty
// result means that there is no INVITE or no Call-ID header.
resip::Data CS::getCallId()
{
    resip::ReadLock lock(mInviteMutex);
    if (!mInviteMsg)
    {
        ErrLog(<< "getCallId(): invalid call state. missing invite sip message");
        return resip::Data();
    }
    if (!mInviteMsg->exists(resip::h_CallId))
    {
        ErrLog(<< "getCallId(): missing call id header in sip message");
        return resip::Data();
    }
    return mInviteMsg->header(resip::h_CallId).value();
}

// Two records are equal when their INVITEs carry the same Call-ID. Each getter releases its lock
// before the next one is called, so threads comparing the same pair in opposite order cannot block
// each other. A record without an INVITE equals nothing, not even itself.
bool CS::operator==(CallState& other)
{
    const resip::SipMessage* mine = getInviteSipMessage();
    const resip::SipMessage* theirs = other.getInviteSipMessage();
    if (!mine || !theirs)
        return false;
    return CallManager::extractCallId(*mine) == CallManager::extractCallId(*theirs);
}

bool CS::operator!=(CallState& other)
{
    const resip::SipMessage* mine = getInviteSipMessage();
    const resip::SipMessage* theirs = other.getInviteSipMessage();
    // A missing INVITE counts as different, which keeps this the exact opposite of operator==.
    if (!mine || !theirs)
        return true;
    return !(CallManager::extractCallId(*mine) == CallManager::extractCallId(*theirs));
}

} // namespace brevanto
