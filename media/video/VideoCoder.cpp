/*
 * Wraps libavcodec's H.263 and MPEG-4 part 2 coders: each coder owns a codec context, one reusable
 * frame and one reusable packet, allocated in Open and freed in the destructor. Encode and Decode
 * refuse to work until Open has set the context. Encode copies the caller's I420 planes into the
 * owned frame, sends it, and drains every packet the encoder gives into one buffer. Decode copies
 * the coded bytes into a padded buffer, sends them, and copies out every acceptable picture the
 * decoder gives. A failing Open returns the library's code and fills in the failure text.
 */
#include "media/video/VideoCoder.h"

#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

// The code is printed as unsigned hex, so a negative library code such as AVERROR(ENOMEM), -12,
// shows as 0xfffffff4.
std::string VideoFailureText(int code, const std::string& call) {
    char text[512];
    std::snprintf(text, sizeof text, "FAILED(hr=0x%x) in %s\n", static_cast<unsigned>(code), call.c_str());
    return text;
}

namespace {

// The library writes its messages to standard error; received video is untrusted and its
// errors are expected, so only fatal ones are let through.
void QuietLibrary() {
    // The log level is process-wide; call_once sets it a single time even when coders open on
    // several threads at once.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

// Any format other than kH263 selects MPEG-4.
AVCodecID CodecId(VideoFormat format) { return format == VideoFormat::kH263 ? AV_CODEC_ID_H263 : AV_CODEC_ID_MPEG4; }

// Copies row by row because the two strides can differ (the library pads its lines for alignment);
// only `width` bytes of each row are copied.
void CopyPlane(std::uint8_t* to, int toStride, const std::uint8_t* from, int fromStride, int width, int height) {
    for (int row = 0; row < height; ++row) {
        std::memcpy(to + static_cast<std::ptrdiff_t>(row) * toStride, from + static_cast<std::ptrdiff_t>(row) * fromStride,
                    static_cast<std::size_t>(width));
    }
}

}  // namespace

CVideoEncoder::CVideoEncoder() = default;

CVideoEncoder::~CVideoEncoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

int CVideoEncoder::Open(VideoFormat format, int width, int height, int frameRate, int bitRate, std::string& error) {
    QuietLibrary();
    const AVCodec* codec = avcodec_find_encoder(CodecId(format));
    if (!codec) {
        error = VideoFailureText(static_cast<unsigned>(AVERROR_ENCODER_NOT_FOUND), "AddEncoder()");
        return AVERROR_ENCODER_NOT_FOUND;
    }
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!context_ || !frame_ || !packet_) {
        error = VideoFailureText(static_cast<unsigned>(AVERROR(ENOMEM)), "AddEncoder()");
        return AVERROR(ENOMEM);
    }
    context_->width = width;
    context_->height = height;
    context_->pix_fmt = AV_PIX_FMT_YUV420P;
    // A frame rate of 0 or below becomes 1, so the time base never has a zero denominator; pts_
    // advances by 1 per picture, one tick of this base.
    context_->time_base = AVRational{1, std::max(frameRate, 1)};
    context_->framerate = AVRational{std::max(frameRate, 1), 1};
    context_->bit_rate = bitRate;
    // A key picture every four seconds lets a receiver that lost its reference recover.
    context_->gop_size = std::max(frameRate, 1) * 4;
    // Without B-pictures each picture sent comes out at once, with no reordering delay.
    context_->max_b_frames = 0;
    context_->thread_count = 1;
    // Slices of about one packet each: GOB headers (H.263) or resync markers (MPEG-4) close
    // to every packet boundary, so one lost packet damages little of the picture.
    av_opt_set_int(context_->priv_data, "ps", static_cast<std::int64_t>(kMaxVideoPayload) - 16, 0);
    if (const int result = avcodec_open2(context_, codec, nullptr); result < 0) {
        error = VideoFailureText(static_cast<unsigned>(result), "AddEncoder()");
        return result;
    }
    // The picture buffer is allocated after opening, with the same format and size as the context;
    // alignment 0 lets the library choose it.
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = width;
    frame_->height = height;
    if (const int result = av_frame_get_buffer(frame_, 0); result < 0) {
        error = VideoFailureText(static_cast<unsigned>(result), "AddEncoder()");
        return result;
    }
    return 0;
}

