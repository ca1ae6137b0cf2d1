/*
 * Wraps one libsrtp2 session that protects or unprotects RTP and RTCP packets in place. start()
 * maps the kit's policy numbers to a libsrtp policy and refuses what it cannot map; the four
 * packet methods then work until stop() or the destructor frees the session. Without a session
 * they return false, so callers test active() first to tell plain traffic from a refused packet.
 * There is no locking here.
 */
#include "voiceengine/SrtpSession.h"

#include "voiceengine/GipsVoiceEngineLib.h"

#include <cstring>
#include <mutex>

#include <srtp2/srtp.h>

namespace brevanto
{
namespace voice
{

void initSrtpLibrary()
{
    // call_once makes threads that arrive together wait until srtp_init has finished.
    static std::once_flag once;
    std::call_once(once, [] { srtp_init(); });
}

SrtpSession::~SrtpSession()
{
    stop();
}

void SrtpSession::stop()
{
    if (mSession != nullptr)
    {
        srtp_dealloc(mSession);
        mSession = nullptr;
    }
}

int SrtpSession::start(bool outbound, int cipherType, int cipherKeyLength, int authType,
                       int authKeyLength, int authTagLength, int security, const unsigned char* key)
{
    if (key == nullptr)
    {
        return VE_INVALID_ARGUMENT;
    }
    // AES-128 in counter mode with a 16-byte key and a 14-byte salt only.
    if (cipherType != 1 || cipherKeyLength != 30)
    {
        return VE_SRTP_POLICY_NOT_SUPPORTED;
    }
    srtp_sec_serv_t services;
    switch (security)
    {
    case 1:
        services = sec_serv_conf;
        break;
    case 2:
        services = sec_serv_auth;
        break;
    case 3:
        services = sec_serv_conf_and_auth;
        break;
    default:
        return VE_SRTP_POLICY_NOT_SUPPORTED;
    }
    bool wantAuth = security != 1;
    // An authentication type must be given exactly when the security mode authenticates: mode 1
    // needs type 0, modes 2 and 3 a non-zero one.
    if (wantAuth != (authType != 0))
    {
        return VE_SRTP_POLICY_NOT_SUPPORTED;
    }
    if (wantAuth &&
        (authType != 3 || authKeyLength != 20 || (authTagLength != 4 && authTagLength != 10)))
    {
        return VE_SRTP_POLICY_NOT_SUPPORTED;
    }
    initSrtpLibrary();
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof(policy));
    srtp_crypto_policy_set_aes_cm_128_null_auth(&policy.rtp);
    if (wantAuth)
    {
        if (authTagLength == 4)
        {
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
        }
        else
        {
            srtp_crypto_policy_set_rtp_default(&policy.rtp);
        }
    }
    // Set after the presets, because those fill in sec_serv themselves; mode 2, for example, turns
    // an encrypting preset into authentication only.
    policy.rtp.sec_serv = services;
    policy.rtcp = policy.rtp;
    // A wildcard SSRC lets the session take any stream of its direction without knowing the SSRC
    // beforehand.
    policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    unsigned char keyCopy[30];
    std::memcpy(keyCopy, key, sizeof(keyCopy));
    policy.key = keyCopy;
    policy.window_size = 128;
    // Lets the same sequence number be protected again, which libsrtp otherwise refuses as a
    // replay.
    policy.allow_repeat_tx = 1;
    policy.next = nullptr;
    // The running session is dropped only after the policy has been accepted, so a refused
    // argument leaves it working; a failing srtp_create leaves none.
    stop();
    srtp_t session = nullptr;
    srtp_err_status_t status = srtp_create(&session, &policy);
    std::memset(keyCopy, 0, sizeof(keyCopy));
    if (status != srtp_err_status_ok)
    {
        return VE_SRTP_ERROR;
    }
    mSession = session;
    return 0;
}

bool SrtpSession::protectRtp(uint8_t* buffer, int& length)
{
    return mSession != nullptr && srtp_protect(mSession, buffer, &length) == srtp_err_status_ok;
}

bool SrtpSession::unprotectRtp(uint8_t* buffer, int& length)
{
    return mSession != nullptr && srtp_unprotect(mSession, buffer, &length) == srtp_err_status_ok;
}

bool SrtpSession::protectRtcp(uint8_t* buffer, int& length)
{
    return mSession != nullptr &&
           srtp_protect_rtcp(mSession, buffer, &length) == srtp_err_status_ok;
}

bool SrtpSession::unprotectRtcp(uint8_t* buffer, int& length)
{
    return mSession != nullptr &&
           srtp_unprotect_rtcp(mSession, buffer, &length) == srtp_err_status_ok;
}

} // namespace voice
} // namespace brevanto
