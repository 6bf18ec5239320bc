// Records a picture that changes over time (the LCD surface, the whole panel)
// as an animated PNG with the session's real timing: a frame is added only
// when the picture changed, and each frame is shown until the next change.
//
// Animated PNG rather than GIF: it is lossless at 24 bits per pixel (the
// panel's artwork has more colours than a GIF palette holds), browsers and
// image viewers play it, and it needs nothing beyond zlib, which the PNG
// library brings anyway. Frames after the first carry only the rectangle that
// changed, so a long session of small LCD updates stays small.
//
// The caller opens the file (a regular file: the frame count at the start of
// the file is rewritten in place as frames are added) and hands over the
// descriptor, which is not closed here. Every finished frame is written at
// once, so a file cut short by a crash still shows the frames before it.
//
// Not thread-safe: feed it from the thread that draws the pictures.
//
// Typical use:
//     AnimationRecorder recorder(fd);
//     recorder.frame(lcdCanvas, clockUs()); // after every redraw
//     ...
//     recorder.finish(clockUs());           // closes the last frame
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SystemTypes.h"
#include "graphics/Canvas.h"

class AnimationRecorder {
public:
    // `plays`: how often a viewer plays the animation, 0 for endlessly.
    explicit AnimationRecorder(int fd, int plays = 0);
    // Finishes at the last time stamp seen when finish() was not called.
    ~AnimationRecorder();

    AnimationRecorder(const AnimationRecorder&) = delete;
    AnimationRecorder& operator=(const AnimationRecorder&) = delete;

    // The picture as it is at `timeUs` (microseconds, any clock that does not
    // run backwards). A picture equal to the last one is skipped (false).
    // The first picture fixes the animation's size; a picture of another
    // size, or one after finish(), is refused with std::invalid_argument /
    // std::logic_error. Pictures arriving at the same time stamp replace each
    // other: only the last one is shown.
    bool frame(const Canvas& picture, std::uint64_t timeUs);

    // The last frame is shown until `timeUs`; the file is complete after
    // this. A recording without any frame writes nothing.
    void finish(std::uint64_t timeUs);

    // Frames in the file so far (the frame waiting for the next change not
    // counted until it is written).
    std::size_t framesWritten() const { return framesWritten_; }

    // False once writing failed (the caller's session carries on; the
    // recorder then only drops pictures). The file then ends at the last
    // frame written whole.
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    class Encoder;

    void start(const Canvas& first);
    void writePending(std::uint64_t endUs);
    void writeChunk(const char type[4], const std::vector<u_int8>& data);
    void writeBytes(const u_int8* bytes, std::size_t length);
    void rewriteFrameCount();
    void fail(const std::string& what);
    void endAtCut(long long start);

    int fd_;
    int plays_;
    bool ok_ = true;
    bool started_ = false;
    bool finished_ = false;
    bool hasPending_ = false;
    std::string error_;
    long long animationControlOffset_ = -1;
    Canvas shown_;   // the picture after all written frames
    Canvas pending_; // the picture waiting for its end time
    std::uint64_t pendingStartUs_ = 0;
    std::uint64_t lastTimeUs_ = 0;
    u_int32 sequence_ = 0;
    std::size_t framesWritten_ = 0;
    std::unique_ptr<Encoder> encoder_; // made with the first frame
};
