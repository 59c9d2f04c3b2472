/*
 * Adapts the VoiceEngineBinding calls to a voice::CVoiceEngine by forwarding each one and
 * returning the engine's int result unchanged. Codec records are translated field by field in both
 * directions: payload to payloadType, packetSize to packetSamples and frequency to clockRate.
 * Strings are handed over as C strings and bools become 0 or 1. Whether the engine is the caller's
 * or one created here is decided once, in the constructor.
 */
#include "media/engine/EngineBinding.h"

namespace {
voice::SVoiceCodec ToCodec(const VeCodecRecord& record) {
    voice::SVoiceCodec codec;
    codec.payloadType = record.payload;
    codec.name = record.name;
    codec.packetSamples = record.packetSize;
    codec.clockRate = record.frequency;
    return codec;
}
}  // namespace

CEngineBinding::CEngineBinding(voice::CVoiceEngine* engine) {
    if (!engine) {
        // own_ holds the created engine so that it lives exactly as long as the binding, and
        // engine_ points at whichever engine is in use.
        own_ = std::make_unique<voice::CVoiceEngine>();
        engine = own_.get();
    }
    engine_ = engine;
}

CEngineBinding::~CEngineBinding() = default;

int CEngineBinding::VeInit() { return engine_->VeInit(); }
int CEngineBinding::VeTerminate() { return engine_->VeTerminate(); }
int CEngineBinding::VeCodecCount() { return engine_->VeCodecCount(); }

int CEngineBinding::VeCodecAt(int index, VeCodecRecord& record) {
    voice::SVoiceCodec codec;
    // Any nonzero engine result becomes -1, and record is left untouched in that case.
    if (engine_->VeCodecAt(index, codec) != 0) return -1;
    record.payload = codec.payloadType;
    record.name = codec.name;
    record.packetSize = codec.packetSamples;
    record.frequency = codec.clockRate;
    return 0;
}

int CEngineBinding::VeCreateChannel() { return engine_->VeCreateChannel(); }
int CEngineBinding::VeDeleteChannel(int channel) { return engine_->VeDeleteChannel(channel); }
int CEngineBinding::VeSetSoundDevices(int recordingDevice, int playoutDevice) {
    return engine_->VeSetSoundDevices(recordingDevice, playoutDevice);
}
int CEngineBinding::VeSetSendPort(int channel, int port) { return engine_->VeSetSendPort(channel, port); }
int CEngineBinding::VeSetSendAddress(int channel, const std::string& dottedAddress) {
    return engine_->VeSetSendAddress(channel, dottedAddress.c_str());
}
int CEngineBinding::VeSetLocalReceiver(int channel, int port, const std::string& dottedAddress) {
    // The engine's third argument is always passed as 0.
    return engine_->VeSetLocalReceiver(channel, port, 0, dottedAddress.c_str());
}
int CEngineBinding::VeSetSendCodec(int channel, const VeCodecRecord& codec) {
    return engine_->VeSetSendCodec(channel, ToCodec(codec));
}
int CEngineBinding::VeSetReceivePayload(int channel, const VeCodecRecord& codec) {
    return engine_->VeSetReceivePayload(channel, ToCodec(codec));
}
int CEngineBinding::VeSetEventPayload(int channel, int payload) { return engine_->VeSetEventPayload(channel, payload); }
int CEngineBinding::VeStartReceive(int channel) { return engine_->VeStartReceive(channel); }
int CEngineBinding::VeStopReceive(int channel) { return engine_->VeStopReceive(channel); }
int CEngineBinding::VeStartPlayout(int channel) { return engine_->VeStartPlayout(channel); }
int CEngineBinding::VeStopPlayout(int channel) { return engine_->VeStopPlayout(channel); }
int CEngineBinding::VeStartSend(int channel) { return engine_->VeStartSend(channel); }
int CEngineBinding::VeStopSend(int channel) { return engine_->VeStopSend(channel); }
int CEngineBinding::VeSendDigit(int channel, int digit, bool inBand) {
    // The engine takes the flag as an int: 1 for in-band, 0 otherwise.
    return engine_->VeSendDigit(channel, digit, inBand ? 1 : 0);
}
int CEngineBinding::VePlayFile(const std::string& path, bool loop) {
    // The first, fourth and fifth engine arguments are fixed at 0, 1 and 1.0f, and VeStopFile
    // stops the same first argument 0.
    return engine_->VePlayFile(0, path.c_str(), loop ? 1 : 0, 1, 1.0f);
}
int CEngineBinding::VeStopFile() { return engine_->VeStopPlayFile(0); }
