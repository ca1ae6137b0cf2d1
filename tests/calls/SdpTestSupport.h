// Shared pieces of the SDP tests: the media engine on the real voice engine
// with the null sound device (its codec table is the one every SDP is read
// and written against), and SDP texts turned into the stack's SDP model.
#pragma once

#include "EventListeners.h"
#include "MediaEngine.h"
#include "resip/stack/SdpContents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace sdptest
{

// An SDP from its lines; "\r\n" is appended to each.
inline resip::SdpContents sdpOf(const std::vector<const char*>& lines)
{
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + "\r\n";
    resip::SdpContents sdp;
    resip::Data reason;
    EXPECT_TRUE(sdp.parse(text.c_str(), &reason)) << reason.c_str() << "\n" << text;
    return sdp;
}

inline resip::SdpContents sdpOf(std::initializer_list<const char*> lines)
{
    return sdpOf(std::vector<const char*>(lines));
}

inline std::string textOf(const resip::SdpContents& sdp)
{
    std::ostringstream out;
    sdp.encode(out);
    return out.str();
}

// The media engine, initialised with the null sound device, for one test.
class MediaEngineHolder
{
public:
    // False on success, with the engine's text in msg otherwise.
    bool start(char* msg)
    {
        setenv("BRAPI_AUDIO_DEVICE", "null", 1);
        brevanto::MediaEngine::setConnectionTesterFactory(nullptr);
        mListeners.reset(new brevanto::EventListeners(nullptr));
        mEngine.reset(new brevanto::MediaEngine(mListeners.get(), 1));
        return mEngine->init("alice", "example.test", "secret", "", msg);
    }
    void stop()
    {
        mEngine.reset();
        mListeners.reset();
    }
    brevanto::MediaEngine* engine() { return mEngine.get(); }

private:
    std::unique_ptr<brevanto::EventListeners> mListeners;
    std::unique_ptr<brevanto::MediaEngine> mEngine;
};

// The voice engine's codec table in rank order, as the SDPs show it:
// payload number, name and clock rate.
const char* const kEngineFormats = "3 0 8 101 13 105 97 98";
const char* const kEngineRtpmaps[] = {
    "3 GSM/8000", "0 PCMU/8000",  "8 PCMA/8000",   "101 telephone-event/8000",
    "13 CN/8000", "105 CN/16000", "97 speex/8000", "98 speex/16000"};

} // namespace sdptest
