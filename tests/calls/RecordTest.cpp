// The call record's own operations: the state machine, the SRTP policy from
// the settings store, the once-only settings, the voice channel and what
// runs on it (on the media engine over a fake kit), re-INVITE detection on a
// real connected session, the caller id and the comparison by Call-ID.
#include <gtest/gtest.h>

#include "../dum/DumFixture.h"
#include "../media/MediaTestSupport.h"
#include "BrevantoSslOps/BrevantoSslOpsAPI.h"
#include "CallManager.h"
#include "LogCapture.h"

#include <memory>
#include <string>

using namespace brevanto;
typedef CallManager::CallState CS;

namespace
{

const char* const kSrtpProperty = "audio::security::encryption";

// Builds an INVITE by parsing text, so the record gets a message of the kind the stack itself
// would produce. The caller's From text is followed directly by ";tag=f1", so from must be a
// name-addr with angle brackets; without them the tag could not be told from a URI parameter. The
// To has no tag, as in a first INVITE.
resip::SipMessage invite(const std::string& callId, const std::string& from, const std::string& to,
                         int cseq = 1)
{
    std::string text = "INVITE sip:bob@b.test SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1\r\n"
                       "From: " +
                       from + ";tag=f1\r\nTo: " + to + "\r\nCall-ID: " + callId +
                       "\r\nCSeq: " + std::to_string(cseq) +
                       " INVITE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    std::unique_ptr<resip::SipMessage> m(resip::SipMessage::make(resip::Data(text)));
    EXPECT_TRUE(m != nullptr);
    // The check above is non-fatal, because gtest's fatal ones cannot be used in a function that
    // returns a value. An empty message is returned on a parse failure instead of dereferencing
    // null.
    return m ? *m : resip::SipMessage();
}

// A record built without an INVITE: its Call-ID is empty and it has no caller id to give. The
// caller owns it, and its destruction is part of what the channel tests look at.
std::unique_ptr<CS> placed(MediaEngine* engine = nullptr)
{
    return std::unique_ptr<CS>(
        new CS("alice", "pw", "relay", engine, false, nullptr, nullptr, true, nullptr, 0, 0));
}

// A record built around an INVITE that already exists. With outbound true the peer is taken from
// To instead of From, so this helper also serves for placed calls whose message is at hand.
std::unique_ptr<CS> received(const resip::SipMessage& inv, MediaEngine* engine = nullptr,
                             bool outbound = false)
{
    return std::unique_ptr<CS>(new CS("alice", "pw", "relay", engine, false, inv, nullptr, nullptr,
                                      outbound, nullptr, 0, 0));
}

} // namespace

// Every pair of state and event, reached from a fresh record; the state a
// transition leaves is read from which probe events the record then takes.
TEST(CallRecord, StateMachineTable)
{
    typedef CS::CallStateEnum E;
    // A stands for an event here and is not a resting state: ANSWER from START or INPROGRESS ends
    // in INPROGRESS. That is why the path and signature maps have no entry for it.
    const E S = CS::CallState_START, P = CS::CallState_INPROGRESS, A = CS::CallState_ANSWER,
            C = CS::CallState_CONNECTED, T = CS::CallState_TERMINATED;
    // the events that lead from START to each state
    std::map<E, std::vector<E>> path = {{S, {}}, {P, {P}}, {C, {P, C}}, {T, {T}}};
    // accepted probe events INPROGRESS, CONNECTED, TERMINATED per state
    std::map<E, std::string> signature = {{S, "101"}, {P, "011"}, {C, "001"}, {T, "000"}};
    // Identifies the state reached by events from what it accepts next. For {P}, a second
    // INPROGRESS is refused, CONNECTED and TERMINATED are accepted, which gives "011". The four
    // signatures differ, so each names one state.
    auto signatureOf = [&](std::vector<E> events)
    {
        std::string sig;
        for (E probe : {P, C, T})
        {
            // A new record for each probe, since an accepted probe moves the state and would spoil
            // the answer to the next one.
            auto r = placed();
            for (E e : events)
                r->stateFsm(e);
            sig += r->stateFsm(probe) ? "1" : "0";
        }
        return sig;
    };
    struct Case
    {
        E from;
        E event;
        bool accepted;
        E to;
    } cases[] = {
        {S, S, false, S}, {S, P, true, P},  {S, A, true, P},  {S, C, false, S}, {S, T, true, T},
        {P, S, false, P}, {P, P, false, P}, {P, A, true, P},  {P, C, true, C},  {P, T, true, T},
        {C, S, false, C}, {C, P, false, C}, {C, A, false, C}, {C, C, false, C}, {C, T, true, T},
        {T, S, false, T}, {T, P, false, T}, {T, A, false, T}, {T, C, false, T}, {T, T, false, T},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.from) + " + " + std::to_string(c.event));
        auto r = placed();
        // Replays the steps from START to the case's first state. An assertion is used because a
        // refused step would leave the record in another state and make the check below
        // meaningless.
        for (E e : path[c.from])
            ASSERT_TRUE(r->stateFsm(e));
        EXPECT_EQ(c.accepted, r->stateFsm(c.event));
        std::vector<E> events = path[c.from];
        events.push_back(c.event);
        // The return value alone does not show where the record ended, so the same events are
        // replayed and probed. For {P, A} the result must still be "011"; a refused event must
        // leave the signature of the state it started from.
        EXPECT_EQ(signature[c.to], signatureOf(events));
    }
}

