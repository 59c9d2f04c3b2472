#include "media/engine/AudioDevice.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>
#include <sndfile.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdarg>

#include "app/Log.h"
#include "media/engine/SoundSystemLeaks.h"
#include "media/engine/VoiceCodec.h"

namespace voice {

// ---------------------------------------------------------------------------------------------
// Sound files

namespace {
// Longest sound file read whole: ten minutes is far beyond any tone, prompt or test signal.
constexpr sf_count_t kMaxFileFrames = 10 * 60 * 48000;
}  // namespace

bool ReadSoundFile(const std::string& path, std::vector<std::int16_t>& samples, std::string& error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = "cannot open sound file " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels < 1 || info.channels > 8 || info.samplerate < 1000 || info.samplerate > 192000 ||
        info.frames > kMaxFileFrames) {
        sf_close(file);
        error = "unsupported sound file " + path;
        return false;
    }
    std::vector<std::int16_t> interleaved(static_cast<std::size_t>(info.frames) * info.channels);
    const sf_count_t read = sf_readf_short(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<std::int16_t> mono(static_cast<std::size_t>(std::max<sf_count_t>(read, 0)));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        int sum = 0;
        for (int c = 0; c < info.channels; ++c) sum += interleaved[i * info.channels + c];
        mono[i] = static_cast<std::int16_t>(sum / info.channels);
    }
    if (info.samplerate == kSampleRate) {
        samples = std::move(mono);
        return true;
    }
    int status = 0;
    SpeexResamplerState* resampler = speex_resampler_init(1, info.samplerate, kSampleRate, 5, &status);
    if (!resampler) {
        error = "cannot resample " + path;
        return false;
    }
    samples.assign(mono.size() * kSampleRate / info.samplerate + 64, 0);
    spx_uint32_t inLength = static_cast<spx_uint32_t>(mono.size());
    spx_uint32_t outLength = static_cast<spx_uint32_t>(samples.size());
    speex_resampler_process_int(resampler, 0, mono.data(), &inLength, samples.data(), &outLength);
    speex_resampler_destroy(resampler);
    samples.resize(outLength);
    return true;
}

bool WriteWavFile(const std::string& path, const std::vector<std::int16_t>& samples, std::string& error) {
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        error = "cannot create " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Paced devices

std::size_t CLockstep::Join(std::thread::id id) {
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (members_[i] == id) return i;
    }
    members_.push_back(id);
    active_.push_back(true);
    return members_.size() - 1;
}

// The turn goes to the next active member after `from`, round the circle.
void CLockstep::PassTurn(std::size_t from) {
    running_ = false;
    for (std::size_t step = 1; step <= members_.size(); ++step) {
        const std::size_t next = (from + step) % members_.size();
        if (active_[next]) {
            turn_ = next;
            break;
        }
    }
    turnChanged_.notify_all();
}

void CLockstep::ArriveAndWait() {
    std::unique_lock guard(lock_);
    const std::size_t me = Join(std::this_thread::get_id());
    // A thread may carry the id of a member that left (a device stopped and started again).
    active_[me] = true;
    if (running_ && turn_ == me) {
        PassTurn(me);
    } else if (!running_ && !active_[turn_]) {
        // The turn was left with a member that has gone (one that stopped before its first
        // frame, while nobody else was there to take it over).
        PassTurn(turn_);
    } else {
        // The last member to arrive lets the first start.
        turnChanged_.notify_all();
    }
    turnChanged_.wait(guard, [&] { return members_.size() >= expected_ && !running_ && turn_ == me; });
    running_ = true;
}

void CLockstep::Leave() {
    std::lock_guard guard(lock_);
    const std::size_t me = Join(std::this_thread::get_id());
    active_[me] = false;
    // Whether it ends its last frame or never ran one, a turn that is its own goes on.
    if (turn_ == me) PassTurn(me);
}

CPacedDevice::CPacedDevice(Pacing pacing, std::shared_ptr<CLockstep> lockstep)
    : pacing_(pacing), lockstep_(std::move(lockstep)) {
    if (pacing_ == Pacing::kLockstep && !lockstep_) pacing_ = Pacing::kFastest;
}

