// The operations the audio streams call on the voice engine. The stream set reaches the engine
// only through this interface, so negotiation and stream control are tested with a fake engine
// and the real engine (media/engine/) plugs in behind it.
//
// Results: 0 (or a channel number, or a count) on success, -1 on failure.
#pragma once

#include <string>

struct VeCodecRecord {
    int payload = -1;       // RTP payload number
    std::string name;       // "PCMA", "PCMU", "G729", "audio/telephone-event", ...
    int packetSize = 160;   // samples per packet
    int frequency = 8000;   // sampling rate
};

class VoiceEngineBinding {
public:
    virtual ~VoiceEngineBinding() = default;

    virtual int VeInit() = 0;
    virtual int VeTerminate() = 0;
    virtual int VeCodecCount() = 0;
    virtual int VeCodecAt(int index, VeCodecRecord& record) = 0;

    virtual int VeCreateChannel() = 0;
    virtual int VeDeleteChannel(int channel) = 0;
    // Device indexes for the next start; -1 is the system default.
    virtual int VeSetSoundDevices(int recordingDevice, int playoutDevice) = 0;
    virtual int VeSetSendPort(int channel, int port) = 0;
    virtual int VeSetSendAddress(int channel, const std::string& dottedAddress) = 0;
    virtual int VeSetLocalReceiver(int channel, int port, const std::string& dottedAddress) = 0;
    virtual int VeSetSendCodec(int channel, const VeCodecRecord& codec) = 0;
    virtual int VeSetReceivePayload(int channel, const VeCodecRecord& codec) = 0;
    virtual int VeSetEventPayload(int channel, int payload) = 0;

    virtual int VeStartReceive(int channel) = 0;
    virtual int VeStopReceive(int channel) = 0;
    virtual int VeStartPlayout(int channel) = 0;
    virtual int VeStopPlayout(int channel) = 0;
    virtual int VeStartSend(int channel) = 0;
    virtual int VeStopSend(int channel) = 0;

    // As an RTP telephone event, or as in-band tones when `inBand` is set.
    virtual int VeSendDigit(int channel, int digit, bool inBand) = 0;
    // Local playback into the playout, mixed with the call's audio.
    virtual int VePlayFile(const std::string& path, bool loop) = 0;
    virtual int VeStopFile() = 0;
};