TEST(CallRecord, TransitionsAreTraced)
{
    testsupport::LogText lines;
    // The log settings are process-wide and now point to the local lines object. They have to be
    // switched back before it goes out of scope, or later logging would write to a destroyed
    // object.
    resip::Log::initialize(resip::Log::OnlyExternal, resip::Log::Stack, "TEST", nullptr, &lines);
    auto r = placed();
    r->stateFsm(CS::CallState_ANSWER);
    r->stateFsm(CS::CallState_CONNECTED);
    r->stateFsm(CS::CallState_CONNECTED); // refused: nothing written
    r->stateFsm(CS::CallState_TERMINATED);
    resip::Log::initialize(resip::Log::Cerr, 0, "TEST");
    std::string text = lines.text();
    // A trace line gives the old state, the event in brackets and the new state. ANSWER shows why
    // event and new state are written separately: it leads to INPROGRESS.
    EXPECT_NE(std::string::npos,
              text.find("CallState_START --- (CallState_ANSWER) ---> CallState_INPROGRESS\n"));
    EXPECT_NE(
        std::string::npos,
        text.find("CallState_INPROGRESS --- (CallState_CONNECTED) ---> CallState_CONNECTED\n"));
    EXPECT_NE(std::string::npos, text.find("CallState_CONNECTED --- (CallState_TERMINATED) ---> "
                                           "CallState_TERMINATED\n"));
    EXPECT_EQ(std::string::npos, text.find("CallState_CONNECTED --- (CallState_CONNECTED)"));
}

// The setting's "1" and "2" map to the policy's if-possible and always; the
// whole value is compared, and anything else (or no setting) is if-possible.
TEST(CallRecord, SrtpPolicyFromTheSettingsStore)
{
    // The two flags show how policy and negotiation combine. "0" stays off even after a positive
    // negotiation, "1" follows the negotiation, and "2" is on throughout. "10" would pass for "1"
    // if just the first character were compared, so it must produce the warning.
    struct Case
    {
        const char* value; // null: the setting is missing
        bool before;       // encryptRtp() before the negotiation
        bool after;        // after encryptRtp(true)
        bool warned;
    } cases[] = {
        {nullptr, false, true, false}, {"0", false, false, false}, {"1", false, true, false},
        {"2", true, true, false},      {"yes", false, true, true}, {"10", false, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value ? c.value : "missing");
        char err[256];
        char value[128];
        // The store keeps its value from one case to the next, so the case with no setting has to
        // come first in the table. Like most calls tested here, the setter returns true on failure
        // and false on success.
        if (c.value)
            ASSERT_FALSE(BrevantoSslOpsAPI::setPropertyValue(kSrtpProperty, c.value, err));
        else if (!CBrevantoAPI::getPropertyValue(kSrtpProperty, value, sizeof(value), err))
            continue; // set by an earlier test of this process
        testsupport::LogText lines;
        resip::Log::initialize(resip::Log::OnlyExternal, resip::Log::Warning, "TEST", nullptr,
                               &lines);
        auto r = placed();
        // Capture ends right after construction, so a warning found in lines was written while the
        // constructor read the setting, not by the encryptRtp calls below.
        resip::Log::initialize(resip::Log::Cerr, 0, "TEST");
        EXPECT_EQ(c.before, r->encryptRtp());
        // The result of the setting overload is not the new encryption state: for "1" it returns
        // false here although encryptRtp() reports true directly afterwards.
        EXPECT_FALSE(r->encryptRtp(true));
        EXPECT_EQ(c.after, r->encryptRtp());
        EXPECT_FALSE(r->encryptRtp(false));
        // A negative negotiation brings back the value from before it. For "2" that is still true,
        // so the peer's refusal does not switch the required encryption off.
        EXPECT_EQ(c.before, r->encryptRtp());
        std::string warning =
            std::string("invalid audio::security::encryption of: ") + (c.value ? c.value : "");
        EXPECT_EQ(c.warned, lines.text().find(warning) != std::string::npos) << lines.text();
    }
}

