// The listener interfaces through which the engine reports events to the
// application, and the enumerations that the events carry.
//
// The application owns every listener; the engine never creates, copies or
// deletes one. Every operation answers false for success. Texts belong to
// the caller and are valid for the call only; on direct delivery a text may
// be null, on queued delivery an absent text arrives as "". Enumerations are
// 32-bit integers: values outside the tables are passed on unchanged.
#pragma once

#include "BrevantoXML/ContactList.h"

#include <cstdint>
#include <string>

namespace brevanto
{

enum BREV_CLIENT_EVENT_TYPE : int32_t
{
    BREVCET_VOLUME_CHANGE = 0,
    BREVCET_DEVICE_CHANGE = 1,
    BREVCET_NETWORK_QUALITY_CHANGE = 2,
    BREVCET_ASYNC_CLEANUP_DONE = 3,
    BREVCET_XMPP_CLIENT_REGISTERED = 4,
    BREVCET_CLIENT_REGISTERED = 5,
    BREVCET_CLIENT_UNREGISTERED = 6,
    BREVCET_XMPP_CLIENT_UNREGISTERED = 7,
    BREVCET_CLIENT_REGISTRATION_FAILED = 8,
    BREVCET_CLIENT_REGISTERING = 9,
    BREVCET_CLIENT_UNREGISTERING = 10
};

enum BREV_SESSION_STATE : int32_t
{
    BREVSS_IDLE = 0,
    BREVSS_INCOMING = 1,
    BREVSS_ANSWERING = 2,
    BREVSS_INPROGRESS = 3,
    BREVSS_CODEC_SELECTION_FAILED = 4,
    BREVSS_CODEC_SELECTION_OK = 5,
    BREVSS_CONNECTED = 6,
    BREVSS_DISCONNECTED = 7,
    BREVSS_RIN_INCOMING = 8,
    BREVSS_RIN_SUCCEEDED = 9,
    BREVSS_RIN_FAILED = 10,
    BREVSS_INCOMING_SUBJECTLINE = 11,
    BREVSS_INCOMING_XMPP_ID = 12,
    BREVSS_LBS_LOCATION_MAP = 13,
    BREVSS_PEER_NETQUALITY_REPORT = 14,
    BREVSS_TOLL_SESSION = 15,
    BREVSS_TOLLFREE_SESSION = 16,
    SIPSSS_SECURE_RTP = 17,
    SIPSSS_NON_SECURE_RTP = 18,
    SIPSSS_SECURE_XMPP = 19,
    SIPSSS_NON_SECURE_XMPP = 20,
    SIPSSS_RENDEZVOUS_SESSION = 21,
    SIPSSS_NON_RENDEZVOUS_SESSION = 22,
    BREVSS_HOLD_ON = 23,
    BREVSS_HOLD_OFF = 24,
    BREVSS_MUTE_ON = 25,
    BREVSS_MUTE_OFF = 26,
    BREVSS_DTMF_OOB_ON = 27,
    BREVSS_DTMF_OOB_OFF = 28,
    BREVSS_DTMF_IB_ON = 29,
    BREVSS_DTMF_IB_OFF = 30,
    BREVSS_INCOMING_FILE_TRANSFER = 31
};

enum BREV_NETWORK_EVENT_TYPE : int32_t
{
    BREVNET_NAT_DISCOVERY_FAILED = 0,
    BREVNET_NAT_OPEN = 1,
    BREVNET_NAT_FULL_CONE = 2,
    BREVNET_NAT_PORT_RESTRICTED = 3,
    BREVNET_NAT_UNKNOWN = 4,
    BREVNET_NAT_RESTRICTED = 5,
    BREVNET_NAT_BLOCKED = 6,
    BREVNET_NAT_SYMMETRIC = 7,
    BREVNET_NAT_SYMMETRIC_FIREWALL = 8,
    BREVNET_PORT_MAPPING_FAILED = 9,
    BREVNET_UDP_NOT_USABLE = 10,
    BREVNET_NETWORK_CONNECTIVITY_UNKNOWN = 11,
    BREVNET_NETWORK_CONNECTIVITY_CONNECTED = 12,
    BREVNET_NETWORK_CONNECTIVITY_DISCONNECTED = 13,
    BREVNET_NETWORK_CONNECTIVITY_RECONNECTED = 14
};

enum BREV_ROSTER_EVENT : int32_t
{
    BREV_ROSTER_AVAILABLE = 0,
    BREV_ROSTER_ITEM_UPDATED = 1,
    BREV_ROSTER_ITEM_REMOVED = 2,
    BREV_ROSTER_ERROR = 3
};

enum BREV_FILETRANSFER_STATUS : int32_t
{
    BREV_FILETRANSFER_STATUS_REQUEST_SENT = 0,
    BREV_FILETRANSFER_STATUS_REQUEST_RECVD = 1,
    BREV_FILETRANSFER_STATUS_REQUEST_ACCEPTED = 2,
    BREV_FILETRANSFER_STATUS_REQUEST_CANCELLED = 3,
    BREV_FILETRANSFER_STATUS_REQUEST_REJECTED = 4,
    BREV_FILETRANSFER_STATUS_REQUEST_FAILED = 5,
    BREV_FILETRANSFER_STATUS_STARTED = 6,
    BREV_FILETRANSFER_STATUS_REQUEST_AUTHENTICATED = 7,
    BREV_FILETRANSFER_STATUS_BYTES_SENT = 8,
    BREV_FILETRANSFER_STATUS_BYTES_RECVD = 9,
    BREV_FILETRANSFER_STATUS_TERMINATED = 10,
    BREV_FILETRANSFER_STATUS_COMPLETE = 11
};

// Presence states 0 to 8; the presence operation also carries the
// subscription notices 9 to 13.
enum BREV_PRESENCE_STATE : int32_t
{
    BREV_PRESENCE_STATUS_UNAVAILABLE = 0,
    BREV_PRESENCE_STATUS_AVAILABLE = 1,
    BREV_PRESENCE_STATUS_CHAT = 2,
    BREV_PRESENCE_STATUS_AWAY = 3,
    BREV_PRESENCE_STATUS_XA = 4,
    BREV_PRESENCE_STATUS_DND = 5,
    BREV_PRESENCE_STATUS_IDLE = 6,
    BREV_PRESENCE_STATUS_ONTHEPHONE = 7,
    BREV_PRESENCE_STATUS_INVISIBLE = 8,
    BREV_ROSTER_ITEM_UNSUBSCRIPTION_REQUEST = 9,
    BREV_ROSTER_ITEM_SUBSCRIPTION_REQUEST = 10,
    BREV_ROSTER_ITEM_SUBSCRIPTION_REQUEST_IGNORED = 11,
    BREV_ROSTER_ITEM_SUBSCRIBED = 12,
    BREV_ROSTER_ITEM_UNSUBSCRIBED = 13
};

enum BREV_PRESENCE_CHAT_STATE : int32_t
{
    BREV_PRESENCE_CHAT_STATE_ACTIVE = 0,
    BREV_PRESENCE_CHAT_STATE_COMPOSING = 1,
    BREV_PRESENCE_CHAT_STATE_PAUSED = 2,
    BREV_PRESENCE_CHAT_STATE_INACTIVE = 3,
    BREV_PRESENCE_CHAT_STATE_GONE = 4
};

enum BREV_IM_TYPE : int32_t
{
    BREV_IM_TYPE_ERROR = 0,
    BREV_IM_TYPE_CHAT = 1,
    BREV_IM_TYPE_HEADLINE = 2,
    BREV_IM_TYPE_GROUPCHAT = 3,
    BREV_IM_TYPE_UNKNOWN = 4
};

// Group-chat events, affiliations and roles in one enumeration.
enum BREV_TEXT_MUC_EVENTS : int32_t
{
    BREV_MUC_EVENT_JOINED = 0,
    BREV_MUC_EVENT_LEFT = 1,
    BREV_MUC_INVITATION = 2,
    BREV_MUC_AFFILIATION_OWNER = 3,
    BREV_MUC_AFFILIATION_NONE = 4,
    BREV_MUC_ROLE_MODERATOR = 5,
    BREV_MUC_ROLE_PARTICIPANT = 6,
    BREV_MUC_ROLE_NONE = 7,
    BREV_MUC_EVENT_ERROR = 8
};

enum BrevantoMediaEvent : int32_t
{
    SIPMET_STOPPED = 0,
    SIPMET_STARTED = 1,
    SIPMET_FAILED = 2,
    SIPMET_UNKNOWN = 3,
    SIPMET_SOUNDCARD_OK = 4,
    SIPMET_SOUNDCARD_NOTFOUND = 5,
    SIPMET_ECHO_VOLUME_TOOHIGH = 6,
    SIPMET_BGNOISE_HIGH = 7,
    SIPMET_RESIDUAL_ECHO_HIGH = 8,
    SIPMET_ECHO_VOLUME_TOOHIGH_WARN = 9,
    SIPMET_BGNOISE_HIGH_WARN = 10
};

enum BrevantoMediaType : int32_t
{
    BREVMT_VIDEO_SEND = 0,
    BREVMT_VIDEO_RECEIVE = 1,
    BREVMT_AUDIO_SEND = 2,
    BREVMT_AUDIO_RECEIVE = 3,
    BREVMT_ALL = 4,
    BREVMT_ALL_RTP = 5,
    BREVMT_UNSUPPORTED = 6,
    BREVMT_UNKNOWN = 7
};

// Audio-conference participant events. The same enumeration serves as a
// participant's stream mode (8 to 10); a voice-activity event (11) carries a
// voice level 12 to 17 (12 + level) as its second value instead.
enum BREV_AUDIO_MUC_EVENT : int32_t
{
    BREV_AUDIO_MUC_PARTICIPANT_INVITED = 0,
    BREV_AUDIO_MUC_UNKNOWN_EVENT = 1,
    BREV_AUDIO_MUC_PARTICIPANT_CONNECTED = 2,
    BREV_AUDIO_MUC_PARTICIPANT_HANDED_OVER = 3,
    BREV_AUDIO_MUC_PARTICIPANT_TERMINATED = 4,
    BREV_AUDIO_MUC_PARTICIPANT_FAILED = 5,
    BREV_AUDIO_MUC_PARTICIPANT_JOINED = 6,
    BREV_AUDIO_MUC_PARTICIPANT_LEFT = 7,
    BREV_AUDIO_MUC_STREAM_UNKNOWN = 8,
    BREV_AUDIO_MUC_STREAM_DUPLEX = 9,
    BREV_AUDIO_MUC_STREAM_RECEIVE = 10,
    BREV_AUDIO_MUC_VOICE_ACTIVITY = 11,
    BREV_AUDIO_MUC_VOICE_LEVEL_0 = 12,
    BREV_AUDIO_MUC_VOICE_LEVEL_1 = 13,
    BREV_AUDIO_MUC_VOICE_LEVEL_2 = 14,
    BREV_AUDIO_MUC_VOICE_LEVEL_3 = 15,
    BREV_AUDIO_MUC_VOICE_LEVEL_4 = 16,
    BREV_AUDIO_MUC_VOICE_LEVEL_5 = 17
};

enum BREV_RENDEZVOUS_EVENT : int32_t
{
    BREV_RENDEZVOUS_SERVICE_ADDED = 0,
    BREV_RENDEZVOUS_SERVICE_REMOVED = 1
};

// The weight of a status text; the engine fires 0 with every one.
enum BREV_HELPSTRING_INTENSITY : int32_t
{
};

class BrevantoMucEventsListener
{
public:
    virtual bool fireMucEvent(BREV_TEXT_MUC_EVENTS event, const char* room,
                              BREV_TEXT_MUC_EVENTS affiliation, BREV_TEXT_MUC_EVENTS role,
                              const char* from, const char* nickname, const char* reason,
                              unsigned int userAgent, const char* timestamp) = 0;
    virtual ~BrevantoMucEventsListener() {}
};

class BrevantoInstantMessageListener
{
public:
    // room is set only for group-chat messages.
    virtual bool fireInstantMessage(BREV_IM_TYPE type, const char* from, const char* body,
                                    const char* room, const char* timestamp) = 0;
    virtual bool fireChatState(const char* from, BREV_PRESENCE_CHAT_STATE state) = 0;
    virtual ~BrevantoInstantMessageListener() {}
};

class BrevantoMediaStateEventListener
{
public:
    virtual bool fireEventReceived(BrevantoMediaEvent event, BrevantoMediaType type,
                                   const char* text) = 0;
    virtual ~BrevantoMediaStateEventListener() {}
};

class BrevantoSessionStateEventListener
{
public:
    virtual bool fireEventReceived(BREV_SESSION_STATE state, const char* callId, const char* text,
                                   unsigned int userAgent) = 0;
    virtual ~BrevantoSessionStateEventListener() {}
};

class BrevantoClientEventListener
{
public:
    virtual bool fireEventReceived(BREV_CLIENT_EVENT_TYPE event, int userAgent) = 0;
    virtual ~BrevantoClientEventListener() {}
};

class BrevantoHelpfulStringListener
{
public:
    // detail may be null.
    virtual bool fireHelpfulString(const char* text, BREV_HELPSTRING_INTENSITY intensity,
                                   int userAgent, const char* detail) = 0;
    virtual ~BrevantoHelpfulStringListener() {}
};

class BrevantoNetworkEventsListener
{
public:
    virtual bool fireEventReceived(BREV_NETWORK_EVENT_TYPE event, const char* text) = 0;
    virtual ~BrevantoNetworkEventsListener() {}
};

class BrevantoSessionMediaTypeListener
{
public:
    virtual bool fireEventReceived(BrevantoMediaType type) = 0;
    virtual ~BrevantoSessionMediaTypeListener() {}
};

class BrevantoSessionStatusCodeListener
{
public:
    virtual bool fireEventReceived(int statusCode, const char* text, int userAgent) = 0;
    virtual ~BrevantoSessionStatusCodeListener() {}
};

// Levels come on the scale minimum..maximum; the media engine uses 0 to 9.
class BrevantoAudioDeviceIntensityListener
{
public:
    virtual bool fireSpkrEventReceived(int level, int minimum, int maximum) = 0;
    virtual bool fireMicEventReceived(int level, int minimum, int maximum) = 0;
    virtual ~BrevantoAudioDeviceIntensityListener() {}
};

class BrevantoRosterEventsListener
{
public:
    // contacts is valid for the call only. errorType and errorCode are set
    // for BREV_ROSTER_ERROR, whose list holds the one contact concerned.
    virtual bool fireRosterEvent(BREV_ROSTER_EVENT event, const BrevantoXML::ContactList& contacts,
                                 const char* errorType, const char* errorCode,
                                 unsigned int userAgent) = 0;
    virtual ~BrevantoRosterEventsListener() {}
};

class BrevantoRendezvousListener
{
public:
    virtual bool fireRendezvousServiceListener(const char* timestamp, BREV_RENDEZVOUS_EVENT event,
                                               const char* domain, const char* serviceType,
                                               const char* serviceName, int userAgent,
                                               const char* user, const char* further) = 0;
    virtual ~BrevantoRendezvousListener() {}
};

class BrevantoBuddyListListener
{
public:
    // What a contact's client announced with its presence.
    struct ClientCapabilitiesAndFeatures
    {
        // The capability extensions contain "voice-sip".
        bool mVoiceCapable = false;
        std::string mClientVersion;
        std::string mAvatarSha1;
    };

