/*
 * Negotiates the peer's audio line against this client's capability and drives one voice engine
 * channel that sending and receiving share. SetRemoteMediaDes picks the codec and fills in the
 * agreed local and remote descriptions, or refuses the line by giving our side port 0. Restart
 * then stops both directions and starts each one that the agreed directions allow. StartTX and
 * StartRX open the channel on first use and reuse it when the other direction already runs, while
 * StopTX and StopRX delete it once both are off. Public methods take the media lock, and nested
 * calls take it again while it is held.
 */
#include "media/AudioStream.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/Log.h"
#include "media/MediaLock.h"
#include "media/OwnAddress.h"

namespace {

// Converts a network-order address to host order before handing it to DottedText.
std::string DottedNetworkOrder(std::uint32_t address) {
    return DottedText(ntohl(address));
}

bool IsEvent(const SCodecEntry& entry) {
    return entry.type == AudioCodec::kTelephoneEvent;
}

// Removes the first telephone-event entry; true when there was one.
bool TakeEvent(std::vector<SCodecEntry>& codecs, std::uint8_t* payload = nullptr) {
    const auto it = std::find_if(codecs.begin(), codecs.end(), IsEvent);
    if (it == codecs.end()) return false;
    // The payload type sits in the low byte of extra, and only the peer's entry is asked for it.
    if (payload) *payload = static_cast<std::uint8_t>(it->extra & 0xFF);
    codecs.erase(it);
    return true;
}

bool HasType(const std::vector<SCodecEntry>& codecs, std::int32_t type) {
    return std::any_of(codecs.begin(), codecs.end(), [type](const SCodecEntry& e) { return e.type == type; });
}

}  // namespace

CAudioStream::CAudioStream(VoiceEngineBinding* engine) : CMediaStream(StreamKind::kAudio), engine_(engine) {}

// Rebuilds the type-to-index map from scratch. A failed VeInit therefore leaves it empty, every
// CodecIndex lookup then returns -1, and StartTX and StartRX refuse to start.
void CAudioStream::InitEngine() {
    MediaLockGuard guard(MediaLock());
    codecIndex_.clear();
    if (!engine_ || engine_->VeInit() != 0) {
        LogError("InitEngine()", "Voice engine unavailable!");
        return;
    }
    const int count = engine_->VeCodecCount();
    for (int i = 0; i < count; ++i) {
        VeCodecRecord record;
        // Records the engine cannot report are skipped, and a later record with the same name
        // overwrites the earlier index.
        if (engine_->VeCodecAt(i, record) != 0) continue;
        if (record.name == "PCMA") {
            codecIndex_[AudioCodec::kPCMA] = i;
        } else if (record.name == "PCMU") {
            codecIndex_[AudioCodec::kPCMU] = i;
        } else if (record.name == "G729") {
            // One G729 record serves plain G729 and both its A and B variants.
            codecIndex_[AudioCodec::kG729] = codecIndex_[AudioCodec::kG729A] =
                codecIndex_[AudioCodec::kG729B] = i;
        } else if (record.name == "iLBC") {
            codecIndex_[AudioCodec::kILBC] = i;
        } else if (record.name == "audio/telephone-event") {
            codecIndex_[AudioCodec::kTelephoneEvent] = i;
        }
    }
}

int CAudioStream::CodecIndex(std::int32_t codecType) const {
    const auto it = codecIndex_.find(codecType);
    return it == codecIndex_.end() ? -1 : it->second;
}

