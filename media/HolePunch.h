// Opening a NAT pinhole towards the peer before the audio starts: a burst of "FakeData" datagrams
// from the local media port to the peer's media address, until the peer's first datagram arrives
// (at most 200 cycles of 100 ms).
//
// The burst never holds the media lock. A peer that answers nothing would otherwise stall every
// other media operation (and the thread that started the call) for twenty seconds. Instead the
// stream starts at once, and the voice engine is put behind CHolePunchingEngine: the one step that
// needs the media port itself (binding the engine's receiver, and the start of receiving and
// sending on it) waits until the burst ends and gives the port up; everything else (channel,
// codecs, destination, playout) is done straight away. When the burst ends the waiting steps are
// carried out under the media lock, in their order.
//
// Any datagram of one byte or more ends the burst, whatever its source: a peer behind a symmetric
// NAT answers from a port other than the one it announced.
//
// Wiring, with the engine binding `binding`:
//     CHolePunchingEngine punching(binding);
//     CStreamSet streams(&punching);
//     streams.SetHolePuncher(punching.Puncher());
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/AudioStream.h"
#include "media/VoiceEngineBinding.h"

// The rhythm of a burst; the defaults are the real ones, tests shorten them.
struct SHolePunchTiming {
    int maxCycles = 200;
    int cycleWaitMs = 100;
    int resetPauseMs = 20;  // after an ICMP "port unreachable" reported on the socket
};

struct SHolePunchResult {
    int cycles = 0;
    int sent = 0;
    bool answered = false;  // a datagram of one byte or more arrived
    bool cancelled = false;
    bool failed = false;  // a send or wait error ended it
};

// One burst on its own socket and thread.
class CHolePunch {
public:
    CHolePunch() = default;
    ~CHolePunch();
    CHolePunch(const CHolePunch&) = delete;
    CHolePunch& operator=(const CHolePunch&) = delete;

    // Binds the local address and port (host order) and starts the burst towards the remote ones;
    // false when the socket cannot be had, and then nothing runs. `onEnd` runs on the burst's
    // thread after its socket is closed, unless the burst was cancelled.
    bool Start(std::uint32_t localAddress, std::uint16_t localPort, std::uint32_t remoteAddress,
               std::uint16_t remotePort, const SHolePunchTiming& timing,
               std::function<void(const SHolePunchResult&)> onEnd = {});
    // Stops the burst within moments and waits for its thread; `onEnd` is not called.
    void Cancel();
    bool Cancelled() const { return cancelled_; }
    // Waits for the burst's thread to end by itself.
    void Join();
    SHolePunchResult Result() const;

private:
    void Run(std::uint32_t remoteAddress, std::uint16_t remotePort, SHolePunchTiming timing,
             std::function<void(const SHolePunchResult&)> onEnd);
    bool Send(const void* to, SHolePunchResult& result);
    bool Pause(int ms);

    int socket_ = -1;
    int wake_ = -1;
    std::atomic<bool> cancelled_{false};
    mutable std::mutex lock_;
    SHolePunchResult result_;
    std::thread thread_;
};

// A voice engine that holds back what needs a media port while a burst still uses that port.
// All its operations are made under the media lock, as every engine operation is; the burst's
// hand-over takes that lock too. `inner` must outlive it, and it must outlive the streams that use
// it.
class CHolePunchingEngine : public VoiceEngineBinding {
public:
    explicit CHolePunchingEngine(VoiceEngineBinding& inner, SHolePunchTiming timing = {});
    ~CHolePunchingEngine() override;

    // The puncher for CAudioStream::SetHolePuncher. It binds where the engine will receive: the
    // private audio endpoint of the own-address provider (the stream hands it its announced
    // endpoint, which is the public, mapped one behind a NAT).
    CAudioStream::HolePuncher Puncher();

    // True while a burst runs or its hand-over is still to be made.
    bool Punching() const;
    // Waits up to `limitMs` for every burst to end and hand its port over; true when they did.
    // Not to be called under the media lock, which the hand-over needs.
    bool WaitUntilIdle(int limitMs) const;
    SHolePunchResult LastResult() const;

    int VeInit() override { return inner_.VeInit(); }
    int VeTerminate() override;
    int VeCodecCount() override { return inner_.VeCodecCount(); }
    int VeCodecAt(int index, VeCodecRecord& record) override { return inner_.VeCodecAt(index, record); }
    int VeCreateChannel() override { return inner_.VeCreateChannel(); }
    int VeDeleteChannel(int channel) override;
    int VeSetSoundDevices(int recording, int playout) override {
        return inner_.VeSetSoundDevices(recording, playout);
    }
    int VeSetSendPort(int channel, int port) override { return inner_.VeSetSendPort(channel, port); }
    int VeSetSendAddress(int channel, const std::string& address) override {
        return inner_.VeSetSendAddress(channel, address);
    }
    int VeSetLocalReceiver(int channel, int port, const std::string& address) override;
    int VeSetSendCodec(int channel, const VeCodecRecord& codec) override {
        return inner_.VeSetSendCodec(channel, codec);
    }
    int VeSetReceivePayload(int channel, const VeCodecRecord& codec) override {
        return inner_.VeSetReceivePayload(channel, codec);
    }
    int VeSetEventPayload(int channel, int payload) override {
        return inner_.VeSetEventPayload(channel, payload);
    }
    int VeStartReceive(int channel) override;
    int VeStopReceive(int channel) override;
    int VeStartPlayout(int channel) override { return inner_.VeStartPlayout(channel); }
    int VeStopPlayout(int channel) override { return inner_.VeStopPlayout(channel); }
    int VeStartSend(int channel) override;
    int VeStopSend(int channel) override;
    // A digit dialled while sending still waits for the burst goes out when sending starts.
    int VeSendDigit(int channel, int digit, bool inBand) override;
    int VePlayFile(const std::string& path, bool loop) override { return inner_.VePlayFile(path, loop); }
    int VeStopFile() override { return inner_.VeStopFile(); }

private:
    // What a channel still waits for while its port is in a burst's hands.
    struct SPending {
        int port = 0;
        std::string address;
        bool receive = false;
        bool send = false;
        std::vector<std::pair<int, bool>> digits;  // digit, in-band
    };

    void Punch(std::uint32_t localAddress, std::uint16_t localPort, std::uint32_t remoteAddress,
               std::uint16_t remotePort);
    void HandOver(std::uint16_t port, CHolePunch* burst, const SHolePunchResult& result);
    void CancelBurst(std::uint16_t port);
    // Carries out what the channels on `port` waited for, in their order. Called with lock_ held.
    void RunPendingSteps(std::uint16_t port);

    VoiceEngineBinding& inner_;
    SHolePunchTiming timing_;
    mutable std::mutex lock_;
    mutable std::condition_variable idle_;
    std::map<std::uint16_t, std::unique_ptr<CHolePunch>> bursts_;  // by local port, until handed over
    std::map<int, SPending> pending_;                              // by channel
    std::vector<std::unique_ptr<CHolePunch>> finished_;            // handed over, threads to join
    SHolePunchResult last_;
};
