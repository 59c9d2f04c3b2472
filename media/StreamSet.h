// The streams of the current call and the pools they come from. The set is itself the one basic
// audio stream and holds the basic video stream; streams are never destroyed while the program
// runs, they move between a pool, the active list and the released list. Every operation takes
// the process-wide media lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "media/AudioStream.h"
#include "media/VideoStream.h"

class CStreamSet : public CAudioStream {
public:
    static constexpr int kIdleVideoStreams = 8;
    static constexpr int kTempStreams = 8;
    static constexpr int kAppStreams = 4;
    static constexpr int kControlStreams = 1;

    // Initialises the engine; `engine` must outlive the set.
    explicit CStreamSet(VoiceEngineBinding* engine);
    // Stops every stream and shuts the engine down.
    ~CStreamSet() override;

    // One description per active stream (capability for an offer, else what was agreed); with
    // no active stream the basic streams join first.
    int GetLocalMediaDes(MediaDesList* list, bool offer);
    // Negotiates every line of the peer's description; `keep` keeps streams the peer refused.
    int SetRemoteMediaDes(MediaDesList* list, bool keep);
    using CAudioStream::SetRemoteMediaDes;
    void ApplyMediaChanges();
    void StopAllStreams();

    int AddBasicAudioStream();
    int AddBasicVideoStream();
    CMediaStream* AddTempStream();
    CMediaStream* AddAppStream(std::int32_t kind);
    CMediaStream* AddVideoStream(const CMediaDes& des);

    CVideoStream& BasicVideo() { return basicVideo_; }

    // Video calls (settings key "VideoCalls"): with `on` and a capture source present the basic
    // video stream gets its capability, so calls offer and accept video; else it has none.
    // True when video is offered.
    bool SetVideoCalls(bool on);
    // The capture source of every video stream: "test", "" (first camera) or a device.
    void SetVideoSource(const std::string& name);
    const std::string& VideoSource() const { return videoSource_; }
    // Windows for the pool streams: the user interface asks for a window to show a conference
    // member's video; AddVideoStream binds the next requested one.
    void RequestVideoWindow(IVideoSink* window);
    const std::vector<IVideoSink*>& RequestList() const { return requestList_; }
    const std::vector<IVideoSink*>& RenderList() const { return renderList_; }
    const std::vector<CMediaStream*>& Active() const { return active_; }
    const std::vector<CMediaStream*>& Released() const { return released_; }
    std::size_t IdleVideoCount() const { return idleVideoPool_.size(); }
    std::size_t TempCount() const { return tempPool_.size(); }

private:
    void GiveBack(CMediaStream* stream);
    void Release(std::size_t activeIndex);

    CVideoStream basicVideo_;
    std::vector<std::unique_ptr<CMediaStream>> owned_;
    std::vector<CMediaStream*> active_;
    std::vector<CMediaStream*> basicAudioPool_;
    std::vector<CMediaStream*> basicVideoPool_;
    std::vector<CMediaStream*> idleVideoPool_;
    std::vector<CMediaStream*> tempPool_;
    std::vector<CMediaStream*> appPool_;
    std::vector<CMediaStream*> controlPool_;
    std::vector<CMediaStream*> released_;
    std::vector<IVideoSink*> requestList_;
    std::vector<IVideoSink*> renderList_;
    std::string videoSource_;
};

// The program-wide stream set; null while none is published.
CStreamSet* StreamSet();
void PublishStreamSet(CStreamSet* set);