    // caps is never null from the registry and valid for the call only.
    virtual bool fireBuddyListListener(const char* user, BREV_PRESENCE_STATE presence,
                                       int userAgent, const char* statusNote, const char* domain,
                                       const char* resource,
                                       ClientCapabilitiesAndFeatures* caps) = 0;
    virtual ~BrevantoBuddyListListener() {}
};

typedef BrevantoBuddyListListener::ClientCapabilitiesAndFeatures ClientCapabilitiesAndFeatures;

class BrevantoFileTransferStatusListener
{
public:
    virtual bool fireFileTransferStatusEvent(BREV_FILETRANSFER_STATUS status, const char* path,
                                             const char* peer, const char* description,
                                             const char* streamId, unsigned int userAgent) = 0;
    virtual ~BrevantoFileTransferStatusListener() {}
};

class BrevantoConferenceListener
{
public:
    // second is the stream mode, or for BREV_AUDIO_MUC_VOICE_ACTIVITY the
    // voice level 12 to 17.
    virtual bool fireParticipantListener(const char* room, const char* participant,
                                         BREV_AUDIO_MUC_EVENT event, BREV_AUDIO_MUC_EVENT second,
                                         const char* text) = 0;
    virtual ~BrevantoConferenceListener() {}
};

// Process-wide; its answer is the decision.
class BrevantoW3ProxyAuthListener
{
public:
    virtual bool fireProxyAuthRequired(const char* first, const char* second,
                                       const char* third) = 0;
    virtual ~BrevantoW3ProxyAuthListener() {}
};

// Given per download, never registered with the registry. total is the
// expected size in bytes (0 while unknown); answer true to stop.
class BrevantoDownloadFileListener
{
public:
    virtual bool fireDownloadFileProgress(double total, double received) = 0;
    virtual ~BrevantoDownloadFileListener() {}
};

} // namespace brevanto
