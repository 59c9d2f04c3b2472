// A peer's SDP driven through the stream set as an offer and as an answer: negotiation, the
// answer we would send, the media start and the hang-up must cope with any description.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "media/OwnAddress.h"
#include "media/StreamSet.h"
#include "net/Sdp.h"

namespace {

// An engine that accepts everything and keeps count of its channels.
class CountingEngine : public VoiceEngineBinding {
public:
    // Created minus deleted channels; after StopAllStreams the fuzzer requires it to be back at
    // zero.
    int channels = 0;
    int VeInit() override { return 0; }
    int VeTerminate() override { return 0; }
    // Four codecs, at indices 0 to 3; any other index fails with -1.
    int VeCodecCount() override { return 4; }
    int VeCodecAt(int index, VeCodecRecord& record) override {
        static const char* names[] = {"PCMU", "PCMA", "G729", "audio/telephone-event"};
        if (index < 0 || index > 3) return -1;
        record.name = names[index];
        return 0;
    }
    // Post-increment: the first channel gets id 1, the second id 2, and so on.
    int VeCreateChannel() override { return channels++ >= 0 ? channels : -1; }
    int VeDeleteChannel(int) override {
        --channels;
        return 0;
    }
    int VeSetSoundDevices(int, int) override { return 0; }
    int VeSetSendPort(int, int) override { return 0; }
    int VeSetSendAddress(int, const std::string&) override { return 0; }
    int VeSetLocalReceiver(int, int, const std::string&) override { return 0; }
    int VeSetSendCodec(int, const VeCodecRecord&) override { return 0; }
    int VeSetReceivePayload(int, const VeCodecRecord&) override { return 0; }
    int VeSetEventPayload(int, int) override { return 0; }
    int VeStartReceive(int) override { return 0; }
    int VeStopReceive(int) override { return 0; }
    int VeStartPlayout(int) override { return 0; }
    int VeStopPlayout(int) override { return 0; }
    int VeStartSend(int) override { return 0; }
    int VeStopSend(int) override { return 0; }
    int VeSendDigit(int, int, bool) override { return 0; }
    int VePlayFile(const std::string&, bool) override { return 0; }
    int VeStopFile() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Engine, set and capability are static and built once per process, so each input negotiates
    // against the state the previous input's StopAllStreams left.
    static CountingEngine engine;
    static CStreamSet set(&engine);
    static bool ready = [] {
        LocalAddresses().Assign({"127.0.0.1"});
        CMediaDes audio;
        audio.kind = MediaKind::kAudio;
        audio.direction = MediaDirection::kSendRecv;
        audio.address = 0x0100007F;
        audio.port = 22000;
        audio.audioCodecs = {{AudioCodec::kG729, 20, 0}, {AudioCodec::kPCMU, 20, 0}, {AudioCodec::kTelephoneEvent, 0, 101}};
        set.SetCapability(audio);
        return true;
    }();
    (void)ready;

    CSdp sdp;
    // The decode result is ignored, so whatever it parsed, even nothing, is driven through.
    sdp.Decode(std::string_view(reinterpret_cast<const char*>(data), size));
    // False applies the description as the peer's offer; true applies it as the answer to our
    // offer, keeping streams that have no remote port yet.
    for (bool keep : {false, true}) {
        MediaDesList remote;
        sdp.GetRemoteMediaDes(&remote);
        set.SetRemoteMediaDes(&remote, keep);
        MediaDesList answer;
        // The answer we would send is built from what negotiation just kept.
        set.GetLocalMediaDes(&answer, false);
        CSdp out;
        out.SetLocalMediaDes(&answer);
        (void)out.Encode();
        // Streams are started or changed after each pass, so the second pass runs on streams the
        // first may have opened.
        set.ApplyMediaChanges();
    }
    set.StopAllStreams();
    // Any channel still open after the hang-up aborts the run.
    if (engine.channels != 0) std::abort();
    return 0;
}
