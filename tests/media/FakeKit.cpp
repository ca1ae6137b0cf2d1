/*
 * Stands in for the voice engine by turning calls into text and giving preset answers. Apart from
 * GIPSVE_GetLastError(), the GIPSVE_ overrides build their argument text with args() and pass it
 * to op(), which records the call, looks for an ordered failure and gives 0 or -1. Overrides with
 * a value to answer or state to keep do so around that result, mostly only on success. One
 * recursive mutex guards the record, the failures and the last error, so engine threads and the
 * test can use the kit together.
 */
#include "FakeKit.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace
{
// Bools become words and int flags stay numbers: PutOnHold gives "PutOnHold(2,true)", EnableRTCP
// gives "EnableRTCP(2,1)".
void put(std::ostringstream& out, bool value)
{
    out << (value ? "true" : "false");
}
// Streaming a null char pointer is undefined, so null is written as a word. Character arrays such
// as plname also land here, since a plain function wins over the template.
void put(std::ostringstream& out, const char* value)
{
    out << (value ? value : "null");
}
// Needed beside the const overload: for a char* the template below would be the better match and
// would stream a null pointer.
void put(std::ostringstream& out, char* value)
{
    out << (value ? value : "null");
}
// Floats take the stream's default form, so 1.0f is recorded as "1" and 0.5f as "0.5".
template <typename T> void put(std::ostringstream& out, const T& value)
{
    out << value;
}

// Ends the recursion below. It and the put overloads must stand above the template, because a call
// with built-in types only finds functions declared before it.
std::string args()
{
    return "";
}
// Joins the arguments with commas and no spaces, one per level: args(3, true, "x") writes "3",
// then joins it to "true,x" from the next level, giving "3,true,x". Expected texts in tests must
// match this form exactly.
template <typename T, typename... Rest> std::string args(const T& first, const Rest&... rest)
{
    std::ostringstream out;
    put(out, first);
    std::string tail = args(rest...);
    // No comma is added in front of an empty tail, so a single argument stays bare.
    return tail.empty() ? out.str() : out.str() + "," + tail;
}
} // namespace

FakeKit::FakeKit()
{
    // The position in this list is the index GIPSVE_GetCodec takes; the payload type is a separate
    // number. GSM, for example, has index 2 and type 3.
    codecs = {codec(0, "PCMU", 8000), codec(8, "PCMA", 8000), codec(3, "GSM", 8000),
              codec(101, "telephone-event", 8000), codec(13, "CN", 8000)};
}

GIPS_CodecInst FakeKit::codec(int pltype, const char* name, int freq)
{
    GIPS_CodecInst c;
    // Clears the fields not set below, so copies of the entry never carry stray bytes.
    std::memset(&c, 0, sizeof(c));
    c.pltype = pltype;
    std::snprintf(c.plname, sizeof(c.plname), "%s", name);
    c.plfreq = freq;
    // One fiftieth of a second in samples: 8000 / 50 = 160, a 20 ms packet.
    c.pacsize = freq / 50;
    c.channels = 1;
    c.rate = 64000;
    return c;
}

void FakeKit::fail(const std::string& operation, int code)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // A second order for the same operation replaces its code. GIPSVE_GetLastError() changes only
    // when the operation is next called.
    mFailing[operation] = code;
}

void FakeKit::heal(const std::string& operation)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // Healing an operation that was not failing does nothing. The last error keeps its value.
    mFailing.erase(operation);
}

std::vector<std::string> FakeKit::calls() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // Returns a copy, so the caller can walk it while other threads go on recording.
    return mCalls;
}

std::vector<std::string> FakeKit::callsOf(const std::string& prefix) const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::vector<std::string> out;
    for (const auto& c : mCalls)
    {
        // A plain text prefix: "PlayPCM" also matches PlayPCMAsMicrophone calls. Put the bracket
        // in the prefix, as in "PlayPCM(", to get one operation only.
        if (c.compare(0, prefix.size(), prefix) == 0)
            out.push_back(c);
    }
    return out;
}

bool FakeKit::called(const std::string& text) const
{
    return indexOf(text) >= 0;
}

int FakeKit::indexOf(const std::string& text) const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    for (size_t i = 0; i < mCalls.size(); ++i)
    {
        // Compares the whole text, arguments and closing bracket included.
        if (mCalls[i] == text)
            return static_cast<int>(i);
    }
    return -1;
}