TEST(CallRecord, MediaModeAndTransportsAreSetOnce)
{
    auto r = placed();
    char err[256];
    ASSERT_FALSE(r->setMediaMode(BREV_MEDIA_MODE_MERGED_DUPLEX, err));
    EXPECT_STREQ("", err);
    // A different mode is refused as well, so the first successful call fixes the mode for the
    // life of the record.
    EXPECT_TRUE(r->setMediaMode(BREV_MEDIA_MODE_FOREGROUND_DUPLEX, err));
    EXPECT_STREQ("mode already set and can be set only once!", err);

    SdpFactory* factory = r->getSdpFactory();
    ASSERT_TRUE(factory != nullptr); // made by the constructor
    // Refused because the constructor has already made the factory. The pointer comparison that
    // follows shows that the refused call did not replace it, so pointers handed out earlier stay
    // usable.
    EXPECT_TRUE(r->initTransports("a", "b", "c", nullptr));
    EXPECT_EQ(factory, r->getSdpFactory());
}

TEST(CallRecord, StoredValuesStartEmpty)
{
    auto r = placed();
    char err[256];
    // A null result with "sdp is null" is the normal answer until an SDP has been stored, so
    // callers must test the pointer before using it.
    EXPECT_EQ(nullptr, r->getLocalSdp(err));
    EXPECT_STREQ("sdp is null", err);
    EXPECT_EQ(nullptr, r->getRemoteSdp(err));
    EXPECT_STREQ("sdp is null", err);
    EXPECT_EQ(nullptr, r->getReinviteSdp(err));
    EXPECT_STREQ("sdp is null", err);
    EXPECT_EQ(nullptr, r->getInviteSipMessage());
    EXPECT_EQ(nullptr, r->getSessionHandle());
    EXPECT_EQ("", r->getCallId());
    EXPECT_EQ(CS::SIP, r->getSessionProtocol());
    EXPECT_FALSE(r->isTerminating());
    r->isTerminating(true);
    EXPECT_TRUE(r->isTerminating());
    EXPECT_FALSE(r->isSdpUpdatePending());
    EXPECT_EQ("", r->getPeerNetQualityBitMask(err));
}

// The record takes over a ready SDP record's contents: the given shell stays
// with its owner, a second one is refused.
TEST(CallRecord, LocalSdpIsTakenOverOnce)
{
    auto r = placed();
    char err[256];
    {
        // The shell is destroyed at the end of this block, before the record is read. Finding port
        // 7000 afterwards shows that the record holds the contents itself and does not point into
        // the caller's object.
        CallStateSdp offer(dumtest::makeSdp("127.0.0.1", 7000), true);
        ASSERT_FALSE(r->setLocalSdp(&offer, err)) << err;
    }
    CallStateSdp* local = r->getLocalSdp(err);
    ASSERT_TRUE(local != nullptr);
    ASSERT_TRUE(local->sdp() != nullptr);
    EXPECT_EQ(7000u, local->sdp()->session().media().front().port());
    CallStateSdp second(dumtest::makeSdp("127.0.0.1", 7002), true);
    EXPECT_TRUE(r->setLocalSdp(&second, err));
    EXPECT_STREQ("sdp is not null", err);
    // The refused second SDP must leave the stored one in place; the same pointer as before proves
    // that it was not replaced.
    EXPECT_EQ(local, r->getLocalSdp(err));
}