CPacedDevice::~CPacedDevice() { CPacedDevice::Stop(); }

bool CPacedDevice::Start(FrameHandler handler, std::string& error) {
    if (thread_.joinable()) {
        error = "device already running";
        return false;
    }
    handler_ = std::move(handler);
    stop_ = false;
    done_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void CPacedDevice::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void CPacedDevice::WaitDone() {
    std::unique_lock lock(doneLock_);
    doneSignal_.wait(lock, [this] { return done_.load(); });
}

void CPacedDevice::Run() {
    using namespace std::chrono;
    std::int16_t capture[kFrameSamples];
    std::int16_t playout[kFrameSamples];
    auto deadline = steady_clock::now();
    while (!stop_) {
        if (pacing_ == Pacing::kLockstep) lockstep_->ArriveAndWait();
        if (!Capture(capture)) break;
        std::fill(playout, playout + kFrameSamples, 0);
        handler_(capture, playout);
        Playout(playout);
        if (pacing_ == Pacing::kRealTime) {
            deadline += milliseconds(20);
            std::this_thread::sleep_until(deadline);
        }
    }
    if (pacing_ == Pacing::kLockstep) lockstep_->Leave();
    Finish();
    {
        std::lock_guard lock(doneLock_);
        done_ = true;
    }
    doneSignal_.notify_all();
}

CFileDevice::CFileDevice(std::string inputPath, std::string outputPath, SFileDeviceOptions options)
    : CPacedDevice(options.pacing, options.lockstep),
      inputPath_(std::move(inputPath)),
      outputPath_(std::move(outputPath)),
      options_(std::move(options)) {}

CFileDevice::~CFileDevice() {
    Stop();
    Finish();
}

bool CFileDevice::Start(FrameHandler handler, std::string& error) {
    input_.clear();
    position_ = 0;
    tailLeft_ = options_.tailFrames;
    silentLeft_ = options_.silentFrames;
    if (!inputPath_.empty() && !ReadSoundFile(inputPath_, input_, error)) return false;
    if (!outputPath_.empty()) {
        SF_INFO info{};
        info.samplerate = kSampleRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        output_ = sf_open(outputPath_.c_str(), SFM_WRITE, &info);
        if (!output_) {
            error = "cannot create " + outputPath_ + ": " + sf_strerror(nullptr);
            return false;
        }
    }
    return CPacedDevice::Start(std::move(handler), error);
}

bool CFileDevice::Capture(std::int16_t* frame) {
    if (inputPath_.empty() && options_.silentFrames == 0) {
        std::fill(frame, frame + kFrameSamples, 0);
        return true;
    }
    if (inputPath_.empty()) {
        std::fill(frame, frame + kFrameSamples, 0);
        return silentLeft_-- > 0;
    }
    if (position_ < input_.size()) {
        const std::size_t n = std::min<std::size_t>(kFrameSamples, input_.size() - position_);
        std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(position_), n, frame);
        std::fill(frame + n, frame + kFrameSamples, 0);
        position_ += n;
        return true;
    }
    std::fill(frame, frame + kFrameSamples, 0);
    return options_.tailFrames < 0 || tailLeft_-- > 0;
}

void CFileDevice::Playout(const std::int16_t* frame) {
    if (output_) sf_write_short(static_cast<SNDFILE*>(output_), frame, kFrameSamples);
}

void CFileDevice::Finish() {
    if (output_) {
        sf_close(static_cast<SNDFILE*>(output_));
        output_ = nullptr;
    }
}

CNullDevice::~CNullDevice() { Stop(); }

bool CNullDevice::Capture(std::int16_t* frame) {
    std::fill(frame, frame + kFrameSamples, 0);
    return true;
}

// ---------------------------------------------------------------------------------------------
// PortAudio

