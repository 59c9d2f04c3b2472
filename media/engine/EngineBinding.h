// The voice engine behind the binding the media streams call.
#pragma once

#include <memory>

#include "media/VoiceEngineBinding.h"
#include "media/engine/VoiceEngine.h"

// Implements each VoiceEngineBinding call by forwarding it to the engine held in engine_.
class CEngineBinding : public VoiceEngineBinding {
public:
    // Uses `engine` (which must outlive the binding), or an engine of its own when null.
    explicit CEngineBinding(voice::CVoiceEngine* engine = nullptr);
    // Destroying own_ deletes only an engine the binding created itself, and a supplied engine is
    // left alone.
    ~CEngineBinding() override;

    // Returns the same engine the forwarding calls use, whether it was supplied or is owned here.
    voice::CVoiceEngine& Engine() { return *engine_; }

    int VeInit() override;
    int VeTerminate() override;
    int VeCodecCount() override;
    int VeCodecAt(int index, VeCodecRecord& record) override;
    int VeCreateChannel() override;
    int VeDeleteChannel(int channel) override;
    int VeSetSoundDevices(int recordingDevice, int playoutDevice) override;
    int VeSetSendPort(int channel, int port) override;
    int VeSetSendAddress(int channel, const std::string& dottedAddress) override;
    int VeSetLocalReceiver(int channel, int port, const std::string& dottedAddress) override;
    int VeSetSendCodec(int channel, const VeCodecRecord& codec) override;
    int VeSetReceivePayload(int channel, const VeCodecRecord& codec) override;
    int VeSetEventPayload(int channel, int payload) override;
    int VeStartReceive(int channel) override;
    int VeStopReceive(int channel) override;
    int VeStartPlayout(int channel) override;
    int VeStopPlayout(int channel) override;
    int VeStartSend(int channel) override;
    int VeStopSend(int channel) override;
    int VeSendDigit(int channel, int digit, bool inBand) override;
    int VePlayFile(const std::string& path, bool loop) override;
    int VeStopFile() override;

private:
    // Set only when the constructor received null, and empty otherwise.
    std::unique_ptr<voice::CVoiceEngine> own_;
    // Never null after construction: it is either the caller's engine or own_.get().
    voice::CVoiceEngine* engine_;
};