TEST(CallRecord, CallerIdTable)
{
    // The name line is the display name followed by the user part in brackets, or the user part
    // alone if there is no display name or both are equal. Sizes include the closing null: "Bob
    // (bob)" has 9 characters and needs 10, "b.test" has 6 and needs 7.
    struct Case
    {
        const char* peer;
        bool outbound; // the peer is the To of a placed call
        unsigned int userSize;
        unsigned int hostSize;
        bool failed;
        const char* user;
        const char* host;
        const char* err;
    } cases[] = {
        {"\"Bob\" <sip:bob@b.test>", false, 64, 64, false, "Bob (bob)", "b.test", ""},
        {"\"bob\" <sip:bob@b.test>", false, 64, 64, false, "bob", "b.test", ""},
        {"<sip:bob@b.test>", false, 64, 64, false, "bob", "b.test", ""},
        {"<sip:carol@c.test>", true, 64, 64, false, "carol", "c.test", ""},
        // exact fit and one over, for the name line and for the host
        {"\"Bob\" <sip:bob@b.test>", false, 10, 7, false, "Bob (bob)", "b.test", ""},
        {"\"Bob\" <sip:bob@b.test>", false, 9, 7, true, "", "",
         "buffer size too small for call username line!"},
        {"\"Bob\" <sip:bob@b.test>", false, 10, 6, true, "", "",
         "buffer size too small for call host line!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.peer) + " " + std::to_string(c.userSize) + "/" +
                     std::to_string(c.hostSize));
        std::string from = c.outbound ? "<sip:alice@a.test>" : c.peer;
        std::string to = c.outbound ? c.peer : "<sip:alice@a.test>";
        auto r = received(invite("cid", from, to), nullptr, c.outbound);
        // Both buffers start empty so that the failing cases can check them. With sizes 10 and 6
        // the name would fit and the host does not, yet both must be empty: a failure leaves no
        // half-filled caller id.
        char user[64] = {0};
        char host[64] = {0};
        char err[256];
        EXPECT_EQ(c.failed, r->getCallerId(user, c.userSize, host, c.hostSize, err));
        EXPECT_STREQ(c.err, err);
        EXPECT_STREQ(c.user, user);
        EXPECT_STREQ(c.host, host);
    }
    char user[64], host[64], err[256];
    EXPECT_TRUE(placed()->getCallerId(user, 64, host, 64, err));
    EXPECT_STREQ("no caller id available for this call.", err);
}

TEST(CallRecord, ComparisonByCallId)
{
    auto none1 = placed();
    auto none2 = placed();
    auto a = received(invite("same", "<sip:x@a.test>", "<sip:y@b.test>"));
    auto b = received(invite("same", "<sip:z@c.test>", "<sip:y@b.test>"));
    auto c = received(invite("other", "<sip:x@a.test>", "<sip:y@b.test>"));
    // Two records without a Call-ID are unequal although both ids are empty strings; otherwise
    // unrelated calls not yet sent would be taken for one and the same.
    EXPECT_FALSE(*none1 == *none2);
    EXPECT_TRUE(*none1 != *none2);
    EXPECT_FALSE(*a == *none1);
    EXPECT_TRUE(*a != *none1);
    // The two INVITEs have different callers and still compare equal, while c has the parties of a
    // and differs from it: the Call-ID alone decides.
    EXPECT_TRUE(*a == *b);
    EXPECT_FALSE(*a != *b);
    EXPECT_FALSE(*a == *c);
    EXPECT_TRUE(*a != *c);
    EXPECT_EQ("same", a->getCallId());
}

// ---- on the media engine -----------------------------------------------------------

