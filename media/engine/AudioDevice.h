// Where the engine's audio comes from and goes to, and the clock it runs on.
//
// A device calls its frame handler on a thread of its own once per 20 ms frame, with the
// captured frame and a frame to fill for playout: the engine does all its work inside that
// call, so it runs at the pace the device sets. A sound card sets the pace of real time; the
// file device can run as fast as the processor allows, or in lock step with other file devices
// (two engines in one test), so tests and benchmarks need not wait for the wall clock.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct PaStreamCallbackTimeInfo;  // PortAudio's

namespace voice {

class IAudioDevice {
public:
    // 160 samples each way, 8 kHz mono.
    using FrameHandler = std::function<void(const std::int16_t* capture, std::int16_t* playout)>;
    virtual ~IAudioDevice() = default;
    // Starts calling `handler`; false with a reason in `error` when the device cannot run.
    virtual bool Start(FrameHandler handler, std::string& error) = 0;
    // Stops and joins the device's thread; the handler is not called afterwards.
    virtual void Stop() = 0;
    // True when frames come at the pace of the wall clock.
    virtual bool RealTime() const = 0;
};

// Reads a sound file into 8 kHz mono samples (mixing channels down, resampling other rates).
bool ReadSoundFile(const std::string& path, std::vector<std::int16_t>& samples, std::string& error);
// Writes 8 kHz mono 16-bit WAV.
bool WriteWavFile(const std::string& path, const std::vector<std::int16_t>& samples, std::string& error);

enum class Pacing { kRealTime, kFastest, kLockstep };

// A group of file devices (and test peers) that advance one frame at a time together. Each
// member calls ArriveAndWait before every frame and Leave when it finishes. The members take
// their frames in turn, in the order they first arrived, starting once all have arrived: what
// one member sends in its frame is always in the next one's socket when that one runs, so the
// transit between two members never varies from frame to frame. Were the frames run side by side,
// a packet would arrive in the same frame or the next by the threads' race, and every receiver
// would see a frame of jitter that no network put there.
class CLockstep {
public:
    explicit CLockstep(std::ptrdiff_t devices) : expected_(static_cast<std::size_t>(devices)) {}
    // Ends the caller's previous frame, if any, and waits for its turn to run the next.
    void ArriveAndWait();
    // Ends the caller's previous frame, if any, and takes it out of the turns.
    void Leave();

private:
    std::size_t Join(std::thread::id id);
    void PassTurn(std::size_t from);

    std::mutex lock_;
    std::condition_variable turnChanged_;
    std::size_t expected_;
    std::vector<std::thread::id> members_;  // in the order they first arrived
    std::vector<bool> active_;
    std::size_t turn_ = 0;
    bool running_ = false;  // the member whose turn it is runs its frame
};

// A thread that calls the handler once per frame with paced timing; the subclasses supply
// the audio.
class CPacedDevice : public IAudioDevice {
public:
    CPacedDevice(Pacing pacing, std::shared_ptr<CLockstep> lockstep);
    ~CPacedDevice() override;
    bool Start(FrameHandler handler, std::string& error) override;
    void Stop() override;
    bool RealTime() const override { return pacing_ == Pacing::kRealTime; }
    // Waits until the device has run out of frames to give (never for an endless device).
    void WaitDone();
    bool Done() const { return done_; }

protected:
    // Fills one captured frame; false when there is no more input.
    virtual bool Capture(std::int16_t* frame) = 0;
    virtual void Playout(const std::int16_t* frame) = 0;
    // Called on the device thread once it has finished.
    virtual void Finish() {}

private:
    void Run();

