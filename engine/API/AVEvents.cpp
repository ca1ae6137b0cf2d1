// The call-progress tones.
#include "AVEvents.h"

#include "BrevantoAPI.h"
#include "MediaEngine.h"
#include "MediaEngineInternal.h"
#include "resip/rutil/Log.h"

#include <string>

// The log macros file this source's lines under this subsystem.
#define RESIPROCATE_SUBSYSTEM resip::Subsystem::APP

// Each use creates one static mutex for the method it stands in, shared by all AVEvents objects.
// It keeps a method from overlapping itself, not from overlapping another one: playRinging and
// stopRinging can run at the same time. It expands to two statements, so it needs a braced scope
// of its own.
#define AV_OWN_MUTEX(name)                                                                         \
    static resip::Mutex name;                                                                      \
    resip::Lock ownLock_(name)

namespace brevanto
{

using namespace media;

namespace
{
const char kRingingKey[] = "audio::event::ringing";
const char kRingBackKey[] = "audio::event::ringback";
const char kNotInitialized[] = "AVEvents not initialized";

// False with the value read; true with the property error in errbuf.
bool readProperty(const char* key, std::string& value, char* errbuf)
{
    // Zeroed first, so that the buffer reads as an empty string if the call succeeds without
    // writing to it.
    char buffer[2048];
    std::memset(buffer, 0, sizeof(buffer));
    // True means failure here, as in the bool operations of this class that take an errbuf; only
    // the is... queries use true for yes.
    if (CBrevantoAPI::getPropertyValue(key, buffer, sizeof(buffer), errbuf))
    {
        ErrLog(<< "AVEvents: reading " << key << " failed: " << errbuf);
        return true;
    }
    value = buffer;
    return false;
}
} // namespace

// Channel -1 stands for no ring-back channel held.
AVEvents::AVEvents()
    : mMediaEngine(nullptr), mApi(nullptr), mRingBackChannel(-1), mInitialized(false),
      mRingBackOn(false), mRingingOn(false)
{
}

AVEvents::~AVEvents() {}

// A rejected second call leaves the pointers of the first one in place. The write lock makes the
// test and the assignments one step for concurrent callers.
bool AVEvents::init(CBrevantoAPI* api, MediaEngine* engine, char* errbuf)
{
    resip::WriteLock lock(mInitLock);
    clearMsg(errbuf);
    if (mInitialized)
    {
        setMsg(errbuf, "already initialized!");
        ErrLog(<< "init(): already initialized!");
        return true;
    }
    mApi = api;
    mMediaEngine = engine;
    mInitialized = true;
    return false;
}

// The lock is gone once this returns, but a true answer stays valid, since nothing here sets
// mInitialized back to false.
bool AVEvents::isInitialized()
{
    resip::ReadLock lock(mInitLock);
    return mInitialized;
}

bool AVEvents::playRinging(char* errbuf)
{
    AV_OWN_MUTEX(playRingingFuncMutex);
    DebugLog(<< "playRinging(): [called]");
    clearMsg(errbuf);
    if (!isInitialized())
    {
        setMsg(errbuf, kNotInitialized);
        ErrLog(<< "playRinging(): " << kNotInitialized);
        return true;
    }
    // Set before the property is read, so isRinging answers true even if the read fails or no file
    // is configured.
    mRingingOn = true;
    std::string path;
    if (readProperty(kRingingKey, path, errbuf))
        return true;
    // No ringing file configured counts as success: the phone rings silently.
    if (path.empty())
        return false;
    return MediaEngine::playWaveFile(path, true, errbuf);
}

bool AVEvents::stopRinging(char* errbuf)
{
    AV_OWN_MUTEX(stopRingingFuncMutex);
    DebugLog(<< "stopRinging(): [called]");
    clearMsg(errbuf);
    if (!isInitialized())
    {
        setMsg(errbuf, kNotInitialized);
        ErrLog(<< "stopRinging(): " << kNotInitialized);
        return true;
    }
    // Cleared before anything can fail, so a failed stop still ends the ringing state. This also
    // ends the mark set by playCallWaiting.
    mRingingOn = false;
    std::string path;
    if (readProperty(kRingingKey, path, errbuf))
        return true;
    return MediaEngine::stopWaveFile(path, errbuf);
}

bool AVEvents::isRinging()
{
    AV_OWN_MUTEX(isRingingFuncMutex);
    return mRingingOn;
}

bool AVEvents::playRingBack(char* errbuf)
{
    AV_OWN_MUTEX(playRingBackFuncMutex);
    DebugLog(<< "playRingBack(): [called]");
    clearMsg(errbuf);
    if (!isInitialized())
    {
        setMsg(errbuf, kNotInitialized);
        ErrLog(<< "playRingBack(): " << kNotInitialized);
        return true;
    }
    // The path is read before a channel is claimed, so a failed read has nothing to give back.
    std::string path;
    if (readProperty(kRingBackKey, path, errbuf))
        return true;
    mRingBackChannel = -1;
    if (MediaEngine::getNextAvailableVoiceChannelId(&mRingBackChannel, errbuf))
    {
        ErrLog(<< "playRingBack(): " << errbuf);
        mRingBackChannel = -1;
        return true;
    }
    // From here on the channel is held until stopRingBack. If the play below fails, the flag and
    // the channel both stay set, so the caller still has to stop.
    mRingBackOn = true;
    // Halts whatever the channel may still be playing. The result and message are dropped, so a
    // failure here neither blocks the tone nor reaches errbuf.
    char scratch[MSG_SIZE];
    MediaEngine::stopFileOverChannel(MediaEngine::getChannel(mRingBackChannel), scratch);
    return MediaEngine::playWaveFileUsingGips(path, true, errbuf, mRingBackChannel);
}

bool AVEvents::stopRingBack(char* errbuf)
{
    AV_OWN_MUTEX(stopRingBackFuncMutex);
    DebugLog(<< "stopRingBack(): [called] channel: " << mRingBackChannel);
    clearMsg(errbuf);
    if (!isInitialized())
    {
        setMsg(errbuf, kNotInitialized);
        ErrLog(<< "stopRingBack(): " << kNotInitialized);
        return true;
    }
    mRingBackOn = false;
    // The channel goes back whatever failed; otherwise each failed stop
    // would keep one channel claimed for good.
    std::string path;
    // One buffer per step, so that a later step can't overwrite the message of an earlier failure.
    char readMsg[MSG_SIZE];
    char stopMsg[MSG_SIZE];
    char releaseMsg[MSG_SIZE];
    bool readFailed = readProperty(kRingBackKey, path, readMsg);
    bool stopFailed = MediaEngine::stopWaveFileUsingGips(path, stopMsg, mRingBackChannel);
    bool releaseFailed = MediaEngine::releaseVoiceChannel(mRingBackChannel, releaseMsg);
    // Forgotten after the release, because the same number may then be claimed by someone else.
    mRingBackChannel = -1;
    // The earliest failure is the one reported: if stop and release both fail, the caller gets the
    // stop message.
    const char* text = readFailed ? readMsg : (stopFailed ? stopMsg : releaseMsg);
    if (readFailed || stopFailed || releaseFailed)
    {
        setMsg(errbuf, text);
        ErrLog(<< "stopRingBack(): " << text);
        return true;
    }
    return false;
}

bool AVEvents::isRingBack()
{
    AV_OWN_MUTEX(isRingBackFuncMutex);
    return mRingBackOn;
}

bool AVEvents::playCallWaiting(char* errbuf)
{
    AV_OWN_MUTEX(playCallWaitingMutex);
    clearMsg(errbuf);
    if (!isInitialized())
    {
        setMsg(errbuf, kNotInitialized);
        ErrLog(<< "playCallWaiting(): " << kNotInitialized);
        return true;
    }
    // Shares the flag with playRinging, so isRinging can't tell the two apart.
    mRingingOn = true;
    return false;
}

} // namespace brevanto