class CallRecordMedia : public MediaFixture
{
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        // With engine ids and kit channel numbers apart, code that passes an id where the kit
        // expects its own number fails these tests instead of passing by coincidence.
        kit.channelBase = 100; // the kit's channels differ from the engine's ids
        ASSERT_FALSE(initEngine()) << msg;
        // Forgets what the engine called while starting, so a test sees just the calls its own
        // steps cause.
        kit.clearCalls();
    }
    // Turns an engine id into the kit's channel number, in the text form in which it appears in
    // the recorded calls.
    std::string kitChannel(int id) { return std::to_string(MediaEngine::getChannel(id)); }
};

TEST_F(CallRecordMedia, ChannelIsClaimedOnceAndReleasedWithTheRecord)
{
    auto r = placed(engine.get());
    char err[256];
    // With false the method just asks and gives -1 if the record has no channel; with true it
    // claims one on first use and returns the same id from then on.
    EXPECT_EQ(-1, r->getMediaEngineChannelId(false, err));
    int id = r->getMediaEngineChannelId(true, err);
    ASSERT_GE(id, 0) << err;
    EXPECT_TRUE(MediaEngine::isAudioChannelInUse(id));
    EXPECT_EQ(id, r->getMediaEngineChannelId(true, err));
    EXPECT_EQ(id, r->getMediaEngineChannelId(false, err));
    int other = -1;
    ASSERT_FALSE(MediaEngine::getNextAvailableVoiceChannelId(&other, err));
    EXPECT_NE(id, other); // the record's claim held
    // Asking for the next available channel also claims it. No record owns this one, so the test
    // has to give it back itself.
    MediaEngine::releaseVoiceChannel(other, err);
    // The number is looked up while the record still holds the channel, since the next line
    // releases it.
    std::string c = kitChannel(id);
    r.reset();
    EXPECT_FALSE(MediaEngine::isAudioChannelInUse(id));
    EXPECT_TRUE(kit.called("DisableSRTPSend(" + c + ")")) << testing::PrintToString(kit.calls());
}

