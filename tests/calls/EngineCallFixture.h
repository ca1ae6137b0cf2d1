// The fixtures of the call tests on the real media engine (null sound device)
// with pairs from the pool on a loopback STUN server and the testbed relay:
// the engine and the pool behind it, and, for the tests that run calls, the
// event listeners and the call registry that report to mEvents.
#pragma once

#include "../relay/PoolFixture.h"
#include "CallManager.h"
#include "CallTestSupport.h"
#include "EventListeners.h"
#include "MediaEngine.h"
#include "SdpTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace calltest
{

class EnginePoolFixture : public relaytest::PoolFixture
{
protected:
    brevanto::MediaEngine* mediaEngine() override { return mEngine.engine(); }

    // The engine, then the pool on it, with no connection tests.
    void startEngineAndPool()
    {
        ASSERT_FALSE(mEngine.start(mMsg)) << mMsg;
        PoolFixture::SetUp();
        brevanto::MediaEngine::setConnectionTesterFactory(nullptr);
    }
    void stopPoolAndEngine()
    {
        PoolFixture::TearDown();
        mEngine.stop();
    }

    sdptest::MediaEngineHolder mEngine;
};

class EngineCallFixture : public EnginePoolFixture
{
protected:
    // The listeners, with mEvents on the session states and the helpful
    // strings, and the call registry reporting to them.
    void startListeners()
    {
        mListeners.reset(new brevanto::EventListeners(nullptr));
        ASSERT_FALSE(mListeners->addSessionStateEventListener(&mEvents, mMsg)) << mMsg;
        ASSERT_FALSE(mListeners->addHelpfulStringListener(&mEvents, mMsg)) << mMsg;
        mListeners->run();
        brevanto::CallManager::init(mListeners.get());
    }
    // Empties the registry, then stops the listeners.
    void stopListeners()
    {
        brevanto::CallManager::cleanup();
        brevanto::CallManager::init(nullptr);
        mListeners->shutdown();
        mListeners->join();
        mListeners.reset();
    }

    // Checks the call out, runs fn on it and hands it back.
    template <class F> void withCall(const std::string& callId, F fn)
    {
        brevanto::CallManager::CallState* cs =
            brevanto::CallManager::fetchCallState(callId, false, std::string());
        ASSERT_TRUE(cs != nullptr) << callId;
        fn(cs);
        char err[256];
        EXPECT_FALSE(brevanto::CallManager::releaseCallState(cs, err)) << err;
    }

    std::unique_ptr<brevanto::EventListeners> mListeners;
    CallEvents mEvents;
};

} // namespace calltest