// Empties the record only. Ordered failures, channel numbering, transports and the playing flags
// go on as before.
void FakeKit::clearCalls()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mCalls.clear();
}

// Takes no lock, so the caller must hold mMutex, as op() does. The name must match exactly, and
// the last error is set only when a failure is found.
bool FakeKit::failing(const std::string& name)
{
    auto it = mFailing.find(name);
    if (it == mFailing.end())
        return false;
    mLastError = it->second;
    return true;
}

int FakeKit::op(const std::string& name, const std::string& a)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // Recorded before the failure check, so a refused call still shows up in calls() and count().
    mCalls.push_back(name + "(" + a + ")");
    return failing(name) ? -1 : 0;
}

int FakeKit::GIPSVE_Init(bool, bool, int, int, int, int soundSystem)
{
    // Only the sound system is recorded; the other arguments do not appear in the text.
    int r = op("Init", args(soundSystem));
    if (r == 0)
        mInitialised = true;
    return r;
}
int FakeKit::GIPSVE_Terminate()
{
    return op("Terminate", args());
}
int FakeKit::GIPSVE_GetVersion(char* version, int length)
{
    std::snprintf(version, length, "fake kit 1.0");
    // The version text is written even when the operation is told to fail.
    return op("GetVersion", args());
}
int FakeKit::GIPSVE_SetTraceFileName(const char* f)
{
    return op("SetTraceFileName", args(f));
}
int FakeKit::GIPSVE_SetTrace(int level)
{
    return op("SetTrace", args(level));
}
int FakeKit::GIPSVE_GetLastError()
{
    // Not recorded and not able to fail. The value stays after later successes, since nothing
    // resets it.
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mLastError;
}
int FakeKit::GIPSVE_CreateChannel()
{
    // Held across op() and the counter, so two threads cannot get the same id. op() locks again,
    // which the recursive mutex allows.
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (op("CreateChannel", args()) != 0)
        return -1;
    // Ids are not reused after DeleteChannel: with base 0, ten channels get 0 to 9 and the next
    // ten get 10 to 19. A failed call uses up no id.
    return channelBase + mNextChannel++;
}
int FakeKit::GIPSVE_DeleteChannel(int c)
{
    return op("DeleteChannel", args(c));
}
int FakeKit::GIPSVE_EnableRTCP(int c, int e)
{
    return op("EnableRTCP", args(c, e));
}
int FakeKit::GIPSVE_SetRTCPCNAME(int c, const char* n)
{
    return op("SetRTCPCNAME", args(c, n));
}
int FakeKit::GIPSVE_SetDTMFPayloadType(int c, int p)
{
    return op("SetDTMFPayloadType", args(c, p));
}
int FakeKit::GIPSVE_SetDTMFFeedbackStatus(int e)
{
    return op("SetDTMFFeedbackStatus", args(e));
}
int FakeKit::GIPSVE_GetNofCodecs()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (op("GetNofCodecs", args()) != 0)
        return -1;
    return static_cast<int>(codecs.size());
}
int FakeKit::GIPSVE_GetCodec(int index, GIPS_CodecInst* c)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // The request is recorded first, so an index out of range also leaves a trace. It answers -1
    // without changing the last error.
    if (op("GetCodec", args(index)) != 0 || index < 0 || index >= static_cast<int>(codecs.size()))
        return -1;
    *c = codecs[index];
    return 0;
}
int FakeKit::GIPSVE_SetSendCodec(int c, GIPS_CodecInst* codec)
{
    // The codec is read without a null check, so callers must pass one. The text holds name, type
    // and rate, as in "SetSendCodec(0,PCMU,0,8000)".
    return op("SetSendCodec", args(c, codec->plname, codec->pltype, codec->plfreq));
}
int FakeKit::GIPSVE_SetRecPayloadType(short c, GIPS_CodecInst* codec)
{
    return op("SetRecPayloadType", args(c, codec->plname, codec->pltype));
}
int FakeKit::GIPSVE_SetSendCNPayloadType(int c, short p)
{
    return op("SetSendCNPayloadType", args(c, p));
}
int FakeKit::GIPSVE_SetRecPort(int c, int port, const char*, const char*, int)
{
    return op("SetRecPort", args(c, port));
}
int FakeKit::GIPSVE_StartListen(int c)
{
    return op("StartListen", args(c));
}
int FakeKit::GIPSVE_StopListen(int c)
{
    return op("StopListen", args(c));
}
int FakeKit::GIPSVE_StartSend(int c)
{
    return op("StartSend", args(c));
}
int FakeKit::GIPSVE_StopSend(int c)
{
    return op("StopSend", args(c));
}
int FakeKit::GIPSVE_StartPlayout(int c)
{
    return op("StartPlayout", args(c));
}
int FakeKit::GIPSVE_StopPlayout(int c)
{
    return op("StopPlayout", args(c));
}
int FakeKit::GIPSVE_SetSendTransport(int c, GIPS_transport* t)
{
    // Runs before the lock is taken and before the call is recorded, so the hook still finds the
    // old pointer in transports. It runs even if the operation is about to fail.
    if (onSetSendTransport)
        onSetSendTransport(c, t);
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (op("SetSendTransport", args(c)) != 0)
        return -1;
    // Reached only on success; a refused transport leaves the former one in place. The kit stores
    // the pointer and never deletes it.
    transports[c] = t;
    return 0;
}
int FakeKit::GIPSVE_ReceivedRTPPacket(int c, const void*, int length)
{
    return op("ReceivedRTPPacket", args(c, length));
}
int FakeKit::GIPSVE_ReceivedRTCPPacket(int c, const void*, int length)
{
    return op("ReceivedRTCPPacket", args(c, length));
}
int FakeKit::GIPSVE_RTCPStat(int c, GIPS_CallStatistics* s)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // On failure the caller's structure is left untouched.
    if (op("RTCPStat", args(c)) != 0)
        return -1;
    *s = stats;
    return 0;
}
int FakeKit::GIPSVE_GetInputLevel()
{
    // A fixed level instead of op()'s 0, so a test can recognise it in what the engine reports.
    // The other getters follow the same scheme with their own values.
    return op("GetInputLevel", args()) == 0 ? 4 : -1;
}
int FakeKit::GIPSVE_GetOutputLevel(int c)
{
    return op("GetOutputLevel", args(c)) == 0 ? 7 : -1;
}
int FakeKit::GIPSVE_SetSpeakerVolume(int l)
{
    return op("SetSpeakerVolume", args(l));
}
int FakeKit::GIPSVE_GetSpeakerVolume()
{
    return op("GetSpeakerVolume", args()) == 0 ? 200 : -1;
}
int FakeKit::GIPSVE_SetMicVolume(int l)
{
    return op("SetMicVolume", args(l));
}
int FakeKit::GIPSVE_GetMicVolume()
{
    return op("GetMicVolume", args()) == 0 ? 150 : -1;
}
int FakeKit::GIPSVE_SetChannelOutputVolumeScale(int c, float s)
{
    return op("SetChannelOutputVolumeScale", args(c, s));
}
float FakeKit::GIPSVE_GetChannelOutputVolumeScale(int c)
{
    return op("GetChannelOutputVolumeScale", args(c)) == 0 ? volumeScale : -1.0f;
}
int FakeKit::GIPSVE_PutOnHold(int c, bool e)
{
    return op("PutOnHold", args(c, e));
}
int FakeKit::GIPSVE_MuteMic(int c, bool e)
{
    return op("MuteMic", args(c, e));
}
int FakeKit::GIPSVE_SendDTMF(int c, int ev, int inBand, bool feedback, int length, int level)
{
    return op("SendDTMF", args(c, ev, inBand, feedback, length, level));
}
int FakeKit::GIPSVE_AddToConference(int c, bool add, bool r1, bool r2)
{
    return op("AddToConference", args(c, add, r1, r2));
}
int FakeKit::GIPSVE_SetVADStatus(int c, int e, int mode, bool dtx)
{
    return op("SetVADStatus", args(c, e, mode, dtx));
}
int FakeKit::GIPSVE_SetNRStatus(int e)
{
    return op("SetNRStatus", args(e));
}
int FakeKit::GIPSVE_GetNRStatus()
{
    return op("GetNRStatus", args()) == 0 ? 1 : -1;
}
int FakeKit::GIPSVE_SetNRpolicy(int l)
{
    return op("SetNRpolicy", args(l));
}
int FakeKit::GIPSVE_SetAGCStatus(int e)
{
    return op("SetAGCStatus", args(e));
}
int FakeKit::GIPSVE_GetAGCStatus()
{
    return op("GetAGCStatus", args()) == 0 ? 0 : -1;
}
int FakeKit::GIPSVE_SetECStatus(int m)
{
    return op("SetECStatus", args(m));
}
int FakeKit::GIPSVE_GetECStatus()
{
    return op("GetECStatus", args()) == 0 ? 2 : -1;
}
int FakeKit::GIPSVE_CheckIfAudioIsAvailable(int p, int r)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // The result is dropped on purpose of the two fields: the answer comes from checkPlay or
    // checkRec, and fail() on this name changes only the last error.
    op("CheckIfAudioIsAvailable", args(p, r));
    // A playback query (1,0) gives checkPlay and a recording query (0,1) gives checkRec. With both
    // flags set, checkPlay wins.
    return p ? checkPlay : checkRec;
}
int FakeKit::GIPSVE_SetSoundDevices(unsigned int in, unsigned int out, bool, bool, int)
{
    return op("SetSoundDevices", args(in, out));
}
int FakeKit::GIPSVE_SetSoundDevices(const char* in, const char* out, bool)
{
    // Recorded under a name of its own, so tests can tell the two overloads apart and fail them
    // separately.
    return op("SetSoundDevicesByName", args(in, out));
}
int FakeKit::GIPSVE_PlayPCM(int c, char* f, bool loop, int format, float scale, int a, int b)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (op("PlayPCM", args(c, f, loop, format, scale, a, b)) != 0)
        return -1;
    // Marks the channel as playing until it is stopped or a test changes the entry. No time passes
    // here, so a file never ends by itself.
    playingFile[c] = 1;
    return 0;
}
int FakeKit::GIPSVE_IsPlayingFile(int c)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (op("IsPlayingFile", args(c)) != 0)
        return -1;
    // count() comes first because operator[] would add an entry for a channel that never played.
    return playingFile.count(c) ? playingFile[c] : 0;
}
int FakeKit::GIPSVE_StopPlayingFile(int c)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (op("StopPlayingFile", args(c)) != 0)
        return -1;
    playingFile[c] = 0;
    return 0;
}
int FakeKit::GIPSVE_PlayPCMAsMicrophone(int c, char* f, bool loop, bool mix, int format,
                                        float scale)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (op("PlayPCMAsMicrophone", args(c, f, loop, mix, format, scale)) != 0)
        return -1;
    // Kept apart from playingFile, so a channel can play a file to the speaker and another as its
    // microphone.
    playingMicFile[c] = 1;
    return 0;
}
int FakeKit::GIPSVE_IsPlayingFileAsMicrophone(int c)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (op("IsPlayingFileAsMicrophone", args(c)) != 0)
        return -1;
    return playingMicFile.count(c) ? playingMicFile[c] : 0;
}
int FakeKit::GIPSVE_StopPlayingFileAsMicrophone(int c)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (op("StopPlayingFileAsMicrophone", args(c)) != 0)
        return -1;
    playingMicFile[c] = 0;
    return 0;
}
int FakeKit::GIPSVE_StartRecordingCall(char* f, GIPS_CodecInst* codec)
{
    return op("StartRecordingCall", args(f, codec->plname, codec->plfreq));
}
int FakeKit::GIPSVE_PauseRecordingCall(bool pause)
{
    return op("PauseRecordingCall", args(pause));
}
int FakeKit::GIPSVE_StopRecordingCall()
{
    return op("StopRecordingCall", args());
}
int FakeKit::GIPSVE_EnableSRTPSend(int c, int ct, int ckl, int at, int akl, int atl, int sec,
                                   const unsigned char* key)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // Copies 64 bytes whatever the key lengths say, so the caller's buffer must hold at least that
    // many. The key is kept even when the operation then fails, and it stays out of the call text.
    lastSendKey.assign(key, key + 64);
    return op("EnableSRTPSend", args(c, ct, ckl, at, akl, atl, sec));
}
int FakeKit::GIPSVE_EnableSRTPReceive(int c, int ct, int ckl, int at, int akl, int atl, int sec,
                                      const unsigned char* key)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    lastReceiveKey.assign(key, key + 64);
    return op("EnableSRTPReceive", args(c, ct, ckl, at, akl, atl, sec));
}
int FakeKit::GIPSVE_DisableSRTPSend(int c)
{
    return op("DisableSRTPSend", args(c));
}
int FakeKit::GIPSVE_DisableSRTPReceive(int c)
{
    return op("DisableSRTPReceive", args(c));
}