TEST_F(CallRecordMedia, RecordWithoutChannelLeavesTheEngineAlone)
{
    auto r = placed(engine.get());
    char err[256];
    float scale = 0;
    CBrevantoAPI::CallStatistics stats{};
    // Each operation must report failure by returning true and give the same text. The lambdas
    // share err, which is read directly after each call. The text is compared exactly, odd
    // spelling included.
    struct Case
    {
        const char* name;
        std::function<bool()> op;
    } cases[] = {
        {"startRecordingCall", [&]() { return r->startRecordingCall("/tmp/x.wav", err, false); }},
        {"pauseRecordingCall", [&]() { return r->pauseRecordingCall(err, false); }},
        {"stopRecordingCall", [&]() { return r->stopRecordingCall(err, false); }},
        {"getCallStatistics", [&]() { return r->getCallStatistics(&stats, err); }},
        {"getVolumeScaleForCall", [&]() { return r->getVolumeScaleForCall(&scale, err); }},
        {"setVolumeScaleForCall", [&]() { return r->setVolumeScaleForCall(0.5f, err); }},
        {"sendDTMF", [&]() { return r->sendDTMF(BREV_DTMF_1, 0, err); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.op());
        EXPECT_STREQ("invalid channle id!", err);
    }
    // The return value is the mute state, not a failure flag, so false also comes back when there
    // is no channel. The message is the one sign that nothing could be asked.
    EXPECT_FALSE(r->isCallMuted(err));
    EXPECT_STREQ("invalid channle id!", err);
    EXPECT_TRUE(r->mixAudioWithCall(true, "/tmp/x.wav", err, 1.0f));
    EXPECT_STREQ("error while playing file", err);
    EXPECT_TRUE(r->mixAudioWithCall(false, "/tmp/x.wav", err, 1.0f));
    EXPECT_STREQ("invalid channel id", err);
    // The record is destroyed before the call list is checked, so this also covers the destructor:
    // with no channel claimed, it must not touch the kit either.
    r.reset();
    EXPECT_TRUE(kit.calls().empty()) << testing::PrintToString(kit.calls());
}

TEST_F(CallRecordMedia, ChannelOperationsReachTheCallsChannel)
{
    auto r = placed(engine.get());
    char err[256];
    int id = r->getMediaEngineChannelId(true, err);
    ASSERT_GE(id, 0);
    std::string c = kitChannel(id);
    kit.clearCalls();
    EXPECT_FALSE(r->setVolumeScaleForCall(0.5f, err)) << err;
    EXPECT_TRUE(kit.called("SetChannelOutputVolumeScale(" + c + ",0.5)"))
        << testing::PrintToString(kit.calls());
    float scale = 0;
    EXPECT_FALSE(r->getVolumeScaleForCall(&scale, err)) << err;
    // The getter has to ask the kit for the current scale once, rather than return a value
    // remembered from the setter.
    EXPECT_EQ(1, static_cast<int>(kit.count("GetChannelOutputVolumeScale(" + c + ")")));
    EXPECT_FALSE(r->isCallMuted(err));
    // Muted through the engine, bypassing the record, so isCallMuted must read the channel's state
    // and cannot rely on a flag of its own.
    ASSERT_FALSE(MediaEngine::muteChannel(MediaEngine::getChannel(id), true, err));
    EXPECT_TRUE(r->isCallMuted(err));
    // no remote SDP: no DTMF, whatever the method
    EXPECT_TRUE(r->sendDTMF(BREV_DTMF_1, 1, err));
    EXPECT_STREQ("invalid answer sdp", err);
    EXPECT_EQ(0u, kit.count("SendDTMF"));
}

// The DTMF method: 0 in band, 1 out of band, 2 by the peer's SDP (telephone
// events out of band, else in band when the setting allows it), others
// send nothing.
TEST_F(CallRecordMedia, SendDtmfMethodTable)
{
    const std::string withEvents = "v=0\r\no=p 1 1 IN IP4 127.0.0.1\r\ns=-\r\n"
                                   "c=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                   "m=audio 7000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\n"
                                   "a=rtpmap:101 telephone-event/8000\r\n";
    const std::string withoutEvents = "v=0\r\no=p 1 1 IN IP4 127.0.0.1\r\ns=-\r\n"
                                      "c=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                      "m=audio 7000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    // The setting matters for method 2 alone: method 0 still sends in band with it at "0". Without
    // telephone events and with the setting at "0", method 2 is an error, whereas the unknown
    // methods 3 and -1 report success though they send nothing.
    struct Case
    {
        const std::string* sdp;
        const char* inBandSetting;
        int method;
        bool failed;
        const char* err;
        int inBand; // -1: nothing sent
    } cases[] = {
        {&withEvents, "1", 2, false, "", 0},
        {&withoutEvents, "1", 2, false, "", 1},
        {&withoutEvents, "0", 2, true, "in-band dtmf not supported", -1},
        {&withEvents, "0", 0, false, "", 1},
        {&withoutEvents, "0", 1, false, "", 0},
        {&withEvents, "1", 3, false, "", -1},
        {&withEvents, "1", -1, false, "", -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.method) + " " + c.inBandSetting +
                     (c.sdp == &withEvents ? " events" : " no events"));
        char err[256];
        ASSERT_FALSE(
            BrevantoSslOpsAPI::setPropertyValue("audio::event::dtmf_ib", c.inBandSetting, err));
        auto r = received(invite("dtmf", "<sip:bob@b.test>", "<sip:alice@a.test>"), engine.get());
        int id = r->getMediaEngineChannelId(true, err);
        ASSERT_GE(id, 0) << err;
        resip::SdpContents sdp;
        ASSERT_TRUE(sdp.parse(c.sdp->c_str()));
        // The remote SDP has to be stored before sending: without one, sendDTMF fails with
        // "invalid answer sdp" even for a method that does not consult it.
        ASSERT_FALSE(r->setRemoteSdp(sdp, err)) << err;
        kit.clearCalls();
        EXPECT_EQ(c.failed, r->sendDTMF(BREV_DTMF_1, c.method, err));
        EXPECT_STREQ(c.err, err);
        std::vector<std::string> sent = kit.callsOf("SendDTMF(");
        if (c.inBand < 0)
        {
            EXPECT_TRUE(sent.empty()) << testing::PrintToString(sent);
            continue;
        }
        ASSERT_EQ(1u, sent.size());
        // Compares the start of the recorded call: channel, digit and in-band flag. The arguments
        // after these are left unchecked.
        EXPECT_EQ(
            0u, sent[0].find("SendDTMF(" + kitChannel(id) + ",1," + std::to_string(c.inBand) + ","))
            << sent[0];
    }
}

