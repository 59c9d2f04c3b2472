// The voice engine: channels that carry one call's voice as RTP, the sound device they share,
// and the local playback of sound files.
//
// The operations are those the media streams call (the "Ve" methods); they return 0 (or a
// channel number, or a count) on success and -1 on failure, with the reason in LastError() and
// in the program log. All work on audio happens on the device's thread, once per 20 ms frame:
// receive what the sockets hold, mix the channels and the file playback into the playout, clean
// the captured frame (echo canceller, noise suppression) and send it on every sending channel.
// The engine's own lock makes the operations safe to call from any thread while that runs.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "media/engine/AudioDevice.h"
#include "media/engine/ReceiveStream.h"
#include "media/engine/VoiceCodec.h"

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace voice {

struct SEngineOptions {
    bool echoCancellation = true;
    bool noiseSuppression = true;
    int echoTailMs = 128;  // longest echo path the canceller models
    int rtcpIntervalMs = 5000;  // nominal report interval (RFC 3550's recommended minimum)
};

// Call-quality figures of one channel.
struct SChannelStatistics {
    std::uint64_t packetsSent = 0;
    std::uint64_t octetsSent = 0;
    std::uint64_t packetsReceived = 0;
    std::uint64_t octetsReceived = 0;
    std::int64_t packetsLost = 0;   // expected minus received, of the far source
    std::uint8_t fractionLost = 0;  // of 256, in our last report
    std::uint32_t jitterMs = 0;     // interarrival jitter of what we receive
    int roundTripMs = -1;           // from the far end's reports; -1 until known
    // What the far end reports about our stream.
    bool haveRemoteReport = false;
    std::uint8_t remoteFractionLost = 0;
    std::int32_t remoteCumulativeLost = 0;
    std::uint32_t remoteJitterMs = 0;
    SReceiveCounters receive;       // drops and concealment on our side
    std::uint64_t rtcpReceived = 0;
    std::uint64_t rtcpDropped = 0;
    std::uint64_t rtcpSent = 0;
    std::uint64_t sendErrors = 0;
};

class CVoiceEngine {
public:
    CVoiceEngine();
    ~CVoiceEngine();
    CVoiceEngine(const CVoiceEngine&) = delete;
    CVoiceEngine& operator=(const CVoiceEngine&) = delete;

    int VeInit();
    int VeTerminate();

    int VeCodecCount() const;
    int VeCodecAt(int index, SVoiceCodec& codec) const;

    int VeCreateChannel();
    int VeDeleteChannel(int channel);

    // Sound card indexes (-1: the default). Other cards than the running ones take over at once.
    int VeSetSoundDevices(int recordingIndex, int playoutIndex);

    int VeSetSendPort(int channel, int port);
    int VeSetSendAddress(int channel, const char* address);
    // Binds the channel's RTP socket (and RTCP on the next port, or on `rtcpPort` when not 0)
    // to the local address (empty or null: any). Port 0 picks a free pair.
    int VeSetLocalReceiver(int channel, int port, int rtcpPort, const char* address);

    int VeSetSendCodec(int channel, const SVoiceCodec& codec);
    int VeSetReceivePayload(int channel, const SVoiceCodec& codec);
    int VeSetEventPayload(int channel, int payloadType);

    int VeStartReceive(int channel);
    int VeStopReceive(int channel);
    int VeStartPlayout(int channel);
    int VeStopPlayout(int channel);
    int VeStartSend(int channel);
    int VeStopSend(int channel);

    // `digit`: event code 0-15 or its character ("0"-"9", "*", "#", "A"-"D"). With `inBand`
    // 0 the digit goes as a telephone event when an event payload was set, else as tones.
    int VeSendDigit(int channel, int digit, int inBand);

    // Plays a sound file into the playout (mixed with the channels), from the start; a file
    // already playing is replaced. `channel` and `format` are accepted for the caller's
    // convenience and not used: playback is local.
    int VePlayFile(int channel, const char* path, int loop, int format, float scale);
    int VeStopPlayFile(int channel);
    bool IsPlayingFile() const;

    // --- beyond the call operations: devices, figures, events ---

    // Uses this device instead of a sound card from the next start on (null: sound cards).
    void SetAudioDevice(std::shared_ptr<IAudioDevice> device);
    // Chooses sound cards by (part of) their names; empty names choose by index.
    void SetSoundDeviceNames(std::string recording, std::string playout);
    void SetOptions(const SEngineOptions& options);
    // The microphone switch: while muted every channel sends silence (the call and its RTP
    // timing go on; only what the microphone hears is not sent).
    void SetInputMuted(bool muted);
    bool InputMuted() const;
    bool GetStatistics(int channel, SChannelStatistics& statistics) const;
    // The local RTP port a channel is bound to, -1 when it is not bound.
    int LocalPort(int channel) const;
    // Digits reported by the far end since the last call.
    std::vector<int> TakeReceivedDigits(int channel);
    // Called on the device thread for each digit the far end sends (outside the engine's lock).
    void SetDigitHandler(std::function<void(int channel, int eventCode)> handler);
    std::string LastError() const;

private:
    struct SChannel;

    int Fail(const char* operation, const std::string& reason);
    SChannel* Find(int channel);
    const SChannel* Find(int channel) const;
    bool EnsureDevice(std::string& error);
    void ReleaseDeviceIfIdle();
    bool DeviceNeededLocked() const;
    void OnFrame(const std::int16_t* capture, std::int16_t* playout);
    void ReceiveLocked(SChannel& channel, std::uint32_t frameTime, const timespec& wallNow);
    void SendRtcpLocked(SChannel& channel, bool bye);
    void CloseSocketsLocked(SChannel& channel);
    void ResetProcessingLocked();

    mutable std::mutex lock_;
    std::mutex deviceLock_;  // orders device start and stop; never taken inside lock_
    bool initialised_ = false;
    std::map<int, std::unique_ptr<SChannel>> channels_;
    std::mt19937 random_;
    std::string cname_;
    std::string lastError_;
    SEngineOptions options_;
    bool inputMuted_ = false;

    int recordingIndex_ = -1, playoutIndex_ = -1;
    std::string recordingName_, playoutName_;
    std::shared_ptr<IAudioDevice> customDevice_;
    std::shared_ptr<IAudioDevice> device_;  // the running device
    bool deviceRealTime_ = false;
    std::uint64_t frames_ = 0;

    SpeexEchoState_* echo_ = nullptr;
    SpeexPreprocessState_* preprocess_ = nullptr;
    std::vector<std::int16_t> lastPlayout_;

    struct SFilePlayback {
        std::vector<std::int16_t> samples;
        std::size_t position = 0;
        bool loop = false;
        float scale = 1.0f;
    };
    std::unique_ptr<SFilePlayback> file_;

    std::function<void(int, int)> digitHandler_;
};

}  // namespace voice
