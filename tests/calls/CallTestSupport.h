// Shared pieces of the call-progress tests: a recorder of the session-state
// events and status texts of call control, hand-made SIP messages, and
// probes of the media engine's channel flags.
#pragma once

#include "BrevantoListeners.h"
#include "CallManager.h"
#include "MediaEngine.h"
#include "resip/stack/SipMessage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace calltest
{

// Session-state events (state and Call-ID) and status texts, in arrival order.
class CallEvents : public brevanto::BrevantoSessionStateEventListener,
                   public brevanto::BrevantoHelpfulStringListener
{
public:
    struct Event
    {
        int state; // -1 for a status text
        std::string callId;
        std::string text; // the dialog id, or the status text
    };

    bool fireEventReceived(brevanto::BREV_SESSION_STATE state, const char* callId, const char* text,
                           unsigned int) override
    {
        add({static_cast<int>(state), callId ? callId : "", text ? text : ""});
        return false;
    }
    bool fireHelpfulString(const char* text, brevanto::BREV_HELPSTRING_INTENSITY, int,
                           const char* detail) override
    {
        add({-1, detail ? detail : "", text ? text : ""});
        return false;
    }

    // The states fired for a Call-ID, in order.
    std::vector<int> states(const std::string& callId)
    {
        std::lock_guard<std::mutex> g(mMutex);
        std::vector<int> out;
        for (const Event& e : mEvents)
            if (e.state >= 0 && e.callId == callId)
                out.push_back(e.state);
        return out;
    }
    // The status texts with their detail ("text|detail"), in order.
    std::vector<std::string> texts()
    {
        std::lock_guard<std::mutex> g(mMutex);
        std::vector<std::string> out;
        for (const Event& e : mEvents)
            if (e.state < 0)
                out.push_back(e.text + "|" + e.callId);
        return out;
    }
    // Waits until the Call-ID has had the state n times.
    bool waitFor(int state, const std::string& callId, int n = 1, int ms = 10000)
    {
        std::unique_lock<std::mutex> g(mMutex);
        return mCond.wait_for(g, std::chrono::milliseconds(ms),
                              [&]()
                              {
                                  int c = 0;
                                  for (const Event& e : mEvents)
                                      c += e.state == state && e.callId == callId;
                                  return c >= n;
                              });
    }
    bool waitForText(const std::string& text, int ms = 10000)
    {
        std::unique_lock<std::mutex> g(mMutex);
        return mCond.wait_for(g, std::chrono::milliseconds(ms),
                              [&]()
                              {
                                  for (const Event& e : mEvents)
                                      if (e.state < 0 && e.text == text)
                                          return true;
                                  return false;
                              });
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mMutex);
        mEvents.clear();
    }

private:
    void add(const Event& e)
    {
        std::lock_guard<std::mutex> g(mMutex);
        mEvents.push_back(e);
        mCond.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mCond;
    std::vector<Event> mEvents;
};

// A SIP message from its start line and headers; the body, when given, is
// sent as application/sdp.
inline std::unique_ptr<resip::SipMessage> message(const std::string& startLine,
                                                  const std::vector<std::string>& headers,
                                                  const std::string& body = std::string())
{
    std::string text = startLine + "\r\n";
    for (const std::string& h : headers)
        text += h + "\r\n";
    if (!body.empty())
        text += "Content-Type: application/sdp\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    resip::Data reason;
    std::unique_ptr<resip::SipMessage> m(
        resip::SipMessage::make(resip::Data(text), false, &reason));
    EXPECT_TRUE(m != nullptr) << reason.c_str() << "\n" << text;
    return m;
}

// An INVITE from bob to alice with the given extra headers.
inline std::unique_ptr<resip::SipMessage> invite(const std::string& callId,
                                                 const std::vector<std::string>& extra = {},
                                                 const std::string& body = std::string())
{
    std::vector<std::string> headers = {
        "Via: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-" + callId,
        "From: <sip:bob@127.0.0.1>;tag=b1",
        "To: <sip:alice@127.0.0.1>",
        "Call-ID: " + callId,
        "CSeq: 1 INVITE",
        "Max-Forwards: 70",
    };
    headers.insert(headers.end(), extra.begin(), extra.end());
    return message("INVITE sip:alice@127.0.0.1 SIP/2.0", headers, body);
}

// A peer's SDP text with one audio line.
inline std::string peerSdp(int port, const std::string& formats = "0 101",
                           const std::vector<std::string>& rtpmaps = {"0 PCMU/8000",
                                                                      "101 telephone-event/8000"},
                           const std::string& address = "127.0.0.1")
{
    std::string text = "v=0\r\no=peer 5 5 IN IP4 " + address + "\r\ns=-\r\nc=IN IP4 " + address +
                       "\r\nt=0 0\r\nm=audio " + std::to_string(port) + " RTP/AVP " + formats +
                       "\r\n";
    for (const std::string& map : rtpmaps)
        text += "a=rtpmap:" + map + "\r\n";
    return text;
}

inline resip::SdpContents sdpContents(const std::string& text)
{
    resip::SdpContents sdp;
    resip::Data reason;
    EXPECT_TRUE(sdp.parse(text.c_str(), &reason)) << reason.c_str() << "\n" << text;
    return sdp;
}

// The channel flags of the media engine, by channel index.
class ChannelProbe : public brevanto::MediaEngine
{
public:
    static bool playing(int index) { return mAudioChannelsPlaying[index]; }
    static bool sending(int index) { return mAudioChannelsSending[index]; }
    static bool muted(int index) { return mAudioChannelsMuted[index]; }
    static bool inUse(int index) { return mAudioChannelsInUse[index]; }
};

} // namespace calltest