// Hold music and any other mixed file go into the call's own send path, the
// one that stopping names.
TEST_F(CallRecordMedia, MixedFilePlaysAndStopsOnTheCallsChannel)
{
    auto r = placed(engine.get());
    char err[256];
    int id = r->getMediaEngineChannelId(true, err);
    ASSERT_GE(id, 0);
    std::string c = kitChannel(id);
    kit.clearCalls();
    ASSERT_FALSE(r->mixAudioWithCall(true, "/tmp/hold.wav", err, 0.5f)) << err;
    std::vector<std::string> mic = kit.callsOf("PlayPCMAsMicrophone(");
    ASSERT_EQ(1u, mic.size());
    EXPECT_EQ(0u, mic[0].find("PlayPCMAsMicrophone(" + c + ",/tmp/hold.wav,false,true,")) << mic[0];
    // The bracket belongs to the search text: without it, the PlayPCMAsMicrophone call would match
    // too and the count would be 2. The file is thus played twice, once towards the peer and once
    // locally, on the same channel.
    std::vector<std::string> local = kit.callsOf("PlayPCM(");
    ASSERT_EQ(1u, local.size());
    EXPECT_EQ(0u, local[0].find("PlayPCM(" + c + ",")) << local[0];

    // Tells the fake kit that both playbacks are running, so that stopping has something to stop.
    // The maps are keyed by the kit's channel number, not by the engine's id.
    kit.playingMicFile[MediaEngine::getChannel(id)] = 1;
    kit.playingFile[MediaEngine::getChannel(id)] = 1;
    ASSERT_FALSE(r->mixAudioWithCall(false, "/tmp/hold.wav", err, 0.5f)) << err;
    EXPECT_TRUE(kit.called("StopPlayingFileAsMicrophone(" + c + ")"))
        << testing::PrintToString(kit.calls());
    EXPECT_TRUE(kit.called("StopPlayingFile(" + c + ")"));

    // The named kit call fails until heal is called. It is healed before the next check so that
    // the error there can come from StopPlayingFile alone.
    kit.fail("PlayPCMAsMicrophone");
    EXPECT_TRUE(r->mixAudioWithCall(true, "/tmp/hold.wav", err, 0.5f));
    EXPECT_STREQ("error while playing file", err);
    kit.heal("PlayPCMAsMicrophone");
    kit.playingFile[MediaEngine::getChannel(id)] = 1;
    kit.fail("StopPlayingFile");
    EXPECT_TRUE(r->mixAudioWithCall(false, "/tmp/hold.wav", err, 0.5f));
    EXPECT_STREQ("error while playing file (2)", err);
}

TEST_F(CallRecordMedia, MergeCallTable)
{
    auto a = placed(engine.get());
    auto b = placed(engine.get());
    auto none = placed(engine.get());
    char err[256];
    int ida = a->getMediaEngineChannelId(true, err);
    int idb = b->getMediaEngineChannelId(true, err);
    ASSERT_GE(ida, 0);
    ASSERT_GE(idb, 0);
    // A record without a channel has id -1, so merging it with -1 counts as merging with itself:
    // that comparison comes before the validity check. Both sides must have a channel for the
    // merge to go through.
    struct Case
    {
        CS* call;
        int other;
        bool failed;
        const char* err;
    } cases[] = {
        {none.get(), -1, true, "invalid channel id. cannot merge with self!"},
        {a.get(), ida, true, "invalid channel id. cannot merge with self!"},
        {a.get(), -1, true, "invalid channel id."},
        {none.get(), idb, true, "invalid channel id."},
        {a.get(), idb, false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.other);
        kit.clearCalls();
        EXPECT_EQ(c.failed, c.call->mergeCall(c.other, err));
        EXPECT_STREQ(c.err, err);
        // A refused merge must not reach the kit at all, and a successful one adds to the
        // conference exactly once.
        EXPECT_EQ(c.failed ? 0u : 1u, kit.count("AddToConference("));
    }
}

// ---- re-INVITE detection on a connected session ------------------------------------