// Works on a copy of the capability, c, and may change the peer's description in place: its port,
// its direction, and its telephone-event entry, which is removed. It returns false only for a
// missing or non-audio description. A refused line still returns true, with Reject having given
// our side port 0.
bool CAudioStream::SetRemoteMediaDes(CMediaDes* r) {
    MediaLockGuard guard(MediaLock());
    if (!r || r->kind != MediaKind::kAudio) return false;
    CMediaDes c = capability;

    if (r->port == 0) {
        r->port = 17000;
        LogInfo("SetRemoteMediaDes()", "Remote audio port(0). Set into 17000!");
    }
    // A classic hold (RFC 3264 8.4): connection address 0.0.0.0 with the line kept. Answered as a
    // hold, with our port kept: refusing the line with port 0 would remove it for good.
    const bool classicHold = r->address == 0 && r->port != 0 && !r->audioCodecs.empty();
    // On hold, a remote direction with the send-only bit set stays send-only and any other becomes
    // inactive, which Restart treats as a line that starts nothing.
    if (classicHold) {
        r->direction = (r->direction & MediaDirection::kSendOnly) ? MediaDirection::kSendOnly
                                                                  : MediaDirection::kInactive;
    }
    if (r->audioCodecs.empty() || (r->address == 0 && !classicHold) || r->port == 0) {
        LogInfo("SetRemoteMediaDes()", "Remote audio invalid!");
        Reject(*r, c);
        return true;
    }
    if (!AgreeDirections(c.direction, r->direction)) {
        LogInfo("SetRemoteMediaDes()", "Remote audio suppport mode unmatch!");
        Reject(*r, c);
        return true;
    }

    // telephone-event is taken out of both lists before matching, so it can never be the chosen
    // codec. It counts as agreed only when both sides list it, but the peer's payload type is kept
    // even when ours lacks the event.
    eventAgreed = false;
    const bool localEvent = TakeEvent(c.audioCodecs);
    std::uint8_t payload = 0;
    const bool remoteEvent = TakeEvent(r->audioCodecs, &payload);
    if (remoteEvent) eventPayload = payload;
    eventAgreed = localEvent && remoteEvent;

    SCodecEntry chosen;
    bool matched = false;
    std::size_t chosenIndex = 0;
    // The peer's order decides: the first offered type that the capability also lists wins. With
    // an offer of G729 then PCMA and a capability of PCMA only, i=0 finds nothing and i=1 chooses
    // PCMA with chosenIndex 1. For PCMA and PCMU, our param replaces the peer's when it is 20 or
    // 30.
    for (std::size_t i = 0; i < r->audioCodecs.size() && !matched; ++i) {
        const SCodecEntry& offered = r->audioCodecs[i];
        for (const SCodecEntry& own : c.audioCodecs) {
            if (own.type != offered.type) continue;
            chosen = offered;
            chosenIndex = i;
            if ((chosen.type == AudioCodec::kPCMA || chosen.type == AudioCodec::kPCMU) &&
                (own.param == 20 || own.param == 30)) {
                chosen.param = own.param;
            }
            matched = true;
            break;
        }
    }
    if (!matched) {
        Reject(*r, c);
        return true;
    }

    // A line refused before (our port 0) that is now agreed is a change too.
    if ((!local.audioCodecs.empty() && local.direction != c.direction) || local.port == 0 ||
        remote.address != r->address || remote.port != r->port || local.audioCodecs.empty() ||
        local.audioCodecs.front().type != chosen.type || local.audioCodecs.front().param != chosen.param) {
        changed = true;
    }
    // When codec, param, direction and the peer's endpoint all equal the last agreement, the
    // stored descriptions stay untouched. This method only ever sets changed, never clears it.
    if (!changed) return true;

    // The agreed lists begin with the chosen codec, then telephone-event when agreed, then each
    // other offered type the capability has, all given the chosen codec's param. StartTX and
    // StartRX use only the first entry.
    TakePeerEndpoint(remote, *r, MediaKind::kAudio);
    remote.audioCodecs = {chosen};
    c.audioCodecs = {chosen};
    local = c;
    localRejected = false;
    if (eventAgreed) {
        const SCodecEntry event{AudioCodec::kTelephoneEvent, chosen.param, eventPayload};
        remote.audioCodecs.push_back(event);
        local.audioCodecs.push_back(event);
    }
    // The peer's telephone-event entry was already removed from r, so it cannot be added a second
    // time here.
    for (std::size_t i = 0; i < r->audioCodecs.size(); ++i) {
        const SCodecEntry& offered = r->audioCodecs[i];
        if (i == chosenIndex || !HasType(capability.audioCodecs, offered.type)) continue;
        SCodecEntry further = offered;
        further.param = chosen.param;
        remote.audioCodecs.push_back(further);
        local.audioCodecs.push_back(further);
    }
    return true;
}

