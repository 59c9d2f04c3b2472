/*
 * Supplies the pictures the send graph reads. The test pattern computes each picture from its
 * index alone. The camera source loads libavdevice on first use, opens a V4L2 device through
 * libavformat, decodes packets of its video stream, and scales each picture into I420 at the size
 * asked for. OpenVideoSource picks between them by name: the test name, the first capture device
 * for an empty name, or a device path.
 */
#include "media/video/VideoSource.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "media/video/VideoCoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/version_major.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

void CTestPatternSource::Draw(int index, int width, int height, SVideoFrame& frame) {
    frame.Allocate(width, height);
    std::uint8_t* y = frame.Y();
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            // wave lies in [-1, 1], so luma spans 50 to 170.
            const double wave = std::sin((col + 3.0 * index) / 23.0) * std::cos((row - 2.0 * index) / 31.0);
            y[row * width + col] = static_cast<std::uint8_t>(110 + 60 * wave);
        }
    }
    // The square travels 5 pixels across and 3 down per picture, bouncing off the edges.
    const int side = std::max(8, width / 8);
    // Triangle wave over 0..span: with span 308 (352 - 44), travel 350 gives 616 - 350 = 266. max
    // keeps the modulo off zero when the square fills the width.
    const auto bounce = [](int travel, int span) {
        const int period = 2 * std::max(span, 1);
        const int at = travel % period;
        return at < span ? at : period - at;
    };
    const int left = bounce(5 * index, width - side), top = bounce(3 * index, height - side);
    for (int row = top; row < top + side; ++row) {
        // 235 is the top of studio-range luma.
        for (int col = left; col < left + side; ++col) y[row * width + col] = 235;
    }
    std::uint8_t* u = frame.U();
    std::uint8_t* v = frame.V();
    // Odd sizes round the chroma planes down, as SVideoFrame::U and V do.
    const int cw = width / 2, ch = height / 2;
    for (int row = 0; row < ch; ++row) {
        for (int col = 0; col < cw; ++col) {
            // U ramps 64..191 across the picture; V ramps down it and scrolls one row per picture.
            u[row * cw + col] = static_cast<std::uint8_t>(64 + (128 * col) / cw);
            v[row * cw + col] = static_cast<std::uint8_t>(64 + (128 * ((row + index) % ch)) / ch);
        }
    }
}

// Never fails; index_ advances once per picture.
bool CTestPatternSource::Read(SVideoFrame& frame) {
    Draw(index_++, width_, height_, frame);
    return true;
}

// Each freeing call accepts a null pointer, so a source whose Open stopped partway is torn down
// the same way.
CV4l2Source::~CV4l2Source() {
    sws_freeContext(scaler_);
    av_packet_free(&packet_);
    av_frame_free(&picture_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&input_);
}