namespace {

// ALSA and JACK print pages of probing messages when PortAudio starts; none of it helps a user.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void QuietJack(const char*) {}

void SilenceBackends() {
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(&QuietAlsa);
        // JACK is only present when PortAudio was built with it; look its hooks up at run time.
        using JackHook = void (*)(void (*)(const char*));
        if (auto setError = reinterpret_cast<JackHook>(dlsym(RTLD_DEFAULT, "jack_set_error_function"))) {
            setError(&QuietJack);
        }
        if (auto setInfo = reinterpret_cast<JackHook>(dlsym(RTLD_DEFAULT, "jack_set_info_function"))) {
            setInfo(&QuietJack);
        }
    });
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Picks a device for one direction: by name, else by index, else the default.
PaDeviceIndex Choose(int index, const std::string& name, bool input) {
    const int count = Pa_GetDeviceCount();
    auto usable = [input](const PaDeviceInfo* info) {
        return info && (input ? info->maxInputChannels : info->maxOutputChannels) > 0;
    };
    if (!name.empty()) {
        const std::string wanted = Lower(name);
        for (int i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (usable(info) && Lower(info->name).find(wanted) != std::string::npos) return i;
        }
    }
    if (index >= 0 && index < count && usable(Pa_GetDeviceInfo(index))) return index;
    return input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
}

}  // namespace

CPortAudioDevice::CPortAudioDevice(int inputIndex, int outputIndex, std::string inputName, std::string outputName)
    : inputIndex_(inputIndex),
      outputIndex_(outputIndex),
      inputName_(std::move(inputName)),
      outputName_(std::move(outputName)) {}

CPortAudioDevice::~CPortAudioDevice() { Stop(); }

bool CPortAudioDevice::List(std::vector<SDeviceInfo>& devices, std::string& error) {
    SilenceBackends();
    const CSoundSystemLeaksIgnored loading;
    devices.clear();
    const PaError status = Pa_Initialize();
    if (status != paNoError) {
        error = std::string("sound system unavailable: ") + Pa_GetErrorText(status);
        return false;
    }
    for (int i = 0; i < Pa_GetDeviceCount(); ++i) {
        if (const PaDeviceInfo* info = Pa_GetDeviceInfo(i)) {
            devices.push_back({i, info->name, info->maxInputChannels, info->maxOutputChannels});
        }
    }
    Pa_Terminate();
    return true;
}

