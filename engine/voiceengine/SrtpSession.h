// One direction of SRTP and SRTCP for a channel (libsrtp2).
#pragma once

#include <cstdint>

struct srtp_ctx_t_;

namespace brevanto
{
namespace voice
{

class SrtpSession
{
public:
    SrtpSession() = default;
    ~SrtpSession();
    SrtpSession(const SrtpSession&) = delete;
    SrtpSession& operator=(const SrtpSession&) = delete;

    // Starts the session with the kit's policy numbers (see
    // GIPSVE_EnableSRTPSend); answers 0 or a VE_* error code.
    int start(bool outbound, int cipherType, int cipherKeyLength, int authType, int authKeyLength,
              int authTagLength, int security, const unsigned char* key);
    void stop();
    bool active() const { return mSession != nullptr; }

    // In place; buffer must have room for the trailer (64 bytes). length
    // is updated. False when libsrtp refuses the packet.
    bool protectRtp(uint8_t* buffer, int& length);
    bool unprotectRtp(uint8_t* buffer, int& length);
    bool protectRtcp(uint8_t* buffer, int& length);
    bool unprotectRtcp(uint8_t* buffer, int& length);

private:
    srtp_ctx_t_* mSession = nullptr;
};

// libsrtp2's one-time set-up, done once per process.
void initSrtpLibrary();

} // namespace voice
} // namespace brevanto
