// The call-progress tones: the ringing tone of an incoming call (looping on
// the media engine's local sound-file channel), the ring-back tone of an
// outgoing call (looping on a voice channel claimed for it) and the
// call-waiting mark, which plays nothing. The tone files are the engine
// properties "audio::event::ringing" and "audio::event::ringback", read when
// a tone starts.
#pragma once

#include "resip/rutil/Lockable.h"

#include <atomic>

namespace brevanto
{

class CBrevantoAPI;
class MediaEngine;

class AVEvents
{
public:
    AVEvents();
    ~AVEvents();

    // Binds the player once; a second init answers true with
    // "already initialized!".
    bool init(CBrevantoAPI* api, MediaEngine* engine, char* errbuf);
    bool isInitialized();

    bool playRinging(char* errbuf);
    bool stopRinging(char* errbuf);
    bool isRinging();
    bool playRingBack(char* errbuf);
    bool stopRingBack(char* errbuf);
    bool isRingBack();
    bool playCallWaiting(char* errbuf);

private:
    static const unsigned PROPERTY_SIZE = 2048;

    MediaEngine* mMediaEngine;
    CBrevantoAPI* mApi;
    int mRingBackChannel;
    bool mInitialized;
    // Written and read by different operations under different mutexes.
    std::atomic<bool> mRingBackOn;
    std::atomic<bool> mRingingOn;
    resip::RWMutex mInitLock;
};

} // namespace brevanto
