// Fixture of the media engine's tests: the engine on a fake kit, the event
// registry with capturing listeners, and a bandwidth tester double.
#pragma once

#include "EventListeners.h"
#include "FakeKit.h"
#include "InetConnectionType.h"
#include "MediaEngine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Reaches the engine's static state.
struct MediaEngineAccess : brevanto::MediaEngine
{
    static void useKit(VEAPI* kit) { mGipsVoiceEngineLib = kit; }
    static VEAPI* kit() { return mGipsVoiceEngineLib; }
    static resip::RWMutex* channelLock(int index) { return mAudioChannelsMutex[index]; }
    static brevanto::InetConnectionType* tester() { return mInetConnTypeManager; }
    static int recording(int index)
    {
        return index < 0 ? mAudioChannelsRecordingGlobal : mAudioChannelsRecording[index];
    }
};

struct MediaReport
{
    brevanto::BrevantoMediaEvent event;
    brevanto::BrevantoMediaType type;
    std::string text;
};

class MediaStateCapture : public brevanto::BrevantoMediaStateEventListener
{
public:
    bool fireEventReceived(brevanto::BrevantoMediaEvent event, brevanto::BrevantoMediaType type,
                           const char* text) override;
    std::vector<MediaReport> reports();
    void clear();

private:
    std::mutex mMutex;
    std::vector<MediaReport> mReports;
};

// Client and level events arrive on the registry's dispatch thread.
class QueuedCapture : public brevanto::BrevantoClientEventListener,
                      public brevanto::BrevantoAudioDeviceIntensityListener
{
public:
    bool fireEventReceived(brevanto::BREV_CLIENT_EVENT_TYPE event, int userAgent) override;
    bool fireSpkrEventReceived(int level, int minimum, int maximum) override;
    bool fireMicEventReceived(int level, int minimum, int maximum) override;
    // Waits until count events of the kind ("client 2", "spkr 7 0 9", "mic 4 0 9") came.
    bool waitFor(const std::string& event, size_t count, int ms);

private:
    void add(const std::string& event);
    std::mutex mMutex;
    std::condition_variable mCond;
    std::vector<std::string> mEvents;
};

// The tester double: records the requests the engine makes of it.
struct TesterRecord
{
    static std::atomic<int> live;
    static std::atomic<int> created;
    static std::atomic<int> started;
    static std::atomic<unsigned> lastDelayMs;
    static std::string lastRelay;
    static void reset();
};

brevanto::InetConnectionType* makeTester(brevanto::MediaEngine* engine, const std::string& user,
                                         const std::string& domain, const std::string& credential,
                                         const std::string& relayHost);

class MediaFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Initialises the engine; false on success.
    bool initEngine();
    // Claims a channel and answers its kit id.
    int claim();
    std::vector<std::string> mediaErrorTexts();

    FakeKit kit;
    MediaStateCapture media;
    QueuedCapture queued;
    std::unique_ptr<brevanto::EventListeners> listeners;
    std::unique_ptr<brevanto::MediaEngine> engine;
    char msg[256];
};

extern const char* const HARDWARE_TEXT;
extern const char* const LIMITED_TEXT;
extern const char* const UNEXPECTED_TEXT;
