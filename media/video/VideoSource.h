// Where sent video comes from: a capture device, or a synthetic moving test pattern for machines
// without a camera (tests, the headless agent's "--video-source test").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "media/video/VideoFormat.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// The text shown when there is no capture device at all.
inline constexpr const char* kNoVideoDeviceText = "No Video Device found";
// The name that selects the synthetic source.
inline constexpr const char* kTestPatternSourceName = "test";

class IVideoSource {
public:
    virtual ~IVideoSource() = default;
    // Reads the next picture, scaled to the size asked for at opening; waits for the device's
    // next picture where there is one. False when the source failed.
    virtual bool Read(SVideoFrame& frame) = 0;
};

// A moving pattern: a soft gradient drifting sideways, colour that changes with position, and a
// bright square bouncing around the picture. Picture n is always the same picture.
class CTestPatternSource : public IVideoSource {
public:
    CTestPatternSource(int width, int height) : width_(width), height_(height) {}
    bool Read(SVideoFrame& frame) override;
    static void Draw(int index, int width, int height, SVideoFrame& frame);

private:
    int width_;
    int height_;
    int index_ = 0;
};

// A V4L2 camera through libavdevice, scaled with libswscale.
class CV4l2Source : public IVideoSource {
public:
    ~CV4l2Source() override;
    int Open(const std::string& device, int width, int height, int frameRate, std::string& error);
    bool Read(SVideoFrame& frame) override;

private:
    AVFormatContext* input_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int stream_ = -1;
    int width_ = 0;
    int height_ = 0;
};

// The V4L2 capture devices present (/dev/video0, ...).
std::vector<std::string> VideoCaptureDevices();

// Opens the source named `name`: "test" is the test pattern; "" takes the first capture device;
// anything else names a device. None, with `error` set, when it cannot be opened
// (kNoVideoDeviceText when there is no device at all).
std::unique_ptr<IVideoSource> OpenVideoSource(const std::string& name, int width, int height, int frameRate,
                                              std::string& error);