// Keeps the peer's description as offered and marks a change, so an answer goes out even when
// nothing else moved.
void CAudioStream::Reject(const CMediaDes& remoteDes, const CMediaDes& agreedCapability) {
    remote = remoteDes;
    changed = true;
    // A line never agreed before still needs a description of ours to be answered with port 0;
    // without one the answer would fall back to the capability and offer its port.
    if (local.kind == MediaKind::kUnset) local = agreedCapability;
    // Port 0 on our side marks the line as refused. Restart checks it, and SetRemoteMediaDes
    // counts it as a change when the line is agreed later.
    local.port = 0;
}

// Stops both directions first, so a new codec or endpoint is applied by a fresh start. Receiving
// starts when the peer's direction includes sending and the speaker is on, and sending starts when
// ours does. The hole puncher gets the addresses before either start.
int CAudioStream::Restart() {
    MediaLockGuard guard(MediaLock());
    StopRX();
    StopTX();
    // A refused line (answered with port 0) starts nothing.
    if (remote.direction == MediaDirection::kInactive || local.port == 0) return 0;
    if (!remote.audioCodecs.empty() && !local.audioCodecs.empty() && remote.address != 0 && holePuncher_) {
        holePuncher_(local.address, local.port, remote.address, remote.port);
    }
    if (!remote.audioCodecs.empty() && (remote.direction & MediaDirection::kSendOnly) && remote.address &&
        remote.port) {
        if (speakerOn) {
            StartRX();
        } else {
            LogInfo("Audio RX()", "speaker device unavailable!");
        }
    }
    if (!local.audioCodecs.empty() && (local.direction & MediaDirection::kSendOnly) && local.address &&
        local.port) {
        StartTX();
    }
    return 0;
}

int CAudioStream::OpenChannel(const char* where) {
    channel = engine_->VeCreateChannel();
    if (channel < 0) {
        LogError(where, "Can't create the voice channel!");
        return -1;
    }
    engine_->VeSetSoundDevices(recordingDevice, playoutDevice);
    std::uint32_t address = remote.address;
    std::uint16_t port = remote.port;
    // privateAddress is converted with htonl to match remote.address, which is formatted as
    // network order below.
    if (remote.sameNat && remote.privatePort != 0) {
        // Both ends sit behind the same NAT: talk over the private addresses.
        address = htonl(remote.privateAddress);
        port = remote.privatePort;
    }
    engine_->VeSetSendPort(channel, port);
    engine_->VeSetSendAddress(channel, DottedNetworkOrder(address));
    engine_->VeSetLocalReceiver(channel, AudioPort(true), OwnAddressText(true));
    return 0;
}

// Runs only when neither direction is on: the channel is shared, and deleting it while one
// direction runs would cut that direction off.
void CAudioStream::CloseChannelIfIdle() {
    if (rxOn || txOn || channel < 0) return;
    engine_->VeStopReceive(channel);
    engine_->VeDeleteChannel(channel);
    channel = -1;
}

// Sends with the first codec of the agreed remote list. If receiving already owns the channel,
// playout is stopped and restarted around the device setting instead of opening a second channel.
int CAudioStream::StartTX() {
    MediaLockGuard guard(MediaLock());
    if (!engine_ || remote.audioCodecs.empty()) return -1;
    const std::int32_t type = remote.audioCodecs.front().type;
    const int index = CodecIndex(type);
    if (index < 0) {
        LogError("StartTX()", "The voice engine has no such codec!");
        return -1;
    }
    if (rxOn && channel >= 0) {
        engine_->VeStopPlayout(channel);
        engine_->VeSetSoundDevices(recordingDevice, playoutDevice);
        engine_->VeStartPlayout(channel);
    } else if (OpenChannel("StartTX()") != 0) {
        return -1;
    }
    VeCodecRecord record;
    engine_->VeCodecAt(index, record);
    // Dynamic payload types, 96 and up, replace the engine's default, while static ones keep it.
    if (PayloadOf(type) >= 96) record.payload = PayloadOf(type);
    record.packetSize = 160;
    engine_->VeSetSendCodec(channel, record);
    // Whichever direction opens the channel starts its receive side, so it is started here only
    // when receiving is not already on.
    if (!rxOn) engine_->VeStartReceive(channel);
    if (eventAgreed) engine_->VeSetEventPayload(channel, eventPayload);
    engine_->VeStartSend(channel);
    txOn = true;
    LogInfo("StartTX()", "-----> OPEN Audio TX");
    return 0;
}

