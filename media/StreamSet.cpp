/*
 * Manages a fixed set of media streams, created once, that move between per-kind pools and an
 * active list whose order matches the order of the media descriptions. GetLocalMediaDes builds the
 * local descriptions from the active list, activating the basic audio and video streams when it is
 * empty; SetRemoteMediaDes matches received descriptions to active streams by index and draws
 * streams from the pools for surplus ones; ApplyMediaChanges then stops what was released or
 * rejected and restarts what changed. A stream leaving the active list waits in released_ until
 * ApplyMediaChanges or StopAllStreams stops it and returns it through GiveBack.
 */
#include "media/StreamSet.h"

#include "media/OwnAddress.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "app/Log.h"
#include "media/MediaLock.h"

namespace {

// Atomic, so StreamSet() can be read without taking the media lock.
std::atomic<CStreamSet*> g_streamSet{nullptr};

// Pools work as stacks: the last entry is handed out and GiveBack pushes to the back, so the
// stream returned last is reused first.
CMediaStream* TakeLast(std::vector<CMediaStream*>& pool) {
    if (pool.empty()) return nullptr;
    CMediaStream* stream = pool.back();
    pool.pop_back();
    return stream;
}

// Window handles as the log shows them: hexadecimal, separated by blanks.
std::string WindowHandles(const std::vector<IVideoSink*>& windows) {
    std::string text;
    char handle[32];
    for (IVideoSink* window : windows) {
        std::snprintf(handle, sizeof handle, "%p ", static_cast<void*>(window));
        text += handle;
    }
    return text;
}

}  // namespace

// The set is itself the basic audio stream, so `this` is the only entry of the basic audio pool,
// just as basicVideo_ is the only entry of the basic video pool.
CStreamSet::CStreamSet(VoiceEngineBinding* engine) : CAudioStream(engine) {
    MediaLockGuard guard(MediaLock());
    basicAudio = true;
    basicVideo_.basicVideo = true;
    basicAudioPool_.push_back(this);
    basicVideoPool_.push_back(&basicVideo_);

    const auto make = [this](std::unique_ptr<CMediaStream> stream, std::vector<CMediaStream*>& pool) {
        pool.push_back(stream.get());
        owned_.push_back(std::move(stream));
    };
    for (int i = 0; i < kIdleVideoStreams; ++i) {
        auto video = std::make_unique<CVideoStream>(/*conference*/ true);
        video->SetId(2 + i);
        make(std::move(video), idleVideoPool_);
    }
    // Pools hand out from the back; keep creation order at the front of the line.
    std::reverse(idleVideoPool_.begin(), idleVideoPool_.end());
    for (int i = 0; i < kTempStreams; ++i) make(std::make_unique<CTempStream>(), tempPool_);
    for (int i = 0; i < kAppStreams; ++i) make(std::make_unique<CAppStream>(), appPool_);
    for (int i = 0; i < kControlStreams; ++i) make(std::make_unique<CControlStream>(), controlPool_);
    InitEngine();
}

CStreamSet::~CStreamSet() {
    MediaLockGuard guard(MediaLock());
    // Unpublished before the streams stop, so StreamSet() no longer returns a set that is being
    // destroyed.
    if (StreamSet() == this) PublishStreamSet(nullptr);
    StopAllStreams();
    if (engine_) engine_->VeTerminate();
}

int CStreamSet::GetLocalMediaDes(MediaDesList* list, bool offer) {
    MediaLockGuard guard(MediaLock());
    // The basic audio stream is added before the basic video stream, which fixes their order in
    // the list; video joins only once SetVideoCalls has set its capability.
    if (active_.empty()) {
        AddBasicAudioStream();
        AddBasicVideoStream();
    }
    if (!list) return -1;
    list->clear();
    for (CMediaStream* stream : active_) {
        // An offer lists what the stream can do; an answer lists what was agreed, falling back to
        // the capability while the agreed description has no kind yet.
        const CMediaDes& chosen = offer ? stream->capability : stream->local;
        CMediaDes& des = list->emplace_back(chosen.kind == MediaKind::kUnset ? stream->capability : chosen);
        // Our address and port from outside and inside the NAT, for the "a=alt" lines.
        if (des.kind == MediaKind::kAudio || des.kind == MediaKind::kVideo) {
            std::uint16_t (*port)(bool) = des.kind == MediaKind::kAudio ? AudioPort : VideoPort;
            des.publicAddress = OwnAddress(false);
            des.publicPort = port(false);
            des.privateAddress = OwnAddress(true);
            des.privatePort = port(true);
        }
    }
    return 0;
}