bool CPortAudioDevice::Start(FrameHandler handler, std::string& error) {
    if (thread_.joinable()) {
        error = "device already running";
        return false;
    }
    SilenceBackends();
    PaError status = paNoError;
    {
        const CSoundSystemLeaksIgnored loading;
        status = Pa_Initialize();
    }
    if (status != paNoError) {
        error = std::string("sound system unavailable: ") + Pa_GetErrorText(status);
        return false;
    }
    initialised_ = true;
    const PaDeviceIndex in = Choose(inputIndex_, inputName_, true);
    const PaDeviceIndex out = Choose(outputIndex_, outputName_, false);
    // One missing direction does not stop a call: without a microphone the far end hears
    // silence, without speakers the call still sends.
    if (in == paNoDevice && out == paNoDevice) {
        error = "no sound device";
        Close();
        return false;
    }
    if (in == paNoDevice || out == paNoDevice) {
        LogError("CPortAudioDevice::Start()", in == paNoDevice ? "no recording device" : "no playout device");
    }
    // Separate streams for the two directions: a single duplex stream through some ALSA plugins
    // does not keep real time.
    status = paNoError;
    {
        // Opening a stream loads the plugin of its device (the pulse plugin for "default").
        const CSoundSystemLeaksIgnored loading;
        if (in != paNoDevice) {
            PaStreamParameters params{in, 1, paInt16, Pa_GetDeviceInfo(in)->defaultLowInputLatency, nullptr};
            PaStream* stream = nullptr;
            status = Pa_OpenStream(&stream, &params, nullptr, kSampleRate, kFrameSamples, paClipOff, &OnCapture, this);
            if (status == paNoError) input_ = stream;
        }
        if (status == paNoError && out != paNoDevice) {
            PaStreamParameters params{out, 1, paInt16, Pa_GetDeviceInfo(out)->defaultLowOutputLatency, nullptr};
            PaStream* stream = nullptr;
            status = Pa_OpenStream(&stream, nullptr, &params, kSampleRate, kFrameSamples, paClipOff, &OnPlayout, this);
            if (status == paNoError) output_ = stream;
        }
    }
    handler_ = std::move(handler);
    stop_ = false;
    captured_.clear();
    toPlay_.clear();
    if (status == paNoError && input_) status = Pa_StartStream(static_cast<PaStream*>(input_));
    if (status == paNoError && output_) status = Pa_StartStream(static_cast<PaStream*>(output_));
    if (status != paNoError) {
        error = std::string("cannot open sound device: ") + Pa_GetErrorText(status);
        Close();
        return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

int CPortAudioDevice::OnCapture(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                                unsigned long, void* self) {
    auto* device = static_cast<CPortAudioDevice*>(self);
    const auto* samples = static_cast<const std::int16_t*>(input);
    {
        std::lock_guard guard(device->queueLock_);
        // The stream delivers whole frames (its buffer size is one frame); anything else is
        // cut into frames, a partial end is padded.
        for (unsigned long at = 0; at < frames; at += kFrameSamples) {
            std::array<std::int16_t, kFrameSamples> frame{};
            if (samples) std::copy_n(samples + at, std::min<unsigned long>(kFrameSamples, frames - at), frame.begin());
            device->captured_.push_back(frame);
        }
    }
    device->frameReady_.notify_one();
    return paContinue;
}

int CPortAudioDevice::OnPlayout(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                                unsigned long, void* self) {
    auto* device = static_cast<CPortAudioDevice*>(self);
    auto* samples = static_cast<std::int16_t*>(output);
    std::lock_guard guard(device->queueLock_);
    for (unsigned long at = 0; at < frames; at += kFrameSamples) {
        const unsigned long n = std::min<unsigned long>(kFrameSamples, frames - at);
        if (device->toPlay_.empty()) {
            std::fill_n(samples + at, n, std::int16_t{0});  // nothing processed yet: silence
        } else {
            std::copy_n(device->toPlay_.front().begin(), n, samples + at);
            device->toPlay_.pop_front();
        }
    }
    return paContinue;
}

void CPortAudioDevice::Run() {
    // The two directions run on their own clocks, each stream calling back once per frame on
    // PortAudio's thread: the capture side queues the frame and wakes this thread, which does
    // the engine's work and queues the playout for the output side to take (silence when the
    // queue is empty, at most 100 ms waiting). The callbacks only copy under a lock held for
    // that alone, so neither waits on the engine or the network. When the input stalls (a
    // PulseAudio sink that went idle holds both directions back for a second or two, a device
    // being unplugged) frames go on at the wall clock's pace with silence as the capture, so
    // the far end keeps hearing packets and received voice keeps its place. A missing
    // direction is handled the same way: no input is a lasting stall.
    using namespace std::chrono;
    constexpr auto kStall = milliseconds(100);
    std::array<std::int16_t, kFrameSamples> capture{};
    std::array<std::int16_t, kFrameSamples> playout{};
    auto lastFrame = steady_clock::now();
    std::unique_lock lock(queueLock_);
    while (!stop_) {
        const bool captured = frameReady_.wait_until(lock, lastFrame + kStall, [this] { return stop_ || !captured_.empty(); });
        if (stop_) break;
        if (captured) {
            capture = captured_.front();
            captured_.pop_front();
            lastFrame = steady_clock::now();
        } else {
            capture.fill(0);
            lastFrame += milliseconds(20);
        }
        lock.unlock();
        playout.fill(0);
        handler_(capture.data(), playout.data());
        lock.lock();
        if (output_) {
            toPlay_.push_back(playout);
        }
    }
}

void CPortAudioDevice::Close() {
    if (input_) {
        Pa_StopStream(static_cast<PaStream*>(input_));
        Pa_CloseStream(static_cast<PaStream*>(input_));
        input_ = nullptr;
    }
    if (output_) {
        Pa_StopStream(static_cast<PaStream*>(output_));
        Pa_CloseStream(static_cast<PaStream*>(output_));
        output_ = nullptr;
    }
    if (initialised_) {
        Pa_Terminate();
        initialised_ = false;
    }
}

void CPortAudioDevice::Stop() {
    {
        std::lock_guard guard(queueLock_);
        stop_ = true;
    }
    frameReady_.notify_all();
    if (thread_.joinable()) thread_.join();
    Close();
}

}  // namespace voice
