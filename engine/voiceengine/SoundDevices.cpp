/*
 * Supplies capture and playout of fixed-size 16-bit mono frames over four backends: null, sound
 * file, ALSA and OSS. A name, an index or the environment is first resolved to a DeviceChoice,
 * from which the factories build a device that is still closed. The caller must then open it
 * before moving frames with read or write. The real backends release their handle in close, which
 * open and the destructors also call, so reopening and repeated closing are allowed. The
 * availability checks mostly try a real open.
 */
#include "voiceengine/SoundDevices.h"

#include "voiceengine/Resampler.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <linux/soundcard.h>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace brevanto
{
namespace voice
{

// Gives a form that parseDeviceName accepts, prefix included, so the backend survives the round
// trip whatever the sound system setting.
std::string DeviceChoice::describe() const
{
    switch (kind)
    {
    case Null:
        return "null";
    case File:
        return "file:" + name;
    case Alsa:
        return "alsa:" + name;
    case Oss:
        return "oss:" + name;
    }
    return "?";
}

// An explicit prefix wins over soundSystem, which only decides for bare names: 0 means OSS,
// anything else ALSA. With soundSystem 1, "hw:0" becomes ALSA device "hw:0", while "oss:/dev/dsp1"
// is still OSS.
DeviceChoice parseDeviceName(const std::string& name, int soundSystem)
{
    DeviceChoice choice;
    if (name == "null")
    {
        choice.kind = DeviceChoice::Null;
    }
    else if (name.compare(0, 5, "file:") == 0)
    {
        choice.kind = DeviceChoice::File;
        choice.name = name.substr(5);
    }
    else if (name.compare(0, 5, "alsa:") == 0)
    {
        choice.kind = DeviceChoice::Alsa;
        choice.name = name.substr(5);
    }
    else if (name.compare(0, 4, "oss:") == 0)
    {
        choice.kind = DeviceChoice::Oss;
        choice.name = name.substr(4);
    }
    else
    {
        choice.kind = soundSystem == 0 ? DeviceChoice::Oss : DeviceChoice::Alsa;
        // An empty name selects the backend's usual default, which defaultDevice relies on when no
        // variable is set.
        choice.name = name.empty() ? (soundSystem == 0 ? "/dev/dsp" : "default") : name;
    }
    return choice;
}

DeviceChoice deviceByIndex(unsigned int index, int soundSystem)
{
    DeviceChoice choice;
    if (soundSystem == 0)
    {
        choice.kind = DeviceChoice::Oss;
        // The first OSS device has no number: index 0 is /dev/dsp and index 2 is /dev/dsp2.
        choice.name = index == 0 ? "/dev/dsp" : "/dev/dsp" + std::to_string(index);
    }
    else
    {
        choice.kind = DeviceChoice::Alsa;
        // The plug layer lets ALSA convert the format and rate when the card lacks the requested
        // ones; index 2 gives plughw:2.
        choice.name = "plughw:" + std::to_string(index);
    }
    return choice;
}

// The variable for one direction goes before the shared one, and an empty variable counts as
// unset. The values go through parseDeviceName, so they may carry a backend prefix.
DeviceChoice defaultDevice(bool capture, int soundSystem)
{
    const char* specific = std::getenv(capture ? "BRAPI_AUDIO_INPUT" : "BRAPI_AUDIO_OUTPUT");
    const char* both = std::getenv("BRAPI_AUDIO_DEVICE");
    if (specific != nullptr && *specific != '\0')
    {
        return parseDeviceName(specific, soundSystem);
    }
    if (both != nullptr && *both != '\0')
    {
        return parseDeviceName(both, soundSystem);
    }
    return parseDeviceName("", soundSystem);
}

namespace
{

// Delivers silence immediately, without waiting for a frame's duration, so any timing has to come
// from the caller.
class NullCapture : public CaptureDevice
{
public:
    bool open() override { return true; }
    bool read(int16_t* frame) override
    {
        std::memset(frame, 0, kFrameSamples * sizeof(int16_t));
        return true;
    }
    void close() override {}
};

// Accepts and discards frames without waiting, so a caller sees success but gets no timing from
// it.
class NullPlayout : public PlayoutDevice
{
public:
    bool open() override { return true; }
    bool write(const int16_t*) override { return true; }
    void close() override {}
};

// Reads a WAVE (or any libsndfile) file, mixes it down to mono and converts
// it to the kit's rate; silence after its end.
class FileCapture : public CaptureDevice
{
public:
    explicit FileCapture(std::string path) : mPath(std::move(path)) {}
    // A base class destructor could not reach this override, so each backend that holds a handle
    // closes it in its own destructor.
    ~FileCapture() override { close(); }
    bool open() override
    {
        close();
        SF_INFO info;
        // libsndfile wants the format field zero when opening for reading; it then fills in the
        // file's properties.
        std::memset(&info, 0, sizeof(info));
        mFile = sf_open(mPath.c_str(), SFM_READ, &info);
        if (mFile == nullptr)
        {
            return false;
        }
        mRate = info.samplerate;
        mChannels = info.channels;
        // Samples left from an earlier run must not be heard before the start of the reopened
        // file.
        mPending.clear();
        mEnded = false;
        return true;
    }
    // Reads and converts small chunks until mPending holds a full frame, then takes the frame from
    // its front. What is left over stays for the next call, since chunk and frame sizes need not
    // match. The end of the file is not an error: the result stays true and the missing samples
    // are zero.
    bool read(int16_t* frame) override
    {
        while (!mEnded && static_cast<int>(mPending.size()) < kFrameSamples)
        {
            // About 10 ms of file frames, rounded up so that it is never 0: 442 at 44100 Hz, 81 at
            // 8000 Hz.
            int want = mRate / 100 + 1;
            std::vector<int16_t> raw(static_cast<size_t>(want * mChannels));
            // Counts frames, not single samples, so raw needs want * mChannels entries.
            sf_count_t got = sf_readf_short(mFile, raw.data(), want);
            if (got <= 0)
            {
                mEnded = true;
                break;
            }
            std::vector<int16_t> mono(static_cast<size_t>(got));
            for (sf_count_t i = 0; i < got; ++i)
            {
                // Summing in int avoids 16-bit overflow, and the mean fits again: 30000 and 20000
                // sum to 50000 and give 25000.
                int sum = 0;
                for (int c = 0; c < mChannels; ++c)
                {
                    sum += raw[static_cast<size_t>(i * mChannels + c)];
                }
                mono[static_cast<size_t>(i)] = static_cast<int16_t>(sum / mChannels);
            }
            mResampler.process(mRate, kKitRate, mono.data(), static_cast<int>(got), mPending);
        }
        // Less than a full frame is left only after the end of the file; then n samples are copied
        // and the rest is zeroed.
        int n = std::min<int>(kFrameSamples, static_cast<int>(mPending.size()));
        std::memcpy(frame, mPending.data(), static_cast<size_t>(n) * sizeof(int16_t));
        std::memset(frame + n, 0, static_cast<size_t>(kFrameSamples - n) * sizeof(int16_t));
        mPending.erase(mPending.begin(), mPending.begin() + n);
        return true;
    }
    void close() override
    {
        if (mFile != nullptr)
        {
            sf_close(mFile);
            mFile = nullptr;
        }
    }

private:
    std::string mPath;
    SNDFILE* mFile = nullptr;
    int mRate = kKitRate;
    int mChannels = 1;
    bool mEnded = false;
    std::vector<int16_t> mPending;
    Resampler mResampler;
};

// Writes 16-bit mono WAVE at the kit's rate.
class FilePlayout : public PlayoutDevice
{
public:
    explicit FilePlayout(std::string path) : mPath(std::move(path)) {}
    ~FilePlayout() override { close(); }
    bool open() override
    {
        close();
        SF_INFO info;
        std::memset(&info, 0, sizeof(info));
        info.samplerate = kKitRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        // Opening for writing truncates an existing file, so each open starts a new recording.
        mFile = sf_open(mPath.c_str(), SFM_WRITE, &info);
        return mFile != nullptr;
    }
    bool write(const int16_t* frame) override
    {
        // A short write, such as on a full disk, is reported as failure, as is a device that is
        // not open.
        return mFile != nullptr && sf_writef_short(mFile, frame, kFrameSamples) == kFrameSamples;
    }
    void close() override
    {
        if (mFile != nullptr)
        {
            // Closing also brings the WAVE header's length up to date, so a file is complete only
            // after this.
            sf_close(mFile);
            mFile = nullptr;
        }
    }

private:
    std::string mPath;
    SNDFILE* mFile = nullptr;
};

// Returns an open, configured handle that the caller must close, or null. If configuring fails,
// the handle is closed here so that it doesn't leak.
snd_pcm_t* openAlsa(const std::string& name, snd_pcm_stream_t stream)
{
    snd_pcm_t* pcm = nullptr;
    // Mode 0 is blocking, so reads and writes wait for the card and thereby pace the caller.
    if (snd_pcm_open(&pcm, name.c_str(), stream, 0) < 0)
    {
        return nullptr;
    }
    // 16-bit mono at the kit's rate, converted by ALSA where the card
    // differs, with about 60 ms of buffer.
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kKitRate,
                           1, 60000) < 0)
    {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

// Moves one frame through transfer(framesDone), which returns the frames it
// moved or an error; overruns and underruns are recovered from.
template <typename Transfer> bool alsaFrame(snd_pcm_t* pcm, Transfer transfer)
{
    if (pcm == nullptr)
    {
        return false;
    }
    int done = 0;
    while (done < kFrameSamples)
    {
        // done is passed in so that a partial transfer resumes where it stopped: after 100 frames
        // the next call starts at sample 100.
        snd_pcm_sframes_t moved = transfer(done);
        if (moved < 0)
        {
            // snd_pcm_recover prepares the stream again after an overrun or underrun, and the same
            // position is then retried. Errors it can't handle come back negative and end the
            // frame.
            if (snd_pcm_recover(pcm, static_cast<int>(moved), 1) < 0)
            {
                return false;
            }
            continue;
        }
        done += static_cast<int>(moved);
    }
    return true;
}

// The device's delay in milliseconds, 0 when unknown.
int alsaDelayMs(snd_pcm_t* pcm)
{
    snd_pcm_sframes_t delay = 0;
    if (pcm == nullptr || snd_pcm_delay(pcm, &delay) < 0)
    {
        return 0;
    }
    // ALSA reports the delay in frames, so kKitRate frames come out as 1000 ms.
    return static_cast<int>(delay * 1000 / kKitRate);
}

class AlsaCapture : public CaptureDevice
{
public:
    explicit AlsaCapture(std::string name) : mName(std::move(name)) {}
    ~AlsaCapture() override { close(); }
    bool open() override
    {
        close();
        mPcm = openAlsa(mName, SND_PCM_STREAM_CAPTURE);
        // Starts capturing now instead of at the first read. If starting fails, mPcm stays set
        // until close or the destructor releases it.
        return mPcm != nullptr && snd_pcm_start(mPcm) >= 0;
    }
    bool read(int16_t* frame) override
    {
        return alsaFrame(mPcm, [&](int done)
                         { return snd_pcm_readi(mPcm, frame + done, kFrameSamples - done); });
    }
    void close() override
    {
        if (mPcm != nullptr)
        {
            snd_pcm_close(mPcm);
            mPcm = nullptr;
        }
    }
    bool paced() const override { return true; }
    int delayMs() const override { return alsaDelayMs(mPcm); }

private:
    std::string mName;
    snd_pcm_t* mPcm = nullptr;
};

class AlsaPlayout : public PlayoutDevice
{
public:
    explicit AlsaPlayout(std::string name) : mName(std::move(name)) {}
    ~AlsaPlayout() override { close(); }
    bool open() override
    {
        close();
        mPcm = openAlsa(mName, SND_PCM_STREAM_PLAYBACK);
        // No explicit start is needed: playback begins by itself once the writes have filled the
        // buffer to the start threshold that snd_pcm_set_params chose.
        return mPcm != nullptr;
    }
    bool write(const int16_t* frame) override
    {
        return alsaFrame(mPcm, [&](int done)
                         { return snd_pcm_writei(mPcm, frame + done, kFrameSamples - done); });
    }
    void close() override
    {
        if (mPcm != nullptr)
        {
            // Discards what is still queued, so closing doesn't wait for the buffer to play out.
            snd_pcm_drop(mPcm);
            snd_pcm_close(mPcm);
            mPcm = nullptr;
        }
    }
    bool paced() const override { return true; }
    int delayMs() const override { return alsaDelayMs(mPcm); }

private:
    std::string mName;
    snd_pcm_t* mPcm = nullptr;
};

// Returns a descriptor the caller must close, or -1. Nothing converts here, so the device has to
// accept the exact format.
int openOss(const std::string& path, int mode)
{
    int fd = ::open(path.c_str(), mode | O_CLOEXEC);
    if (fd < 0)
    {
        return -1;
    }
    int format = AFMT_S16_LE;
    int channels = 1;
    int rate = kKitRate;
    // The driver writes the value it really chose into each argument, and the call can succeed
    // with a different one. Comparing afterwards rejects, for example, a device that answers 2
    // channels to a request for 1.
    if (ioctl(fd, SNDCTL_DSP_SETFMT, &format) < 0 || format != AFMT_S16_LE ||
        ioctl(fd, SNDCTL_DSP_CHANNELS, &channels) < 0 || channels != 1 ||
        ioctl(fd, SNDCTL_DSP_SPEED, &rate) < 0 || rate != kKitRate)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Takes the descriptor by reference and resets it to -1, so a second close can't hit a number the
// system has since given to another file.
void closeOss(int& fd)
{
    if (fd >= 0)
    {
        ::close(fd);
        fd = -1;
    }
}

// Loops because read and write may move fewer bytes than asked. A signal interruption is retried;
// another error or a result of 0 fails, even if part of the frame has already been moved.
bool fullIo(int fd, void* buffer, size_t bytes, bool reading)
{
    char* p = static_cast<char*>(buffer);
    while (bytes > 0)
    {
        ssize_t n = reading ? ::read(fd, p, bytes) : ::write(fd, p, bytes);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return false;
        }
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

class OssCapture : public CaptureDevice
{
public:
    explicit OssCapture(std::string path) : mPath(std::move(path)) {}
    ~OssCapture() override { close(); }
    bool open() override
    {
        close();
        mFd = openOss(mPath, O_RDONLY);
        return mFd >= 0;
    }
    bool read(int16_t* frame) override
    {
        return mFd >= 0 && fullIo(mFd, frame, kFrameSamples * sizeof(int16_t), true);
    }
    void close() override { closeOss(mFd); }
    bool paced() const override { return true; }

private:
    std::string mPath;
    int mFd = -1;
};

class OssPlayout : public PlayoutDevice
{
public:
    explicit OssPlayout(std::string path) : mPath(std::move(path)) {}
    ~OssPlayout() override { close(); }
    bool open() override
    {
        close();
        mFd = openOss(mPath, O_WRONLY);
        return mFd >= 0;
    }
    bool write(const int16_t* frame) override
    {
        // The cast only fits fullIo's shared signature; with reading false the buffer is not
        // modified.
        return mFd >= 0 &&
               fullIo(mFd, const_cast<int16_t*>(frame), kFrameSamples * sizeof(int16_t), false);
    }
    void close() override { closeOss(mFd); }
    bool paced() const override { return true; }

private:
    std::string mPath;
    int mFd = -1;
};

} // namespace

// The device is returned unopened, so a bad name shows up in open, not here. A kind outside the
// enum gives null.
std::unique_ptr<CaptureDevice> createCaptureDevice(const DeviceChoice& choice)
{
    switch (choice.kind)
    {
    case DeviceChoice::Null:
        return std::make_unique<NullCapture>();
    case DeviceChoice::File:
        return std::make_unique<FileCapture>(choice.name);
    case DeviceChoice::Alsa:
        return std::make_unique<AlsaCapture>(choice.name);
    case DeviceChoice::Oss:
        return std::make_unique<OssCapture>(choice.name);
    }
    return nullptr;
}

std::unique_ptr<PlayoutDevice> createPlayoutDevice(const DeviceChoice& choice)
{
    switch (choice.kind)
    {
    case DeviceChoice::Null:
        return std::make_unique<NullPlayout>();
    case DeviceChoice::File:
        return std::make_unique<FilePlayout>(choice.name);
    case DeviceChoice::Alsa:
        return std::make_unique<AlsaPlayout>(choice.name);
    case DeviceChoice::Oss:
        return std::make_unique<OssPlayout>(choice.name);
    }
    return nullptr;
}

bool captureAvailable(const DeviceChoice& choice)
{
    if (choice.kind == DeviceChoice::Null)
    {
        return true;
    }
    // Opening for reading has no side effect on the file, so this can be tried directly.
    if (choice.kind == DeviceChoice::File)
    {
        SF_INFO info;
        std::memset(&info, 0, sizeof(info));
        SNDFILE* f = sf_open(choice.name.c_str(), SFM_READ, &info);
        if (f != nullptr)
        {
            sf_close(f);
        }
        return f != nullptr;
    }
    std::unique_ptr<CaptureDevice> device = createCaptureDevice(choice);
    // Really opens the hardware, so a device held exclusively by another stream can be reported as
    // unavailable.
    bool ok = device->open();
    device->close();
    return ok;
}

bool playoutAvailable(const DeviceChoice& choice)
{
    if (choice.kind == DeviceChoice::Null)
    {
        return true;
    }
    // Trying a real open as below would create the file or truncate an existing recording.
    if (choice.kind == DeviceChoice::File)
    {
        // The file is created when playout starts; its directory must be
        // writable.
        std::string dir = choice.name;
        size_t slash = dir.rfind('/');
        // "out.wav" gives ".", "/out.wav" gives "/" and "/tmp/a/out.wav" gives "/tmp/a"; without
        // the root case the second would become an empty path.
        dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
        return access(dir.c_str(), W_OK) == 0;
    }
    std::unique_ptr<PlayoutDevice> device = createPlayoutDevice(choice);
    // The device is closed again right away, so success doesn't reserve it and a later open can
    // still fail.
    bool ok = device->open();
    device->close();
    return ok;
}

} // namespace voice
} // namespace brevanto