int CStreamSet::SetRemoteMediaDes(MediaDesList* list, bool keep) {
    MediaLockGuard guard(MediaLock());
    if (!list) return -1;
    // A peer that announces our own public address is behind the same NAT.
    const std::uint32_t ownPublic = PublicValues().address;
    // Marked on every received description before matching; always false while our public address
    // is unknown.
    for (CMediaDes& des : *list) des.sameNat = ownPublic != 0 && des.publicAddress == ownPublic;
    bool removed = false;
    std::size_t next = 0;
    for (CMediaDes& des : *list) {
        // The n-th description goes to the n-th active stream. Without `keep`, a temporary stream
        // or one whose remote port is 0 is released and the description is skipped; `next` stays
        // put, so the following description meets the stream that moved into that index.
        if (next < active_.size()) {
            CMediaStream* stream = active_[next];
            if (!keep && (stream->kind == StreamKind::kTemporary || stream->remote.port == 0)) {
                Release(next);
                removed = true;
                continue;
            }
            // One stream refusing its description fails the whole call, and streams matched
            // earlier keep their new descriptions.
            if (!stream->SetRemoteMediaDes(&des)) return -1;
            ++next;
            continue;
        }
        // Descriptions beyond the active streams get streams from the pools.
        CMediaStream* stream = nullptr;
        switch (des.kind) {
            case MediaKind::kAudio:
                if (!basicAudioPool_.empty()) {
                    stream = TakeLast(basicAudioPool_);
                    active_.push_back(stream);
                } else {
                    // One audio line is all we carry; a further one is refused rather than
                    // failing the whole offer.
                    stream = AddTempStream();
                }
                break;
            case MediaKind::kVideo:
                stream = AddVideoStream(des);
                break;
            case MediaKind::kApplication:
            case MediaKind::kControl:
                stream = AddAppStream(des.kind);
                break;
            default:
                // A kind we do not carry: a temporary stream refuses it in its place.
                stream = AddTempStream();
                break;
        }
        // Null when the pools had nothing to give, for example no idle video stream for a
        // send-only line.
        if (!stream || !stream->SetRemoteMediaDes(&des)) return -1;
        ++next;
    }
    // After a release the indexes no longer match the list, so trimming is skipped; otherwise
    // surplus streams are released, e.g. three active streams and two descriptions release the
    // third.
    if (removed) return 0;
    while (active_.size() > list->size()) Release(active_.size() - 1);
    return 0;
}

void CStreamSet::ApplyMediaChanges() {
    MediaLockGuard guard(MediaLock());
    // Streams released by SetRemoteMediaDes are stopped only here.
    for (CMediaStream* stream : released_) {
        stream->Stop();
        GiveBack(stream);
    }
    released_.clear();
    for (auto it = active_.begin(); it != active_.end();) {
        CMediaStream* stream = *it;
        // A rejected stream leaves only when it is temporary or either port is 0; a rejected
        // stream with both ports set stays active.
        if (stream->localRejected &&
            (stream->kind == StreamKind::kTemporary || stream->local.port == 0 || stream->remote.port == 0)) {
            stream->Stop();
            GiveBack(stream);
            it = active_.erase(it);
        } else {
            ++it;
        }
    }
    // Restarted after the removals, so only streams that stay active restart, and their flag is
    // cleared.
    for (CMediaStream* stream : active_) {
        if (!stream->changed) continue;
        stream->Restart();
        stream->changed = false;
    }
}

void CStreamSet::StopAllStreams() {
    MediaLockGuard guard(MediaLock());
    for (CMediaStream* stream : released_) {
        stream->Stop();
        GiveBack(stream);
    }
    released_.clear();
    for (CMediaStream* stream : active_) {
        stream->Stop();
        GiveBack(stream);
    }
    active_.clear();
    // Pending window requests are dropped too; GiveBack has already taken the windows of returned
    // conference streams out of the render list.
    requestList_.clear();
    renderList_.clear();
}

int CStreamSet::AddBasicAudioStream() {
    MediaLockGuard guard(MediaLock());
    CMediaStream* stream = TakeLast(basicAudioPool_);
    if (!stream) {
        LogInfo("AddBasicAudioStream()", "There is no Basic audio Stream!");
        return -1;
    }
    active_.push_back(stream);
    return 0;
}

int CStreamSet::AddBasicVideoStream() {
    MediaLockGuard guard(MediaLock());
    // Without a capability from SetVideoCalls the basic video stream stays in its pool.
    if (!basicVideo_.capabilitySet) return -1;
    CMediaStream* stream = TakeLast(basicVideoPool_);
    if (!stream) {
        LogInfo("AddBasicVideoStream()", "There is no Basic video Stream!");
        return -1;
    }
    active_.push_back(stream);
    return 0;
}

CMediaStream* CStreamSet::AddTempStream() {
    MediaLockGuard guard(MediaLock());
    CMediaStream* stream = TakeLast(tempPool_);
    if (!stream) {
        LogInfo("AddTempStream()", "No more available temp stream!");
        return nullptr;
    }
    active_.push_back(stream);
    return stream;
}