bool CVideoEncoder::Encode(const SVideoFrame& frame, std::vector<std::uint8_t>& coded) {
    // Cleared first, so a false return always leaves `coded` empty.
    coded.clear();
    // The copies below read width by height bytes from the caller, so a picture of any other size
    // is refused rather than scaled.
    if (!context_ || frame.width != context_->width || frame.height != context_->height) return false;
    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame a buffer of its own before it is overwritten.
    if (av_frame_make_writable(frame_) < 0) return false;
    CopyPlane(frame_->data[0], frame_->linesize[0], frame.Y(), frame.width, frame.width, frame.height);
    CopyPlane(frame_->data[1], frame_->linesize[1], frame.U(), frame.width / 2, frame.width / 2, frame.height / 2);
    CopyPlane(frame_->data[2], frame_->linesize[2], frame.V(), frame.width / 2, frame.width / 2, frame.height / 2);
    frame_->pts = pts_++;
    frame_->pict_type = forceKey_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    forceKey_ = false;
    if (avcodec_send_frame(context_, frame_) < 0) return false;
    // Drains until the encoder asks for more input (EAGAIN); any packets that come out are
    // appended one after another into `coded`.
    while (true) {
        const int result = avcodec_receive_packet(context_, packet_);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
        if (result < 0) return false;
        coded.insert(coded.end(), packet_->data, packet_->data + packet_->size);
        av_packet_unref(packet_);
    }
    return true;
}

CVideoDecoder::CVideoDecoder() = default;

CVideoDecoder::~CVideoDecoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

int CVideoDecoder::Open(VideoFormat format, std::string& error) {
    QuietLibrary();
    const AVCodec* codec = avcodec_find_decoder(CodecId(format));
    if (!codec) {
        error = VideoFailureText(static_cast<unsigned>(AVERROR_DECODER_NOT_FOUND), "AddDecoder(pSrcOut)");
        return AVERROR_DECODER_NOT_FOUND;
    }
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!context_ || !frame_ || !packet_) {
        error = VideoFailureText(static_cast<unsigned>(AVERROR(ENOMEM)), "AddDecoder(pSrcOut)");
        return AVERROR(ENOMEM);
    }
    context_->thread_count = 1;
    // The decoder refuses pictures beyond CIF before allocating them.
    // (with room for the alignment the decoder adds to its buffers).
    context_->max_pixels = static_cast<std::int64_t>(kMaxVideoWidth + 64) * (kMaxVideoHeight + 64);
    if (const int result = avcodec_open2(context_, codec, nullptr); result < 0) {
        error = VideoFailureText(static_cast<unsigned>(result), "AddDecoder(pSrcOut)");
        return result;
    }
    return 0;
}

bool CVideoDecoder::Decode(const std::uint8_t* coded, std::size_t size, SVideoFrame& frame) {
    // Empty input and input above kMaxCodedPicture are refused before anything is copied.
    if (!context_ || size == 0 || size > kMaxCodedPicture) return false;
    // The bit reader may look a little past the end: give it zeroed padding.
    padded_.assign(coded, coded + size);
    padded_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = padded_.data();
    packet_->size = static_cast<int>(size);
    const int sent = avcodec_send_packet(context_, packet_);
    // The packet does not own padded_, whose storage may move on the next call, so it is detached
    // straight after sending.
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0) return false;
    bool got = false;
    while (avcodec_receive_frame(context_, frame_) == 0) {
        const int w = frame_->width, h = frame_->height;
        // Set before the checks below, so the key picture itself is already shown.
        if (frame_->pict_type == AV_PICTURE_TYPE_I) haveKey_ = true;
        // The copies assume I420 with halved chroma, so odd sizes and other formats are refused;
        // 176x144 passes, 177x144 does not. If several pictures come out, the last accepted one
        // ends up in `frame`.
        if (haveKey_ && w > 0 && h > 0 && w <= kMaxVideoWidth && h <= kMaxVideoHeight && w % 2 == 0 && h % 2 == 0 &&
            frame_->format == AV_PIX_FMT_YUV420P) {
            frame.Allocate(w, h);
            CopyPlane(frame.Y(), w, frame_->data[0], frame_->linesize[0], w, h);
            CopyPlane(frame.U(), w / 2, frame_->data[1], frame_->linesize[1], w / 2, h / 2);
            CopyPlane(frame.V(), w / 2, frame_->data[2], frame_->linesize[2], w / 2, h / 2);
            got = true;
        }
        // Every received picture is released, refused ones included, so the frame can be reused.
        av_frame_unref(frame_);
    }
    return got;
}
