// FFmpeg loaded on first use. libavcodec and libavformat as Debian builds them draw in some
// ninety libraries (encoders of every kind, TLS, SSH, XML, network protocols); mapping and
// relocating them at start costs a desktop program that may never send a picture about 15 MB of
// resident memory. The video path is the only user, so the program links none of them: it calls
// the few FFmpeg functions it uses through these definitions of the same names, each of which
// finds the real function in its library, opened at the first call (libavdevice is opened the
// same way, VideoSource.cpp). The libraries are those of the major versions the program was built
// against, as the linker would have named them.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

enum Library { kAvUtil, kAvCodec, kAvFormat, kSwScale, kLibraries };

void* Open(Library library) {
    static const char* const kNames[kLibraries] = {
        "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
        "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
        "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
        "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
    };
    // Opened once each, never closed (FFmpeg keeps global tables); RTLD_LOCAL keeps their
    // symbols from answering anyone else's lookups.
    static void* const handles[kLibraries] = {
        ::dlopen(kNames[kAvUtil], RTLD_NOW | RTLD_LOCAL),
        ::dlopen(kNames[kAvCodec], RTLD_NOW | RTLD_LOCAL),
        ::dlopen(kNames[kAvFormat], RTLD_NOW | RTLD_LOCAL),
        ::dlopen(kNames[kSwScale], RTLD_NOW | RTLD_LOCAL),
    };
    if (!handles[library]) {
        // The package depends on these libraries; without them the program was installed wrongly.
        std::fprintf(stderr, "pexilo: cannot load %s for the video: %s\n", kNames[library], ::dlerror());
        std::abort();
    }
    return handles[library];
}

template <typename Function>
Function Find(Library library, const char* name) {
    void* symbol = ::dlsym(Open(library), name);
    if (!symbol) {
        std::fprintf(stderr, "pexilo: the video library has no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

}  // namespace

// Defines `name` with the parameters `params`, calling the library's own with `args`.
#define PEXILO_FFMPEG(library, result, name, params, args)                                   \
    extern "C" result name params {                                                          \
        static const auto real = Find<decltype(&::name)>(library, #name);                    \
        return real args;                                                                    \
    }

PEXILO_FFMPEG(kAvUtil, void, av_dict_free, (AVDictionary** m), (m))
PEXILO_FFMPEG(kAvUtil, int, av_dict_set, (AVDictionary** pm, const char* key, const char* value, int flags),
              (pm, key, value, flags))
PEXILO_FFMPEG(kAvUtil, AVFrame*, av_frame_alloc, (void), ())
PEXILO_FFMPEG(kAvUtil, void, av_frame_free, (AVFrame** frame), (frame))
PEXILO_FFMPEG(kAvUtil, int, av_frame_get_buffer, (AVFrame* frame, int align), (frame, align))
PEXILO_FFMPEG(kAvUtil, int, av_frame_make_writable, (AVFrame* frame), (frame))
PEXILO_FFMPEG(kAvUtil, void, av_frame_unref, (AVFrame* frame), (frame))
PEXILO_FFMPEG(kAvUtil, void, av_log_set_level, (int level), (level))
PEXILO_FFMPEG(kAvUtil, int, av_opt_set_int, (void* obj, const char* name, int64_t val, int search_flags),
              (obj, name, val, search_flags))

PEXILO_FFMPEG(kAvCodec, AVPacket*, av_packet_alloc, (void), ())
PEXILO_FFMPEG(kAvCodec, void, av_packet_free, (AVPacket** pkt), (pkt))
PEXILO_FFMPEG(kAvCodec, void, av_packet_unref, (AVPacket* pkt), (pkt))
PEXILO_FFMPEG(kAvCodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
PEXILO_FFMPEG(kAvCodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
PEXILO_FFMPEG(kAvCodec, const AVCodec*, avcodec_find_encoder, (enum AVCodecID id), (id))
PEXILO_FFMPEG(kAvCodec, void, avcodec_free_context, (AVCodecContext** avctx), (avctx))
PEXILO_FFMPEG(kAvCodec, int, avcodec_open2, (AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options),
              (avctx, codec, options))
PEXILO_FFMPEG(kAvCodec, int, avcodec_parameters_to_context, (AVCodecContext* codec, const AVCodecParameters* par),
              (codec, par))
PEXILO_FFMPEG(kAvCodec, int, avcodec_receive_frame, (AVCodecContext* avctx, AVFrame* frame), (avctx, frame))
PEXILO_FFMPEG(kAvCodec, int, avcodec_receive_packet, (AVCodecContext* avctx, AVPacket* avpkt), (avctx, avpkt))
PEXILO_FFMPEG(kAvCodec, int, avcodec_send_frame, (AVCodecContext* avctx, const AVFrame* frame), (avctx, frame))
PEXILO_FFMPEG(kAvCodec, int, avcodec_send_packet, (AVCodecContext* avctx, const AVPacket* avpkt), (avctx, avpkt))

PEXILO_FFMPEG(kAvFormat, int, av_find_best_stream,
              (AVFormatContext* ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
               const AVCodec** decoder_ret, int flags),
              (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags))
PEXILO_FFMPEG(kAvFormat, const AVInputFormat*, av_find_input_format, (const char* short_name), (short_name))
PEXILO_FFMPEG(kAvFormat, int, av_read_frame, (AVFormatContext* s, AVPacket* pkt), (s, pkt))
PEXILO_FFMPEG(kAvFormat, void, avformat_close_input, (AVFormatContext** s), (s))
PEXILO_FFMPEG(kAvFormat, int, avformat_find_stream_info, (AVFormatContext* ic, AVDictionary** options), (ic, options))
PEXILO_FFMPEG(kAvFormat, int, avformat_open_input,
              (AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
              (ps, url, fmt, options))

PEXILO_FFMPEG(kSwScale, void, sws_freeContext, (struct SwsContext* swsContext), (swsContext))
PEXILO_FFMPEG(kSwScale, struct SwsContext*, sws_getCachedContext,
              (struct SwsContext* context, int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
               enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
               const double* param),
              (context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
PEXILO_FFMPEG(kSwScale, int, sws_scale,
              (struct SwsContext* c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,
               int srcSliceH, uint8_t* const dst[], const int dstStride[]),
              (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride))