// Mirrors StartTX, using the first codec of our agreed list. It registers the dynamic payload
// types the peer will send, including the agreed telephone-event type.
int CAudioStream::StartRX() {
    MediaLockGuard guard(MediaLock());
    if (!engine_ || local.audioCodecs.empty()) return -1;
    const std::int32_t type = local.audioCodecs.front().type;
    const int index = CodecIndex(type);
    if (index < 0) {
        LogError("StartRX()", "The voice engine has no such codec!");
        return -1;
    }
    if (txOn && channel >= 0) {
        engine_->VeStopSend(channel);
        engine_->VeSetSoundDevices(recordingDevice, playoutDevice);
        engine_->VeStartSend(channel);
    } else if (OpenChannel("StartRX()") != 0) {
        return -1;
    }
    if (PayloadOf(type) >= 96) {
        VeCodecRecord record;
        engine_->VeCodecAt(index, record);
        record.payload = PayloadOf(type);
        record.packetSize = 160;
        engine_->VeSetReceivePayload(channel, record);
    }
    if (eventAgreed) {
        VeCodecRecord record;
        const int eventIndex = CodecIndex(AudioCodec::kTelephoneEvent);
        if (eventIndex >= 0 && engine_->VeCodecAt(eventIndex, record) == 0) {
            record.payload = eventPayload;
            engine_->VeSetReceivePayload(channel, record);
        }
    }
    if (!txOn) engine_->VeStartReceive(channel);
    engine_->VeStartPlayout(channel);
    rxOn = true;
    LogInfo("StartRX()", "-----> OPEN Audio RX");
    return 0;
}

// Does nothing when sending is off; the channel is deleted only if receiving is off as well.
int CAudioStream::StopTX() {
    MediaLockGuard guard(MediaLock());
    if (!txOn) return 0;
    engine_->VeStopSend(channel);
    txOn = false;
    CloseChannelIfIdle();
    LogInfo("StopTX()", "-----> CLOSE Audio TX");
    return 0;
}

int CAudioStream::StopRX() {
    MediaLockGuard guard(MediaLock());
    if (!rxOn) return 0;
    engine_->VeStopPlayout(channel);
    rxOn = false;
    CloseChannelIfIdle();
    LogInfo("StopRX()", "-----> CLOSE Audio RX");
    return 0;
}

// The channel goes at whichever of the two stops leaves both directions off; Reset is called
// afterwards.
int CAudioStream::Stop() {
    MediaLockGuard guard(MediaLock());
    StopTX();
    StopRX();
    Reset();
    return 0;
}

int CAudioStream::SendDtmf(int digit) {
    MediaLockGuard guard(MediaLock());
    if (!engine_ || channel < 0) return -1;
    // Without an agreed telephone-event payload, the digit is asked for in band.
    return engine_->VeSendDigit(channel, digit, !eventAgreed);
}

int CAudioStream::PlayFile(const std::string& path, bool loop) {
    MediaLockGuard guard(MediaLock());
    if (path.empty() || !engine_) return -1;
    // A running playback is stopped first, with a 100 ms pause taken while still holding the media
    // lock.
    if (filePlaying) {
        StopFile();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (engine_->VePlayFile(path, loop) != 0) return -1;
    filePlaying = true;
    return 0;
}

int CAudioStream::StopFile() {
    MediaLockGuard guard(MediaLock());
    filePlaying = false;
    // A looping playback would otherwise go on until the next one starts.
    if (engine_) engine_->VeStopFile();
    return 0;
}

void CAudioStream::SetSoundDevices(int recording, int playout) {
    MediaLockGuard guard(MediaLock());
    recordingDevice = recording;
    playoutDevice = playout;
}
