// The audio stream of a call: negotiation of the peer's audio line against this client's
// capability, and start and stop of sending and receiving through the voice engine.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "media/MediaStream.h"
#include "media/VoiceEngineBinding.h"

class CAudioStream : public CMediaStream {
public:
    explicit CAudioStream(VoiceEngineBinding* engine);

    int Restart() override;
    int StartTX() override;
    int StartRX() override;
    int Stop() override;
    int StopTX() override;
    int StopRX() override;
    bool SetRemoteMediaDes(CMediaDes* remoteDes) override;

    int SendDtmf(int digit);
    int PlayFile(const std::string& path, bool loop);
    int StopFile();
    void SetSoundDevices(int recording, int playout);
    void SetSpeakerOn(bool on) { speakerOn = on; }

    // Initialises the engine and learns its codec records by name.
    void InitEngine();
    // The engine's index for a codec type; -1 when the engine has no such codec.
    int CodecIndex(std::int32_t codecType) const;

    // Opens the NAT pinhole towards the peer before the media starts (addresses in network order).
    using HolePuncher = std::function<void(std::uint32_t localAddress, std::uint16_t localPort,
                                           std::uint32_t remoteAddress, std::uint16_t remotePort)>;
    void SetHolePuncher(HolePuncher puncher) { holePuncher_ = std::move(puncher); }

    int recordingDevice = -1;
    int playoutDevice = -1;
    bool eventAgreed = false;
    std::uint8_t eventPayload = 0;
    int channel = -1;
    bool filePlaying = false;
    bool speakerOn = true;

protected:
    VoiceEngineBinding* engine_;

private:
    int OpenChannel(const char* where);
    void CloseChannelIfIdle();
    void Reject(const CMediaDes& remoteDes, const CMediaDes& agreedCapability);

    std::map<std::int32_t, int> codecIndex_;
    HolePuncher holePuncher_;
};
