// INVITE sessions: the dialog of one call with its offer/answer state. The
// operations may be called from any thread; inside a callback they run at
// once, from other threads they are queued for the dialog thread's next
// DialogUsageManager::process. State queries never wait.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "resip/dum/DialogState.h"
#include "resip/dum/Handles.h"
#include "resip/stack/SdpContents.h"
#include "resip/stack/SipMessage.h"

namespace resip
{

class DialogUsageManager;
class ServerSubscription;
class ClientSubscription;

class InviteSession : public Handled
{
public:
    enum OfferAnswerType
    {
        None = 0,
        Offer = 1,
        Answer = 2
    };
    enum State
    {
        UAC_Start,
        UAC_Early,
        UAC_Cancelled,     // CANCEL sent, waiting for the final response
        UAC_WaitingForAck, // 2xx carried an offer; the ACK waits for provideAnswer
        UAS_Offer,         // INVITE with offer received, no answer yet
        UAS_NoOffer,       // INVITE without offer received
        UAS_OfferProvidedAnswer,
        UAS_ProvidedOffer,
        UAS_EarlyOffer, // as UAS_Offer, after a provisional response
        UAS_EarlyNoOffer,
        UAS_EarlyProvidedAnswer,
        UAS_EarlyProvidedOffer,
        UAS_Accepted,              // 2xx sent with the answer, waiting for the ACK
        UAS_AcceptedWaitingAnswer, // 2xx sent with an offer, the ACK brings the answer
        Connected,
        ReceivedReinvite, // re-INVITE with offer received, answer not yet given
        ReceivedReinviteNoOffer,
        ReceivedReinviteSentOffer, // 2xx with offer sent, the ACK brings the answer
        Terminated
    };

    ~InviteSession() override;

    // Hands the SDP answer (or, where the peer sent no offer, the offer).
    virtual void provideAnswer(const SdpContents& sdp);
    // BYE when the session is established, CANCEL for an own early INVITE, a
    // 480 for an incoming one that was not answered.
    virtual void end();
    // Refuses an incoming INVITE or re-INVITE with the status code.
    virtual void reject(int statusCode);
    virtual void info(const Contents& contents);
    virtual void message(const Contents& contents);
    virtual void refer(const NameAddr& referTo);
    // Answers the INFO or MESSAGE that the handler was given.
    virtual void acceptNIT(int statusCode = 200, const Contents* contents = nullptr);
    virtual void rejectNIT(int statusCode = 488);

    bool isConnected() const;
    bool isTerminated() const;
    bool isEarly() const;
    State getState() const { return mState.load(); }
    // The SDP last sent / received (empty when none).
    const SdpContents getLocalSdp() const;
    const SdpContents getRemoteSdp() const;
    bool hasLocalSdp() const;
    // The peer's address: the To of an own INVITE, the From of an incoming one.
    const NameAddr peerAddr() const;
    const NameAddr myAddr() const;
    const Data getCallId() const;

    InviteSessionHandle getSessionHandle() const;

protected:
    friend class DialogUsageManager;
    friend class ServerSubscription;
    InviteSession(DialogUsageManager& dum, bool isClient);

    // Everything below runs on the dialog thread with the manager's lock.
    void dispatch(const SipMessage& msg);
    virtual void dispatchInitial(const SipMessage& msg) = 0;
    void dispatchInDialogRequest(const SipMessage& req);
    void dispatchInDialogResponse(const SipMessage& rsp);
    void handleBye(const SipMessage& bye);
    void handleReinvite(const SipMessage& inv);
    void handleAck(const SipMessage& ack);
    void doProvideAnswer(const SdpContents& sdp);
    virtual void doEnd();
    virtual void doReject(int statusCode);
    void doAcceptNIT(int statusCode, const Contents* contents);
    void sendBye();
    void send2xx(const SipMessage& request, int code, const SdpContents* sdp,
                 const ExtensionHeader* extraType, const StringCategory* extraValue);
    void start2xxRetransmit();
    void on2xxTimer(unsigned long interval, uint32_t cseq);
    void sendAck(const SdpContents* sdp);
    SipMessage* makeRequest(MethodTypes method);
    void sendRequest(SipMessage* req); // takes ownership
    void sendResponseTo(const SipMessage& req, int code, const Contents* body);
    void terminate(int reason, const SipMessage* msg);
    void setLocalSdp(const SdpContents& sdp);
    void setRemoteSdp(const SdpContents& sdp);
    static const SdpContents* sdpOf(const SipMessage& msg);

    DialogUsageManager& mDum;
    bool mIsClient;
    std::atomic<State> mState;
    DialogState mDialog;
    mutable std::mutex mSdpMutex;
    std::unique_ptr<SdpContents> mLocalSdp;
    std::unique_ptr<SdpContents> mRemoteSdp;
    std::unique_ptr<SdpContents> mProposedSdp; // offer or answer waiting to go out
    std::unique_ptr<SipMessage> mInvite;       // the INVITE (or re-INVITE) in progress
    std::unique_ptr<SipMessage> mLast2xx;      // kept for retransmission
    std::unique_ptr<SipMessage> mLastAck;      // resent on 2xx retransmissions
    std::unique_ptr<SipMessage> mPendingNit;   // INFO/MESSAGE handed to the handler
    std::map<uint32_t, std::unique_ptr<SipMessage>> mOutstanding; // own requests by CSeq
    std::shared_ptr<ClientSubscription> mClientSub;               // of the last own REFER accepted
    uint64_t m2xxStart = 0;
    bool mAckReceived = false;
    bool mEndAfterAck = false;
    bool mTerminatedReported = false;
    std::weak_ptr<ServerSubscription> mReferOrigin; // session made from a REFER
    AppDialogSetHandle mAppDialogSet;
};

class ClientInviteSession : public InviteSession
{
public:
    ClientInviteSessionHandle getHandle() const;

protected:
    friend class DialogUsageManager;
    ClientInviteSession(DialogUsageManager& dum, const SipMessage& invite);
    void dispatchInitial(const SipMessage& msg) override;
    void doEnd() override;
    void doReject(int statusCode) override;
    void handleFinalFailure(const SipMessage& rsp);
    void notifyReferrer(int code, const Data& reason);

    bool mOffered = false;
    bool mNewSessionReported = false;
    bool mAnswerReported = false;
    bool mCancelled = false;
    bool mStaleTimerSet = false;
};

class ServerInviteSession : public InviteSession
{
public:
    ServerInviteSessionHandle getHandle() const;
    // Sends 1xx (reliable provisional responses are not offered).
    virtual void provisional(int statusCode = 180);
    virtual void accept(int statusCode = 200);
    // As accept(int), with one more header line of the given name and value in
    // the 2xx; null type or value sends the 2xx without it.
    virtual void accept(int statusCode, ExtensionHeader* type, StringCategory* value);
    void reject(int statusCode) override;

protected:
    friend class DialogUsageManager;
    ServerInviteSession(DialogUsageManager& dum, const SipMessage& invite);
    void dispatchInitial(const SipMessage& msg) override;
    void doAccept(int statusCode, const ExtensionHeader* type, const StringCategory* value);
    void sendAccept(int statusCode, const ExtensionHeader* type, const StringCategory* value,
                    const Contents* sdp);
    void doProvisional(int statusCode);
    void doReject(int statusCode) override;
    void doEnd() override;
    void handleCancel(const SipMessage& cancel);
    // A response the application built itself and sent through the manager.
    void adoptResponse(SipMessage& rsp);
};

} // namespace resip
