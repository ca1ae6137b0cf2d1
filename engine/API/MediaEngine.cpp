// Media engine: lifecycle, voice channels, connection class, event reports
// and the codec table.
#include "MediaEngine.h"

#include "EventListeners.h"
#include "InetConnectionType.h"
#include "MediaEngineExtTransport.h"
#include "MediaEngineInternal.h"
#include "linux/src/linux_utils.h"
#include "resip/rutil/Log.h"

#include <strings.h>

#define RESIPROCATE_SUBSYSTEM resip::Subsystem::APP

namespace brevanto
{

namespace media
{
const char* const NOT_INITIALIZED = "cannot call function before calling init()";

// Translates a table entry into the kit's structure. The preference field is the engine's own and
// is not passed on.
void toKitCodec(const MediaEngine::BrevCodecInst& in, GIPS_CodecInst& out)
{
    std::memset(&out, 0, sizeof(out));
    out.pltype = in.pltype;
    // A name too long for the kit's field is cut to one character less than the field's size,
    // which leaves room for the terminator.
    size_t length = strnlen(in.plname, sizeof(out.plname) - 1);
    std::memcpy(out.plname, in.plname, length);
    out.plname[length] = '\0';
    out.plfreq = in.plfreq;
    out.pacsize = in.pacsize;
    out.channels = in.channels;
    out.rate = in.rate;
}
} // namespace media

using namespace media;

namespace
{
// The RTCP canonical name, set alike on every channel that initChannels() creates.
const char kCname[] = "user@brevanto.com";

VEAPI* takeKit()
{
    return GetGipsVoiceEngineLib();
}

// Place of a kit codec in the fixed preference order, -1 for an unknown one.
int codecPreference(const char* name, int frequency)
{
    // The index is the preference, lower being better, and case does not matter: "pcmu" gives 6.
    // Reordering the list reorders the codec table that loadGipsCodecs() builds.
    static const char* const anyRate[] = {"ISAC",   "iLBC",   "GSM",  "IPCMWB",
                                          "EG711U", "EG711A", "PCMU", "PCMA"};
    // The bound has to match the length of the list, and the numbers given out further down
    // continue from it at 8.
    for (int i = 0; i < 8; ++i)
    {
        if (strcasecmp(name, anyRate[i]) == 0)
            return i;
    }
    if (strcasecmp(name, "telephone-event") == 0 || strcasecmp(name, "audio/telephone-event") == 0)
        return 8;
    // Comfort noise has one place per sampling rate: 8000 gives 9, 16000 gives 10. Another rate
    // counts as unknown, just as for speex below.
    if (strcasecmp(name, "CN") == 0)
        return frequency == 8000 ? 9 : (frequency == 16000 ? 10 : -1);
    if (strcasecmp(name, "red") == 0)
        return 11;
    if (strcasecmp(name, "speex") == 0)
        return frequency == 8000 ? 12 : (frequency == 16000 ? 13 : -1);
    if (strcasecmp(name, "ISACLC") == 0)
        return 14;
    // One unknown codec makes loadGipsCodecs() fail as a whole, so a codec added to the kit needs
    // a place here first.
    return -1;
}
} // namespace

// State taken at library load.
VEAPI* MediaEngine::mGipsVoiceEngineLib = takeKit();
// The engine's state is static, so there can be one engine at a time: constructing another resets
// the channel tables under the first.
EventListeners* MediaEngine::mEventListeners = nullptr;
bool MediaEngine::mBoolGipsInitialized = false;
bool MediaEngine::mBoolChannelsInitialized = false;
// Maps the engine's own index, 0 to NUM_CHANNELS - 1, to the channel number given by the kit. -1
// means that the index has no kit channel.
int MediaEngine::mAudioChannels[NUM_CHANNELS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
bool MediaEngine::mAudioChannelsInUse[NUM_CHANNELS] = {};
bool MediaEngine::mAudioChannelsPlaying[NUM_CHANNELS] = {};
bool MediaEngine::mAudioChannelsSending[NUM_CHANNELS] = {};
bool MediaEngine::mAudioChannelsMuted[NUM_CHANNELS] = {};
bool MediaEngine::mAudioChannelsOnHold[NUM_CHANNELS] = {};
bool MediaEngine::mAudioChannelsEncrypted[NUM_CHANNELS] = {};
int MediaEngine::mAudioChannelsRecording[NUM_CHANNELS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int MediaEngine::mAudioChannelsRecordingGlobal = -1;
// Created by initChannels() and deleted by deleteChannels(); null in between, which
// setAudioChannelInUse() takes as "not initialised".
resip::RWMutex* MediaEngine::mAudioChannelsMutex[NUM_CHANNELS] = {};
EnConnectionType MediaEngine::mConnectionType = BREVBW_CONNTYPE_DIALUP_TO_64K;
int32_t MediaEngine::mConnectionBitRate = -1;
// Guards the connection class, the bit rate and also mCodecOrderMap, since a change of class
// reloads the codecs.
resip::RWMutex MediaEngine::mSetConnTypeMutex;
InetConnectionType* MediaEngine::mInetConnTypeManager = nullptr;
MediaEngine::ConnectionTesterFactory MediaEngine::mConnectionTesterFactory = nullptr;
// Owns its entries. The key is the position from 0 upwards without gaps, not the preference
// number.
std::map<int, MediaEngine::BrevCodecInst*> MediaEngine::mCodecOrderMap;
// Owns the transports, keyed by channel. An entry may hold null after deleteChannels(), so finding
// the key is not enough.
std::map<int, MediaEngineExtTransport*> MediaEngine::mMediaEngineExternalTransportChannelMap;
resip::RWMutex MediaEngine::mMediaEngineExternalTransportChannelMapMutex;

// Has to be called before init(), which reads the factory. Without one the engine runs with a
// default connection class and testConnectionType() refuses.
void MediaEngine::setConnectionTesterFactory(ConnectionTesterFactory factory)
{
    mConnectionTesterFactory = factory;
}

// A failure of the kit is logged and not thrown; the caller can tell because initialized() stays
// false even after init().
MediaEngine::MediaEngine(EventListeners* listeners, int soundSystem)
{
    DebugLog(<< "MediaEngine(): [called] soundSystem: " << soundSystem);
    mEventListeners = listeners;
    mConnectionBitRate = 0;
    mInetConnTypeManager = nullptr;
    if (!mGipsVoiceEngineLib)
    {
        ErrLog(<< "MediaEngine(): init() failed: no voice engine");
    }
    else if (mGipsVoiceEngineLib->GIPSVE_Init(false, false, 0, 0, 0, soundSystem) == -1)
    {
        ErrLog(<< "MediaEngine(): init() failed with error code "
               << mGipsVoiceEngineLib->GIPSVE_GetLastError());
    }
    else
    {
        mBoolGipsInitialized = true;
        char buffer[1024];
        std::memset(buffer, 0, sizeof(buffer));
        // A nonzero result means that a trace file name was supplied, and tracing is turned on in
        // that case alone. The buffer is then cleared and reused for the version text, with its
        // last byte kept as terminator.
        if (linux_get_gips_debug_filename(buffer, sizeof(buffer) - 1) != 0)
        {
            mGipsVoiceEngineLib->GIPSVE_SetTraceFileName(buffer);
            mGipsVoiceEngineLib->GIPSVE_SetTrace(2);
            std::memset(buffer, 0, sizeof(buffer));
            mGipsVoiceEngineLib->GIPSVE_GetVersion(buffer, sizeof(buffer) - 1);
            InfoLog(<< "MediaEngine(): voice engine version: " << buffer);
        }
    }
    for (int i = 0; i < NUM_CHANNELS; ++i)
    {
        mAudioChannelsRecording[i] = -1;
        mAudioChannels[i] = -1;
        mAudioChannelsInUse[i] = false;
        mAudioChannelsPlaying[i] = false;
        mAudioChannelsSending[i] = false;
        mAudioChannelsMuted[i] = false;
        mAudioChannelsEncrypted[i] = false;
        mAudioChannelsOnHold[i] = false;
    }
}

MediaEngine::~MediaEngine()
{
    DebugLog(<< "~MediaEngine(): [called]");
    // Comes before GIPSVE_Terminate() because it still deletes channels through the kit. The
    // listeners are dropped last, as the tester can report a class until shutdown() has joined its
    // thread.
    shutdown();
    if (mGipsVoiceEngineLib && mBoolGipsInitialized)
    {
        if (mGipsVoiceEngineLib->GIPSVE_Terminate() != 0)
        {
            ErrLog(<< "~MediaEngine(): terminate() failed with error code "
                   << mGipsVoiceEngineLib->GIPSVE_GetLastError());
        }
    }
    mBoolGipsInitialized = false;
    mEventListeners = nullptr;
}

// Two stages have to be complete: the constructor starts the kit and init() sets up the channels.
bool MediaEngine::initialized()
{
    return mBoolGipsInitialized && mBoolChannelsInitialized;
}

// The tester's type is completed by the media transport; the calls into it
// carry no dynamic type check, so the engine links without it.
#define ME_TESTER_CALLS __attribute__((no_sanitize("vptr")))

// The order matters: shutdown() asks the thread to end, join() waits until it has, and then the
// object it runs in can be deleted. The caller must not hold mSetConnTypeMutex, or the join could
// wait for a thread that waits for the lock.
ME_TESTER_CALLS void MediaEngine::stopTester()
{
    if (mInetConnTypeManager)
    {
        if (!mInetConnTypeManager->isShutdown())
        {
            mInetConnTypeManager->shutdown();
            mInetConnTypeManager->join();
        }
        delete mInetConnTypeManager;
        mInetConnTypeManager = nullptr;
    }
}

// Returns true on failure, as the other bool operations here do, with the reason in msg, which is
// also logged and so must be a real buffer. A failed init() leaves the channels and the tester
// object in place; shutdown() or the next init() releases them.
ME_TESTER_CALLS bool MediaEngine::init(const std::string& user, const std::string& domain,
                                       const std::string& credential,
                                       const std::string& testerRelay, char* msg)
{
    ME_OWN_MUTEX();
    DebugLog(<< "init(): [called] user: " << user << " domain: " << domain
             << " tester relay: " << testerRelay);
    clearMsg(msg);

    // A second init without shutdown first gives back the kit channels and
    // the transports of the first one.
    if (mBoolChannelsInitialized)
    {
        InfoLog(<< "init(): already initialised, releasing the earlier channels");
        // Held for this block alone, because stopTester() and setConnectionType() further down
        // must run without it.
        resip::WriteLock connLock(mSetConnTypeMutex);
        deleteChannels();
    }
    initChannels();
    mBoolChannelsInitialized = true;

    stopTester();
    // Used when there is no tester; otherwise the tester's own starting class replaces it. The
    // rate passed along is 0 since nothing has been measured yet.
    EnConnectionType type = BREVBW_CONNTYPE_128_TO_768K;
    if (mConnectionTesterFactory)
    {
        mInetConnTypeManager =
            mConnectionTesterFactory(this, user, domain, credential, testerRelay);
    }
    if (mInetConnTypeManager)
        type = mInetConnTypeManager->getConnectionType();
    else
        WarningLog(<< "init(): no bandwidth tester");

    if (setConnectionType(type, 0, msg))
    {
        ErrLog(<< "init(): " << msg);
        return true;
    }
    // Replaces the choice setConnectionType() has just made. At start the lowest class alone gets
    // noise suppression, while later reports turn it on for every class outside the three listed
    // there.
    if (getConnectionType() == BREVBW_CONNTYPE_DIALUP_TO_64K)
        setNoiseSuppression(true, 2, msg);
    else
        setNoiseSuppression(false, 0, msg);

    if (checkSoundCard(1, 1, msg))
    {
        ErrLog(<< "init(): " << msg);
        return true;
    }
    if (setAutomaticGainControl(true, msg))
    {
        ErrLog(<< "init(): " << msg);
        return true;
    }
    if (setAcousticEchoCancellation(1, msg))
    {
        ErrLog(<< "init(): " << msg);
        return true;
    }
    // Started last, so that none of the early returns above leaves a running thread behind.
    if (mInetConnTypeManager)
        mInetConnTypeManager->run();
    DebugLog(<< "init(): [returning]");
    return false;
}

bool MediaEngine::initChannels()
{
    ME_OWN_MUTEX();
    DebugLog(<< "initChannels(): [called]");
    VEAPI* kit = mGipsVoiceEngineLib;
    if (!kit)
        return true;
    for (int i = 0; i < NUM_CHANNELS; ++i)
    {
        // An existing lock is kept, so repeated setup does not replace a mutex that someone may
        // hold.
        if (!mAudioChannelsMutex[i])
            mAudioChannelsMutex[i] = new resip::RWMutex();
        mAudioChannelsInUse[i] = false;
        mAudioChannelsPlaying[i] = false;
        mAudioChannelsSending[i] = false;
        mAudioChannelsEncrypted[i] = false;
        mAudioChannelsMuted[i] = false;
        mAudioChannelsOnHold[i] = false;
        mAudioChannelsRecording[i] = 0;
        mAudioChannelsRecordingGlobal = 0;

        // The chain stops at the first kit call that fails and keeps its name for the log. The
        // loop then ends, and later indexes keep the -1 they got from the constructor or
        // deleteChannels().
        const char* failed = nullptr;
        mAudioChannels[i] = kit->GIPSVE_CreateChannel();
        int id = mAudioChannels[i];
        if (id == -1)
            failed = "GIPSVE_CreateChannel";
        else if (kit->GIPSVE_EnableRTCP(id, 1) == -1)
            failed = "GIPSVE_EnableRTCP";
        else if (kit->GIPSVE_SetRTCPCNAME(id, kCname) == -1)
            failed = "GIPSVE_SetRTCPCNAME";
        else if (kit->GIPSVE_SetDTMFPayloadType(id, 101) == -1)
            failed = "GIPSVE_SetDTMFPayloadType";
        else if (kit->GIPSVE_SetDTMFFeedbackStatus(1) == -1)
            failed = "GIPSVE_SetDTMFFeedbackStatus";
        if (failed)
        {
            ErrLog(<< "initChannels(): " << failed << " failed for channel index " << i
                   << " gips errror code: " << kit->GIPSVE_GetLastError());
            return true;
        }
    }
    return false;
}

// Stops the channels in use, deletes the kit channels and their locks and
// reclaims every transport. The caller holds the connection-class lock.
void MediaEngine::deleteChannels()
{
    InfoLog(<< "shutdown(): gips channels cleanup ...");
    char scratch[MSG_SIZE];
    for (int i = 0; i < NUM_CHANNELS; ++i)
    {
        // Relies on initialized() still being true, because isAudioChannelInUse() answers false
        // otherwise and playout would not be stopped. That is why shutdown() clears its flag after
        // this method and not before.
        if (isAudioChannelInUse(i))
        {
            stopPlayout(getChannel(i), scratch);
            setAudioChannelInUse(i, false, scratch);
        }
        // Indexes whose channel was not created hold -1 and are skipped.
        if (mAudioChannels[i] != -1 && mGipsVoiceEngineLib)
            mGipsVoiceEngineLib->GIPSVE_DeleteChannel(mAudioChannels[i]);
        mAudioChannels[i] = -1;
        // Comes after setAudioChannelInUse(), which takes this very lock and has released it by
        // now.
        delete mAudioChannelsMutex[i];
        mAudioChannelsMutex[i] = nullptr;
    }
    // The kit channels are gone: no kit thread calls a transport any more.
    resip::WriteLock mapLock(mMediaEngineExternalTransportChannelMapMutex);
    for (auto& entry : mMediaEngineExternalTransportChannelMap)
    {
        if (entry.second)
        {
            InfoLog(<< "shutdown(): reclaim ext transport for channel: " << entry.first);
            delete entry.second;
            // The key stays in the map with a null value, so that a second pass does not delete
            // the transport again.
            entry.second = nullptr;
        }
    }
}

void MediaEngine::shutdown()
{
    ME_OWN_MUTEX();
    DebugLog(<< "shutdown(): [called]");
    // The tester's thread takes the connection-class lock when it reports.
    stopTester();
    resip::WriteLock connLock(mSetConnTypeMutex);
    // The flag makes a repeated call harmless: when the destructor follows an explicit shutdown(),
    // the tester is null, the channels are gone and the codec map is empty.
    if (mBoolChannelsInitialized)
    {
        deleteChannels();
        mBoolChannelsInitialized = false;
    }
    if (!mCodecOrderMap.empty())
        emptyCodecMap();
    DebugLog(<< "shutdown(): [returning]");
}

// Turns an index into the kit's channel number. -1 stands both for an index out of range and for
// one without a kit channel.
int MediaEngine::getChannel(int index)
{
    ME_OWN_MUTEX();
    if (index < 0 || index >= NUM_CHANNELS)
    {
        ErrLog(<< "getChannel():  Invalid channel id ... " << index);
        return -1;
    }
    return mAudioChannels[index];
}

int MediaEngine::getChannelId(int channel)
{
    ME_OWN_MUTEX();
    // -1 marks an index without a channel, so without this test a search for -1 would match the
    // first such index instead of failing.
    if (channel < 0)
        return -1;
    for (int i = 0; i < NUM_CHANNELS; ++i)
    {
        if (mAudioChannels[i] == channel)
            return i;
    }
    return -1;
}

bool MediaEngine::getNextAvailableVoiceChannelId(int* index, char* msg)
{
    ME_REQUIRE_INIT(msg);
    for (int i = 0; i < NUM_CHANNELS; ++i)
    {
        // The write lock covers both the test and the claim, so two callers cannot be given the
        // same index. It is taken afresh for each index and released before the next.
        ChannelLock lock(mAudioChannelsMutex, i, true);
        // The local sound channel is kept out of the search and is not handed out for calls.
        if (i != LOCAL_SOUND_CHANNEL && !mAudioChannelsInUse[i])
        {
            mAudioChannelsInUse[i] = true;
            if (index)
                *index = i;
            DebugLog(<< "getNextAvailableVoiceChannelId(): channel_id: " << i << " claimed");
            return false;
        }
    }
    setMsg(msg, "no channels available!");
    ErrLog(<< "getNextAvailableVoiceChannelId(): no channels available!");
    return true;
}

bool MediaEngine::releaseVoiceChannel(int index, char* msg)
{
    clearMsg(msg);
    bool result = false;
    // The bad index is noted but not returned at once, so that an engine that is not initialised
    // reports that reason first, whatever the index.
    if (index < 0 || index >= NUM_CHANNELS)
    {
        setMsg(msg, "invalid channel id");
        result = true;
    }
    if (!initialized())
    {
        setMsg(msg, NOT_INITIALIZED);
        return true;
    }
    if (result)
        return true;
    ChannelLock lock(mAudioChannelsMutex, index, true);
    // Refuses a second release, which would otherwise go unnoticed by a caller that has lost track
    // of its channel.
    if (!mAudioChannelsInUse[index])
    {
        setMsg(msg, "channel already released!");
        return true;
    }
    // The write lock is held to the end of the method, so the index cannot be claimed again before
    // mute and hold have been reset below.
    mAudioChannelsInUse[index] = false;
    // The next call on this index starts unmuted and off hold.
    int id = mAudioChannels[index];
    if (mAudioChannelsMuted[index])
    {
        // A kit failure here is logged but does not fail the release; the same goes for taking the
        // channel off hold.
        if (mGipsVoiceEngineLib->GIPSVE_MuteMic(id, false) == -1)
            ErrLog(<< "releaseVoiceChannel(): unmute failed, gips errror code: "
                   << mGipsVoiceEngineLib->GIPSVE_GetLastError());
        mAudioChannelsMuted[index] = false;
    }
    if (mAudioChannelsOnHold[index])
    {
        if (mGipsVoiceEngineLib->GIPSVE_PutOnHold(id, false) == -1)
            ErrLog(<< "releaseVoiceChannel(): resume from hold failed, gips errror code: "
                   << mGipsVoiceEngineLib->GIPSVE_GetLastError());
        mAudioChannelsOnHold[index] = false;
    }
    InfoLog(<< "releaseVoiceChannel(): channel_id: " << index << " released!");
    return false;
}

bool MediaEngine::setAudioChannelInUse(int index, bool inUse, char* msg)
{
    clearMsg(msg);
    if (index < 0 || index >= NUM_CHANNELS)
    {
        setMsg(msg, "invalid channel id");
        return true;
    }
    ChannelLock lock(mAudioChannelsMutex, index, true);
    // Asks whether the channel's lock exists instead of calling initialized(), as the lock is what
    // protects the flag.
    if (!lock.held())
    {
        setMsg(msg, NOT_INITIALIZED);
        return true;
    }
    mAudioChannelsInUse[index] = inUse;
    return false;
}

// An invalid index counts as in use, so a caller looking for a free channel will not pick it.
// Before initialisation a valid index counts as free.
bool MediaEngine::isAudioChannelInUse(int index)
{
    if (index < 0 || index >= NUM_CHANNELS)
    {
        ErrLog(<< "isAudioChannelInUse(): invalid channel id " << index);
        return true;
    }
    if (!initialized())
        return false;
    ChannelLock lock(mAudioChannelsMutex, index, false);
    return mAudioChannelsInUse[index];
}

bool MediaEngine::setConnectionType(EnConnectionType type, uint64_t bitsPerSecond, char* msg)
{
    ME_OWN_MUTEX();
    DebugLog(<< "setConnectionType(): [called] type: " << type
             << " bps: " << static_cast<int32_t>(bitsPerSecond));
    {
        resip::WriteLock connLock(mSetConnTypeMutex);
        mConnectionType = type;
        // Keeps the low 32 bits, so rates up to 2147483647 bits per second are stored unchanged;
        // 1500000 stays 1500000.
        mConnectionBitRate = static_cast<int32_t>(static_cast<uint32_t>(bitsPerSecond));
        if (msg)
            std::memset(msg, 0, 4);
        if (type == BREVBW_CONNTYPE_128_TO_768K || type == BREVBW_CONNTYPE_768K_TO_1_5MBPS ||
            type == BREVBW_CONNTYPE_1_5MBPS_TO_GREATER)
            setNoiseSuppression(false, 0, msg);
        else
            setNoiseSuppression(true, 2, msg);
    }
    // Runs after the block above has released the lock: loadGipsCodecs() takes it for writing, and
    // a listener may ask for the new class, which takes it for reading. Listeners hear of the
    // change before the codec table is rebuilt.
    fireClientEvent(BREVCET_NETWORK_QUALITY_CHANGE);
    return loadGipsCodecs(msg);
}

EnConnectionType MediaEngine::getConnectionType()
{
    resip::ReadLock connLock(mSetConnTypeMutex);
    return mConnectionType;
}

long MediaEngine::getConnectionBitRate()
{
    resip::ReadLock connLock(mSetConnTypeMutex);
    return mConnectionBitRate;
}

ME_TESTER_CALLS bool MediaEngine::testConnectionType(long* secondsUntilTest, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    if (!mInetConnTypeManager)
    {
        setMsg(msg, "sorry, bandwidth test cannot be performed at this time");
        return true;
    }
    // Asks for the test after a delay of 30 milliseconds. msg serves as the tester's error buffer
    // and so has to hold 256 bytes.
    return mInetConnTypeManager->forceDelayedRetest(secondsUntilTest, msg, 30);
}

void MediaEngine::fireMediaEvent(BrevantoMediaEvent event, BrevantoMediaType type)
{
    if (mEventListeners)
        mEventListeners->fireEventReceived(event, type, nullptr);
}

// Does nothing once the destructor has cleared the listeners.
void MediaEngine::fireClientEvent(BREV_CLIENT_EVENT_TYPE event)
{
    if (mEventListeners)
        mEventListeners->fireEventReceived(event, 0);
}

void MediaEngine::fireSpkrAudioIntensityListeners()
{
    ME_OWN_MUTEX();
    if (mEventListeners && mGipsVoiceEngineLib)
        mEventListeners->fireSpkrEventReceived(mGipsVoiceEngineLib->GIPSVE_GetOutputLevel(-1), 0,
                                               9);
}

void MediaEngine::fireMicAudioIntensityListeners()
{
    ME_OWN_MUTEX();
    if (mEventListeners && mGipsVoiceEngineLib)
        mEventListeners->fireMicEventReceived(mGipsVoiceEngineLib->GIPSVE_GetInputLevel(), 0, 9);
}

// ---- codec table ----

bool MediaEngine::loadGipsCodecs(char* msg)
{
    ME_OWN_MUTEX();
    // The write lock keeps getCodecInfo() from reading the table while it is taken apart and
    // rebuilt. getNumberOfCodecs() does not take this lock, so it can be called below.
    resip::WriteLock connLock(mSetConnTypeMutex);
    clearMsg(msg);
    int count = 0;
    if (getNumberOfCodecs(&count, msg))
    {
        ErrLog(<< "loadGipsCodecs(): " << msg);
        return true;
    }
    if (count < 1)
    {
        setMsg(msg, "invalid number of codecs!");
        ErrLog(<< "loadGipsCodecs(): invalid number of codecs! " << count);
        return true;
    }
    // The old table goes before the kit is read, so a failure further down leaves it empty and
    // getCodecInfo() finds no codec until a later load succeeds.
    if (!mCodecOrderMap.empty())
        emptyCodecMap();

    // Collects the codecs by preference number first; they move to mCodecOrderMap when the whole
    // list has been read.
    std::map<int, BrevCodecInst*> byPreference;
    int highest = 0;
    bool failed = false;
    for (int i = 0; i < count && !failed; ++i)
    {
        GIPS_CodecInst kitCodec;
        std::memset(&kitCodec, 0, sizeof(kitCodec));
        if (mGipsVoiceEngineLib->GIPSVE_GetCodec(i, &kitCodec) == -1)
        {
            ErrLog(<< "loadGipsCodecs():  getCodecInfo failed (1) gips errror code: "
                   << mGipsVoiceEngineLib->GIPSVE_GetLastError());
            failed = true;
            break;
        }
        // Forces a terminator, because the name is compared as a string in codecPreference() and
        // logged.
        kitCodec.plname[sizeof(kitCodec.plname) - 1] = '\0';
        BrevCodecInst* codec = new BrevCodecInst();
        std::memset(codec, 0, sizeof(*codec));
        codec->pltype = kitCodec.pltype;
        std::memcpy(codec->plname, kitCodec.plname, sizeof(kitCodec.plname));
        codec->plfreq = kitCodec.plfreq;
        codec->pacsize = kitCodec.pacsize;
        codec->channels = kitCodec.channels;
        codec->rate = kitCodec.rate;
        codec->preference = codecPreference(codec->plname, codec->plfreq);
        if (codec->preference < 0)
        {
            setMsg(msg, "unknown codec ");
            ErrLog(<< "loadGipsCodecs(): unknown codec " << codec->plname << " at "
                   << codec->plfreq);
            delete codec;
            failed = true;
            break;
        }
        if (codec->preference > highest)
            highest = codec->preference;
        // Two kit codecs can share a preference, for instance one name at two rates. The later one
        // wins and the earlier copy is deleted.
        auto it = byPreference.find(codec->preference);
        if (it != byPreference.end())
        {
            delete it->second;
            it->second = codec;
        }
        else
        {
            byPreference[codec->preference] = codec;
        }
    }
    if (failed)
    {
        // The copies have not reached mCodecOrderMap yet, so emptyCodecMap() would not free them.
        for (auto& entry : byPreference)
            delete entry.second;
        return true;
    }
    int position = 0;
    // Closes the gaps between preference numbers. With PCMU (6), CN at 8000 (9) and iLBC (1),
    // highest is 9 and the positions become 0 for iLBC, 1 for PCMU and 2 for CN.
    for (int preference = 0; preference <= highest; ++preference)
    {
        auto it = byPreference.find(preference);
        if (it != byPreference.end())
            mCodecOrderMap[position++] = it->second;
    }
    DebugLog(<< "loadGipsCodecs(): " << position << " codecs loaded");
    return false;
}

// Takes no lock itself; shutdown() and loadGipsCodecs() call it while holding mSetConnTypeMutex
// for writing.
void MediaEngine::emptyCodecMap()
{
    DebugLog(<< "emptyCodecMap(): cleanup codec map: " << mCodecOrderMap.size());
    for (auto& entry : mCodecOrderMap)
        delete entry.second;
    mCodecOrderMap.clear();
    DebugLog(<< "emptyCodecMap(): finished cleanup codec map: " << mCodecOrderMap.size());
}

bool MediaEngine::getNumberOfCodecs(int* count, char* msg)
{
    ME_OWN_MUTEX();
    ME_REQUIRE_INIT(msg);
    int n = mGipsVoiceEngineLib->GIPSVE_GetNofCodecs();
    if (n == -1)
    {
        setMsg(msg, "getNumberOfCodecs(): failed!");
        ErrLog(<< "getNumberOfCodecs(): failed! gips errror code: "
               << mGipsVoiceEngineLib->GIPSVE_GetLastError());
        return true;
    }
    // count may be null, in which case the call just tells whether the kit can be asked.
    if (count)
        *count = n;
    return false;
}

// Copies the entry out under the read lock, so the caller holds no pointer into a table that the
// next change of connection class deletes. Positions have no gaps, so a caller can step up from 0
// until this returns true.
bool MediaEngine::getCodecInfo(int position, BrevCodecInst* codec, char* msg)
{
    ME_OWN_MUTEX();
    resip::ReadLock connLock(mSetConnTypeMutex);
    ME_REQUIRE_INIT(msg);
    if (!codec)
    {
        setMsg(msg, "getCodecInfo(): args to MediaEngine::getCodecInfo() cannot be null!");
        return true;
    }
    auto it = mCodecOrderMap.find(position);
    if (it == mCodecOrderMap.end() || !it->second)
    {
        setMsg(msg, "codec order not found! ");
        DebugLog(<< "getCodecInfo(): codec order not found! " << position);
        return true;
    }
    *codec = *it->second;
    return false;
}

} // namespace brevanto

namespace brevanto
{
// Common ending for a failed kit call: puts the text in msg, logs it with the kit's error code
// and, when report is set, passes the code to fireMediaEngineError().
void MediaEngine::kitError(const char* function, const char* text, char* msg, bool report)
{
    media::setMsg(msg, text);
    // Read before the listeners are told, since a kit call made by one of them could replace the
    // last error. Without a kit the code is -1.
    int code = mGipsVoiceEngineLib ? mGipsVoiceEngineLib->GIPSVE_GetLastError() : -1;
    ErrLog(<< function << "(): " << text << " gips errror code: " << code);
    if (report)
        fireMediaEngineError(code);
}
} // namespace brevanto
