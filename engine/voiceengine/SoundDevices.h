// Sound devices of the kit: ALSA and OSS for sound cards, and two devices of
// its own for machines without one: the null device (silence in, output
// dropped) and the file device (capture from a WAVE file, playout into a
// WAVE file). The kit's own 10 ms clock paces the null and file devices;
// sound cards pace themselves.
//
// Device names: "null", "file:<path>", "alsa:<pcm name>", "oss:<path>", or a
// plain name taken as an ALSA pcm name (OSS path under the OSS sound system).
// Without a choice the environment variables BRAPI_AUDIO_INPUT and
// BRAPI_AUDIO_OUTPUT (or BRAPI_AUDIO_DEVICE for both) name the devices,
// else the sound system's default device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace brevanto
{
namespace voice
{

// The kit's rate and frame of audio: 16 kHz mono, 10 ms.
const int kKitRate = 16000;
const int kFrameSamples = 160;

struct DeviceChoice
{
    enum Kind
    {
        Null,
        File,
        Alsa,
        Oss,
    };
    Kind kind = Null;
    std::string name;
    std::string describe() const;
};

DeviceChoice parseDeviceName(const std::string& name, int soundSystem);
DeviceChoice deviceByIndex(unsigned int index, int soundSystem);
// The environment's or the sound system's default for one direction.
DeviceChoice defaultDevice(bool capture, int soundSystem);

class CaptureDevice
{
public:
    virtual ~CaptureDevice() {}
    virtual bool open() = 0;
    // One frame of kKitRate mono samples; blocks on a paced device.
    virtual bool read(int16_t* frame) = 0;
    virtual void close() = 0;
    // True when reads block in real time (a sound card).
    virtual bool paced() const { return false; }
    // Audio held in the device between the microphone and read(), in ms.
    virtual int delayMs() const { return 0; }
};

class PlayoutDevice
{
public:
    virtual ~PlayoutDevice() {}
    virtual bool open() = 0;
    virtual bool write(const int16_t* frame) = 0;
    virtual void close() = 0;
    virtual bool paced() const { return false; }
    // Audio queued between write() and the speaker, in ms.
    virtual int delayMs() const { return 0; }
};

std::unique_ptr<CaptureDevice> createCaptureDevice(const DeviceChoice& choice);
std::unique_ptr<PlayoutDevice> createPlayoutDevice(const DeviceChoice& choice);

// Whether the device could be opened now (it is opened and closed again).
bool captureAvailable(const DeviceChoice& choice);
bool playoutAvailable(const DeviceChoice& choice);

} // namespace voice
} // namespace brevanto
