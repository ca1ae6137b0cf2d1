/*
 * Backs the media engine's tests with listeners that store what they receive, a connection tester
 * that measures nothing, and a fixture that joins them to an engine on the fake kit. Events reach
 * the captures through the registry, and tests read them back as copies or wait for them by text.
 * The engine obtains its tester from the factory set in SetUp, and that double notes its use in
 * the static TesterRecord counters. Because the kit, the factory and the counters are static,
 * SetUp must set them before the engine exists and TearDown must undo them after it is gone.
 */
#include "MediaTestSupport.h"

#include <chrono>
#include <cstring>

using namespace brevanto;

const char* const HARDWARE_TEXT =
    "A required hardware (eg: sound card) or software (eg: sound card driver) on your computer "
    "is not functioning properly. Please check your settings and try again.";
const char* const LIMITED_TEXT =
    "Could not perform requestion operation due to limited functionality. Please contact support.";
const char* const UNEXPECTED_TEXT =
    "Could not perform requestion operation due an unexpected error. Please contact support.";

bool MediaStateCapture::fireEventReceived(BrevantoMediaEvent event, BrevantoMediaType type,
                                          const char* text)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // A null text is stored as an empty string, since building a std::string from a null pointer
    // is undefined.
    mReports.push_back({event, type, text ? text : ""});
    return false;
}

std::vector<MediaReport> MediaStateCapture::reports()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mReports;
}

void MediaStateCapture::clear()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mReports.clear();
}

void QueuedCapture::add(const std::string& event)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.push_back(event);
    mCond.notify_all();
}

bool QueuedCapture::fireEventReceived(BREV_CLIENT_EVENT_TYPE event, int userAgent)
{
    add("client " + std::to_string(event) + " " + std::to_string(userAgent));
    return false;
}

bool QueuedCapture::fireSpkrEventReceived(int level, int minimum, int maximum)
{
    add("spkr " + std::to_string(level) + " " + std::to_string(minimum) + " " +
        std::to_string(maximum));
    return false;
}

bool QueuedCapture::fireMicEventReceived(int level, int minimum, int maximum)
{
    add("mic " + std::to_string(level) + " " + std::to_string(minimum) + " " +
        std::to_string(maximum));
    return false;
}

// Counts over the whole history, so events that came before the call count too and no wake-up can
// be missed. The match is on the exact text: with "client 2 1" stored twice, a count of 2 returns
// at once, while a count of 3 waits up to ms and then answers false.
bool QueuedCapture::waitFor(const std::string& event, size_t count, int ms)
{
    std::unique_lock<std::mutex> lock(mMutex);
    return mCond.wait_for(lock, std::chrono::milliseconds(ms),
                          [&]
                          {
                              size_t n = 0;
                              for (const auto& e : mEvents)
                                  n += e == event;
                              return n >= count;
                          });
}

std::atomic<int> TesterRecord::live{0};
std::atomic<int> TesterRecord::created{0};
std::atomic<int> TesterRecord::started{0};
std::atomic<unsigned> TesterRecord::lastDelayMs{0};
std::string TesterRecord::lastRelay;

void TesterRecord::reset()
{
    live = 0;
    created = 0;
    started = 0;
    lastDelayMs = 0;
    lastRelay.clear();
}

// The tester double stands in for the media transport's tester.
namespace brevanto
{
InetConnectionType::InetConnectionType(MediaEngine* engine, const std::string& user,
                                       const std::string& /*domain*/,
                                       const std::string& /*credential*/,
                                       const std::string& relayHost)
    : mUserName(user), mRelayHost(relayHost), mMediaEngine(engine),
      mConnType(BREVBW_CONNTYPE_128_TO_768K), mVrlTransport1(nullptr), mVrlTransport2(nullptr),
      mRetestRequested(false), mLastRetestRequestMs(0), mRetestRequestCount(0), mLastTestMs(0)
{
    ++TesterRecord::live;
    ++TesterRecord::created;
    TesterRecord::lastRelay = relayHost;
}

InetConnectionType::~InetConnectionType()
{
    // The thread must have ended before the object goes, as its loop still calls into it. The live
    // count drops only after the join, so zero means no tester thread is left.
    shutdown();
    join();
    --TesterRecord::live;
}

void InetConnectionType::thread()
{
    ++TesterRecord::started;
    while (!waitForShutdown(1000))
    {
    }
}

EnConnectionType InetConnectionType::getConnectionType()
{
    resip::Lock lock(mMutex);
    return mConnType;
}

void InetConnectionType::setConnectionType(EnConnectionType type, long bitsPerSecond)
{
    resip::Lock lock(mMutex);
    mConnType = type;
    char error[256];
    MediaEngine::setConnectionType(type, static_cast<uint64_t>(bitsPerSecond), error);
}

bool InetConnectionType::forceDelayedRetest(long* secondsUntilTest, char* errbuf,
                                            unsigned int delayMs)
{
    TesterRecord::lastDelayMs = delayMs;
    // Clears 256 bytes, so the caller's buffer must be at least that long.
    std::memset(errbuf, 0, 256);
    if (secondsUntilTest)
        *secondsUntilTest = 0;
    return false;
}
} // namespace brevanto

InetConnectionType* makeTester(MediaEngine* engine, const std::string& user,
                               const std::string& domain, const std::string& credential,
                               const std::string& relayHost)
{
    return new InetConnectionType(engine, user, domain, credential, relayHost);
}

void MediaFixture::SetUp()
{
    std::memset(msg, 0, sizeof(msg));
    TesterRecord::reset();
    MediaEngine::setConnectionTesterFactory(makeTester);
    MediaEngineAccess::useKit(&kit);
    listeners.reset(new EventListeners(nullptr));
    char error[256];
    listeners->addMediaStateEventListener(&media, error);
    listeners->addClientEventListener(&queued, error);
    listeners->addAudioIntensityListener(&queued, error);
    listeners->run();
    engine.reset(new MediaEngine(listeners.get(), 1));
}

void MediaFixture::TearDown()
{
    // The engine holds a raw pointer to the listeners, so it goes first. The dispatch thread is
    // then stopped and joined before the registry is freed, and the static kit pointer is cleared
    // before the fixture's own kit member dies.
    engine.reset();
    listeners->shutdown();
    listeners->join();
    listeners.reset();
    MediaEngineAccess::useKit(nullptr);
    MediaEngine::setConnectionTesterFactory(nullptr);
}

bool MediaFixture::initEngine()
{
    return engine->init("alice", "example.test", "secret", "127.0.0.1:7000", msg);
}

int MediaFixture::claim()
{
    // The engine hands out an index into its channel table; getChannel turns that into the kit's
    // id, which is what the tests need to question the fake kit.
    int index = -1;
    char error[256];
    EXPECT_FALSE(MediaEngine::getNextAvailableVoiceChannelId(&index, error)) << error;
    return MediaEngine::getChannel(index);
}

std::vector<std::string> MediaFixture::mediaErrorTexts()
{
    std::vector<std::string> out;
    for (const auto& r : media.reports())
    {
        if (r.event == SIPMET_FAILED)
            out.push_back(r.text);
    }
    return out;
}