namespace {

// libavdevice (the V4L2 input) draws in scores of libraries of its own (filters, display and
// sound toolkits, speech synthesis) that no other part of the program needs. It is loaded, and
// its inputs registered with our libavformat, only when a camera is opened, so a program that
// never opens one does not carry them. Never unloaded: libavformat keeps its input list.
bool RegisterCaptureInputs() {
    // The static runs once, and its result, failure included, is kept, so a missing library is not
    // retried on each Open.
    static const bool registered = [] {
        void* library =
            ::dlopen("libavdevice.so." AV_STRINGIFY(LIBAVDEVICE_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        auto* registerAll = reinterpret_cast<void (*)()>(::dlsym(library, "avdevice_register_all"));
        if (!registerAll) return false;
        registerAll();
        return true;
    }();
    return registered;
}

}  // namespace

int CV4l2Source::Open(const std::string& device, int width, int height, int frameRate, std::string& error) {
    if (!RegisterCaptureInputs()) {
        error = VideoFailureText(AVERROR_DEMUXER_NOT_FOUND, "AddCaptureDevice()");
        return AVERROR_DEMUXER_NOT_FOUND;
    }
    width_ = width;
    height_ = height;
    // Found only after RegisterCaptureInputs has run.
    const AVInputFormat* v4l2 = av_find_input_format("video4linux2");
    AVDictionary* options = nullptr;
    // The device may not honour size or rate; Read scales whatever arrives.
    av_dict_set(&options, "video_size", (std::to_string(width) + "x" + std::to_string(height)).c_str(), 0);
    av_dict_set(&options, "framerate", std::to_string(std::max(frameRate, 1)).c_str(), 0);
    int result = v4l2 ? avformat_open_input(&input_, device.c_str(), v4l2, &options) : AVERROR_DEMUXER_NOT_FOUND;
    // Freed on both paths, as the open call leaves unused entries in the dictionary.
    av_dict_free(&options);
    if (result < 0) {
        error = VideoFailureText(result, "AddCaptureDevice()");
        return result;
    }
    if ((result = avformat_find_stream_info(input_, nullptr)) < 0 ||
        (result = av_find_best_stream(input_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)) < 0) {
        error = VideoFailureText(result, "FindStream()");
        return result;
    }
    // av_find_best_stream returned the stream index.
    stream_ = result;
    const AVCodecParameters* parameters = input_->streams[stream_]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    decoder_ = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!decoder_ || avcodec_parameters_to_context(decoder_, parameters) < 0 ||
        (result = avcodec_open2(decoder_, codec, nullptr)) < 0) {
        // If allocation or the parameter copy failed, result still holds the stream index (not
        // negative), so the decoder-not-found code is reported.
        error = VideoFailureText(result < 0 ? result : AVERROR_DECODER_NOT_FOUND, "AddCaptureDecoder()");
        return result < 0 ? result : AVERROR_DECODER_NOT_FOUND;
    }
    picture_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    return 0;
}

bool CV4l2Source::Read(SVideoFrame& frame) {
    if (!input_) return false;
    while (av_read_frame(input_, packet_) >= 0) {
        // Packets of other streams and packets the decoder rejects are skipped; each packet is
        // unreferenced before the next read.
        const bool ours = packet_->stream_index == stream_ && avcodec_send_packet(decoder_, packet_) >= 0;
        av_packet_unref(packet_);
        // A decoder may need several packets before it gives a picture.
        if (!ours || avcodec_receive_frame(decoder_, picture_) < 0) continue;
        // Reused while the camera's size and pixel format stay the same, rebuilt when they change.
        scaler_ = sws_getCachedContext(scaler_, picture_->width, picture_->height,
                                       static_cast<AVPixelFormat>(picture_->format), width_, height_,
                                       AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler_) return false;
        frame.Allocate(width_, height_);
        std::uint8_t* planes[3] = {frame.Y(), frame.U(), frame.V()};
        // Strides equal the plane widths because SVideoFrame rows have no padding.
        const int strides[3] = {width_, width_ / 2, width_ / 2};
        sws_scale(scaler_, picture_->data, picture_->linesize, 0, picture_->height, planes, strides);
        av_frame_unref(picture_);
        return true;
    }
    // End of input or a read error, which ends the send thread.
    return false;
}

std::vector<std::string> VideoCaptureDevices() {
    std::vector<std::string> devices;
    std::error_code ignored;
    // With the error_code overload an unreadable /dev gives an empty list rather than an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) == 0) devices.push_back(entry.path().string());
    }
    // Lexicographic, so /dev/video10 comes before /dev/video2.
    std::sort(devices.begin(), devices.end());
    return devices;
}

std::unique_ptr<IVideoSource> OpenVideoSource(const std::string& name, int width, int height, int frameRate,
                                              std::string& error) {
    if (name == kTestPatternSourceName) return std::make_unique<CTestPatternSource>(width, height);
    std::string device = name;
    // An empty name takes the first device in that sorted order.
    if (device.empty()) {
        const auto devices = VideoCaptureDevices();
        if (devices.empty()) {
            error = kNoVideoDeviceText;
            return nullptr;
        }
        device = devices.front();
    }
    auto source = std::make_unique<CV4l2Source>();
    // A failed source is destroyed here, freeing whatever Open had set up; error is already set.
    if (source->Open(device, width, height, frameRate, error) != 0) return nullptr;
    return source;
}