TEST(CallRecordSession, IsReinviteTable)
{
    dumtest::DumUa alice("alice");
    dumtest::DumUa bob("bob");
    // Bob answers as soon as the offer arrives. The answer is provided before accept, so that the
    // 200 can carry it and the session becomes connected.
    bob.rec.offer =
        [&bob](resip::InviteSessionHandle, const resip::SipMessage&, const resip::SdpContents&)
    {
        resip::ServerInviteSessionHandle s = bob.rec.lastServer;
        s->provideAnswer(dumtest::makeSdp("127.0.0.1", 7200));
        s->accept(200);
    };
    resip::SdpContents offer = dumtest::makeSdp("127.0.0.1", 7300);
    resip::SharedPtr<resip::SipMessage> inv =
        alice.dum.makeInviteSession(resip::NameAddr(resip::Data(bob.uri("bob"))), &offer);
    // Copied before sending, so the test has its own message to derive variants from, with the
    // Call-ID, CSeq and From tag of the real session.
    resip::SipMessage sent = *inv;
    alice.dum.send(inv);
    ASSERT_TRUE(alice.rec.waitFor("onConnected(client)"));

    auto r = received(sent, nullptr, true);
    // the same message before the record knows its session
    resip::SipMessage later = sent;
    later.header(resip::h_CSeq).sequence() = 2;
    // This message has a higher CSeq and counts as a re-INVITE further down. Here it does not,
    // because the record has no session handle yet.
    EXPECT_FALSE(r->isReinvite(later));
    ASSERT_FALSE(r->setSessionHandle(alice.rec.lastSession));

    // Makes a bodiless variant of the sent INVITE. For an ACK the method is set in the request
    // line as well as in CSeq, because SIP requires the two to agree.
    auto withCSeq = [&](int seq, resip::MethodTypes method)
    {
        resip::SipMessage m = sent;
        m.header(resip::h_CSeq).sequence() = static_cast<uint32_t>(seq);
        m.header(resip::h_CSeq).method() = method;
        if (method == resip::ACK)
            m.header(resip::h_RequestLine).method() = resip::ACK;
        m.setContents(nullptr);
        return m;
    };
    // Keeps the CSeq of the first INVITE but comes from Bob's side under another tag. Each party
    // numbers its own requests, so an equal number from the peer is not a retransmission.
    resip::SipMessage fromPeer = sent;
    fromPeer.header(resip::h_From) = sent.header(resip::h_To);
    fromPeer.header(resip::h_From).param(resip::p_tag) = "t2";
    resip::SipMessage otherCall = later;
    otherCall.header(resip::h_CallId).value() = "another-call";
    // Has the same CSeq as the original INVITE, so it is the body that makes it count; the ACK
    // without SDP in the table does not.
    resip::SipMessage ackSdp = withCSeq(1, resip::ACK);
    ackSdp.setContents(&offer);
    resip::SipMessage noCSeq = later;
    noCSeq.remove(resip::h_CSeq);
    resip::SipMessage response = sent;
    response.makeResponse(200, "OK");

    struct Case
    {
        const char* name;
        const resip::SipMessage* msg;
        bool reinvite;
    } cases[] = {
        {"retransmission", &sent, false},
        {"higher CSeq", &later, true},
        {"from the other party", &fromPeer, true},
        {"another Call-ID", &otherCall, false},
        {"ACK with SDP", &ackSdp, true},
        {"ACK without SDP", nullptr, false},
        {"no CSeq", &noCSeq, false},
        {"response", &response, false},
    };
    resip::SipMessage ack = withCSeq(1, resip::ACK);
    // Fills the null entry at index 5, which must stay the "ACK without SDP" row if the table is
    // reordered or extended.
    cases[5].msg = &ack;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.reinvite, r->isReinvite(*c.msg));
    }

    // once the session is over nothing counts as a re-INVITE
    alice.rec.lastSession->end();
    // Ending the session needs an exchange with the other side, so the test waits for the
    // termination to be reported before asking again.
    ASSERT_TRUE(alice.rec.waitFor("onTerminated"));
    // The same message counted while the session was up, so the result now depends on the session
    // alone. The record must therefore check that its handle is still valid before using it.
    EXPECT_FALSE(r->isReinvite(later));
}
