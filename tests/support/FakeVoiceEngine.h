// A voice engine that records the operations called on it, for tests of the media streams and of
// everything above them.
#pragma once

#include <string>
#include <vector>

#include "media/VoiceEngineBinding.h"

// Every operation except the two codec readers appends one text line to `calls` and returns 0, so
// a test compares Take() with the sequence it expects.
class FakeVoiceEngine : public VoiceEngineBinding {
public:
    // The codec records the engine offers, by index.
    std::vector<VeCodecRecord> codecs{
        {0, "PCMU", 160, 8000}, {8, "PCMA", 160, 8000}, {18, "G729", 160, 8000}, {101, "audio/telephone-event", 160, 8000}};
    // Only the arguments a test checks are written; every per-channel setter drops the channel
    // number, e.g. "SetSendCodec PCMU 0".
    std::vector<std::string> calls;
    int nextChannel = 0;
    // Creates minus deletes; VeDeleteChannel decrements for whatever number it is given.
    int channelsAlive = 0;

    int VeInit() override { return Note("Init"); }
    int VeTerminate() override { return Note("Terminate"); }
    // Codec lookups note no call, so listing codecs leaves `calls` unchanged; an index out of
    // range returns -1 and leaves `record` as it was.
    int VeCodecCount() override { return static_cast<int>(codecs.size()); }
    int VeCodecAt(int index, VeCodecRecord& record) override {
        if (index < 0 || index >= static_cast<int>(codecs.size())) return -1;
        record = codecs[index];
        return 0;
    }
    // Channels are numbered from nextChannel upward: 0, 1, 2 unless a test sets another start.
    int VeCreateChannel() override {
        Note("CreateChannel");
        ++channelsAlive;
        return nextChannel++;
    }
    int VeDeleteChannel(int channel) override {
        --channelsAlive;
        return Note("DeleteChannel " + std::to_string(channel));
    }
    int VeSetSoundDevices(int recording, int playout) override {
        return Note("SetSoundDevices " + std::to_string(recording) + " " + std::to_string(playout));
    }
    int VeSetSendPort(int, int port) override { return Note("SetSendPort " + std::to_string(port)); }
    int VeSetSendAddress(int, const std::string& address) override { return Note("SetSendAddress " + address); }
    int VeSetLocalReceiver(int, int port, const std::string& address) override {
        return Note("SetLocalReceiver " + std::to_string(port) + " " + address);
    }
    int VeSetSendCodec(int, const VeCodecRecord& codec) override {
        return Note("SetSendCodec " + codec.name + " " + std::to_string(codec.payload));
    }
    int VeSetReceivePayload(int, const VeCodecRecord& codec) override {
        return Note("SetReceivePayload " + codec.name + " " + std::to_string(codec.payload));
    }
    int VeSetEventPayload(int, int payload) override { return Note("SetEventPayload " + std::to_string(payload)); }
    int VeStartReceive(int) override { return Note("StartReceive"); }
    int VeStopReceive(int) override { return Note("StopReceive"); }
    int VeStartPlayout(int) override { return Note("StartPlayout"); }
    int VeStopPlayout(int) override { return Note("StopPlayout"); }
    int VeStartSend(int) override { return Note("StartSend"); }
    int VeStopSend(int) override { return Note("StopSend"); }
    // The mode is written as a word, e.g. "SendDigit 5 event" or "SendDigit 5 inband".
    int VeSendDigit(int, int digit, bool inBand) override {
        return Note("SendDigit " + std::to_string(digit) + (inBand ? " inband" : " event"));
    }
    int VePlayFile(const std::string& path, bool loop) override {
        return Note("PlayFile " + path + (loop ? " loop" : ""));
    }
    int VeStopFile() override { return Note("StopFile"); }

    // Calls since the last Take(), then forgets them.
    std::vector<std::string> Take() {
        // Swapping leaves `calls` empty, so successive Take() calls return separate stretches of
        // the call sequence.
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }

private:
    int Note(std::string call) {
        calls.push_back(std::move(call));
        return 0;
    }
};