    Pacing pacing_;
    std::shared_ptr<CLockstep> lockstep_;
    FrameHandler handler_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::mutex doneLock_;
    std::condition_variable doneSignal_;
};

struct SFileDeviceOptions {
    Pacing pacing = Pacing::kFastest;
    std::shared_ptr<CLockstep> lockstep;  // with Pacing::kLockstep
    // Frames run after the input ends, so what is still on its way gets played out; negative:
    // silence until stopped (a call that outlasts its input).
    int tailFrames = 25;
    // Without an input file: frames of silence to run (0: run until stopped).
    int silentFrames = 0;
};

// Captures from a sound file and records the playout into a WAV file (either may be empty).
class CFileDevice : public CPacedDevice {
public:
    CFileDevice(std::string inputPath, std::string outputPath, SFileDeviceOptions options = {});
    ~CFileDevice() override;
    bool Start(FrameHandler handler, std::string& error) override;

protected:
    bool Capture(std::int16_t* frame) override;
    void Playout(const std::int16_t* frame) override;
    void Finish() override;

private:
    std::string inputPath_, outputPath_;
    SFileDeviceOptions options_;
    std::vector<std::int16_t> input_;
    std::size_t position_ = 0;
    int tailLeft_ = 0;
    int silentLeft_ = 0;
    void* output_ = nullptr;  // SNDFILE*
};

// Silence in, nothing out, at the pace of real time (or faster).
class CNullDevice : public CPacedDevice {
public:
    explicit CNullDevice(Pacing pacing = Pacing::kRealTime) : CPacedDevice(pacing, nullptr) {}
    ~CNullDevice() override;

protected:
    bool Capture(std::int16_t* frame) override;
    void Playout(const std::int16_t*) override {}
};

// A sound card through PortAudio: one input and one output stream at 8 kHz, each calling back
// once per frame; the engine's work runs on the device's own thread, woken by each captured
// frame (never polling).
class CPortAudioDevice : public IAudioDevice {
public:
    // A device is chosen by index (-1: the system's default) or, when a name is given, by the
    // first device whose name contains it; an unknown choice falls back to the default.
    CPortAudioDevice(int inputIndex, int outputIndex, std::string inputName = {}, std::string outputName = {});
    ~CPortAudioDevice() override;
    bool Start(FrameHandler handler, std::string& error) override;
    void Stop() override;
    bool RealTime() const override { return true; }

    struct SDeviceInfo {
        int index;
        std::string name;
        int inputChannels;
        int outputChannels;
    };
    // The sound devices PortAudio sees; false with a reason when it cannot start at all.
    static bool List(std::vector<SDeviceInfo>& devices, std::string& error);

private:
    // PortAudio's stream callbacks (PaStreamCallback), `self` being the device.
    static int OnCapture(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                         unsigned long flags, void* self);
    static int OnPlayout(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                         unsigned long flags, void* self);
    void Run();
    void Close();

    // Frames waiting between the callbacks and the device thread, at most 100 ms each way, in
    // fixed storage: a frame pushed onto a full queue drops the oldest one. Nothing allocates,
    // so a callback never waits on the allocator's locks.
    static constexpr std::size_t kMaxQueuedFrames = 5;
    class CFrameQueue {
    public:
        using Frame = std::array<std::int16_t, 160>;
        bool empty() const { return count_ == 0; }
        void clear() { head_ = count_ = 0; }
        const Frame& front() const { return frames_[head_]; }
        void pop_front() {
            head_ = (head_ + 1) % kMaxQueuedFrames;
            --count_;
        }
        void push_back(const Frame& frame) {
            if (count_ == kMaxQueuedFrames) pop_front();
            frames_[(head_ + count_) % kMaxQueuedFrames] = frame;
            ++count_;
        }

    private:
        std::array<Frame, kMaxQueuedFrames> frames_{};
        std::size_t head_ = 0, count_ = 0;
    };
    std::mutex queueLock_;
    std::condition_variable frameReady_;
    CFrameQueue captured_;
    CFrameQueue toPlay_;

    int inputIndex_, outputIndex_;
    std::string inputName_, outputName_;
    void* input_ = nullptr;
    void* output_ = nullptr;
    bool initialised_ = false;
    FrameHandler handler_;
    std::thread thread_;
    bool stop_ = false;  // under queueLock_
};

}  // namespace voice
