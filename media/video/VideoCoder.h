// H.263 and MPEG-4 part 2 coding through libavcodec. The encoder takes I420 pictures of the
// agreed size and gives one coded picture per call (no B-pictures, so nothing is held back);
// the decoder takes whole coded pictures and gives I420 pictures, never larger than CIF.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/video/VideoFormat.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// "FAILED(hr=0x…) in <call>": the text every failing step of the video path logs, limited to
// 512 characters.
std::string VideoFailureText(int code, const std::string& call);

class CVideoEncoder {
public:
    CVideoEncoder();
    ~CVideoEncoder();
    CVideoEncoder(const CVideoEncoder&) = delete;
    CVideoEncoder& operator=(const CVideoEncoder&) = delete;

    // 0, or the library's error code with `error` set to the failure text.
    int Open(VideoFormat format, int width, int height, int frameRate, int bitRate, std::string& error);
    // Codes one picture of the opened size. False on a coder error; `coded` may come back empty
    // when the coder skipped the picture.
    bool Encode(const SVideoFrame& frame, std::vector<std::uint8_t>& coded);
    // The next picture is coded as a key picture (a receiver joined or lost its reference).
    void RequestKeyPicture() { forceKey_ = true; }

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::int64_t pts_ = 0;
    bool forceKey_ = false;
};

class CVideoDecoder {
public:
    CVideoDecoder();
    ~CVideoDecoder();
    CVideoDecoder(const CVideoDecoder&) = delete;
    CVideoDecoder& operator=(const CVideoDecoder&) = delete;

    int Open(VideoFormat format, std::string& error);
    // Decodes one coded picture. True when a picture came out (in `frame`); false for data the
    // decoder refused or a picture larger than CIF.
    bool Decode(const std::uint8_t* coded, std::size_t size, SVideoFrame& frame);

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<std::uint8_t> padded_;
    // Pictures coded against a reference the decoder never had are garbage: nothing is shown
    // before the first key picture.
    bool haveKey_ = false;
};