CMediaStream* CStreamSet::AddAppStream(std::int32_t kind) {
    MediaLockGuard guard(MediaLock());
    const bool control = kind == MediaKind::kControl;
    CMediaStream* stream = TakeLast(control ? controlPool_ : appPool_);
    if (!stream) {
        LogInfo("AddAppStream()",
                control ? "No more available Control stream!" : "No more available Application stream!");
        // A temporary stream takes the line so that it is refused instead of failing the whole
        // description.
        return AddTempStream();
    }
    active_.push_back(stream);
    return stream;
}

CMediaStream* CStreamSet::AddVideoStream(const CMediaDes& des) {
    MediaLockGuard guard(MediaLock());
    // The basic video stream comes first while its capability is set; conference streams serve
    // only send-only descriptions after it is taken.
    if (!basicVideoPool_.empty() && basicVideo_.capabilitySet) {
        CMediaStream* stream = TakeLast(basicVideoPool_);
        active_.push_back(stream);
        return stream;
    }
    if (des.direction == MediaDirection::kSendOnly) {
        if (idleVideoPool_.empty()) {
            LogInfo("AddVideoStream()", "No idle video stream!");
            return nullptr;
        }
        LogLine("【Request List】 " + WindowHandles(requestList_));
        LogLine("【Render List】 " + WindowHandles(renderList_));
        if (requestList_.empty()) return nullptr;
        IVideoSink* window = requestList_.front();
        // The request is used up here even when it is then refused below.
        requestList_.erase(requestList_.begin());
        // A window already rendering a stream is not given a second one.
        if (std::find(renderList_.begin(), renderList_.end(), window) != renderList_.end()) {
            LogInfo("AddAudioStream()", "Request window handle has been in render list!");
            LogInfo("AddVideoStream()", "Just Return ...");
            return nullptr;
        }
        if (!window) return nullptr;
        renderList_.push_back(window);
        // The cast holds because this pool only ever receives CVideoStream objects: the
        // constructor fills it with them and GiveBack returns only non-basic video streams to it.
        auto* stream = static_cast<CVideoStream*>(TakeLast(idleVideoPool_));
        stream->SetRenderWindow(window);
        stream->SetPreviewWindow(nullptr);
        active_.push_back(stream);
        return stream;
    }
    LogInfo("AddVideoStream()", "No more available video stream!");
    // Any other direction gets a temporary stream so that the line is refused.
    return AddTempStream();
}

void CStreamSet::Release(std::size_t activeIndex) {
    // Only moved aside: stopping waits for ApplyMediaChanges, and the caller holds the media lock.
    released_.push_back(active_[activeIndex]);
    active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(activeIndex));
}

void CStreamSet::GiveBack(CMediaStream* stream) {
    switch (stream->kind) {
        case StreamKind::kAudio:
            if (stream->basicAudio) basicAudioPool_.push_back(stream);
            break;
        case StreamKind::kVideo:
            if (stream->basicVideo) {
                basicVideoPool_.push_back(stream);
            } else {
                auto* video = static_cast<CVideoStream*>(stream);
                // The window leaves the render list, so it can be requested for a later stream.
                std::erase(renderList_, video->RenderWindow());
                video->SetRenderWindow(nullptr);
                idleVideoPool_.push_back(stream);
            }
            break;
        case StreamKind::kApplication:
            appPool_.push_back(stream);
            break;
        case StreamKind::kControl:
            controlPool_.push_back(stream);
            break;
        case StreamKind::kTemporary:
            tempPool_.push_back(stream);
            break;
        default:
            break;
    }
}

bool CStreamSet::SetVideoCalls(bool on) {
    MediaLockGuard guard(MediaLock());
    // Video is possible with the test pattern source or with at least one capture device.
    const bool source = videoSource_ == kTestPatternSourceName || !VideoCaptureDevices().empty();
    if (!on || !source) {
        // Turning video off, or lacking a source, clears the capability so that new sessions no
        // longer activate the basic video stream.
        basicVideo_.capability.Reset();
        basicVideo_.capabilitySet = false;
        if (on) LogInfo("SetVideoCalls()", kNoVideoDeviceText);
        return false;
    }
    basicVideo_.SetCapability(VideoCapability());
    return true;
}

void CStreamSet::SetVideoSource(const std::string& name) {
    MediaLockGuard guard(MediaLock());
    videoSource_ = name;
    basicVideo_.SetVideoSource(name);
    // Idle and active video streams follow the new source, so a stream taken later already uses
    // it.
    for (CMediaStream* stream : idleVideoPool_) static_cast<CVideoStream*>(stream)->SetVideoSource(name);
    for (CMediaStream* stream : active_) {
        if (stream->kind == StreamKind::kVideo) static_cast<CVideoStream*>(stream)->SetVideoSource(name);
    }
}

void CStreamSet::RequestVideoWindow(IVideoSink* window) {
    MediaLockGuard guard(MediaLock());
    // Appended at the back while AddVideoStream takes from the front, so windows are served in the
    // order they were requested.
    requestList_.push_back(window);
}

CStreamSet* StreamSet() {
    return g_streamSet.load();
}

void PublishStreamSet(CStreamSet* set) {
    g_streamSet.store(set);
}
