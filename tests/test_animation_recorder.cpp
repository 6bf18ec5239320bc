// The animated recording read back by a small APNG reader: frame count,
// frame delays, and the pictures the frames compose to, for the LCD surface
// and the panel; a recording cut short; the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "reports/AnimationRecorder.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<u_int8>;

u_int32 be32(const u_int8* p)
{
    return static_cast<u_int32>(p[0]) << 24 | static_cast<u_int32>(p[1]) << 16 |
           static_cast<u_int32>(p[2]) << 8 | p[3];
}
u_int16 be16(const u_int8* p)
{
    return static_cast<u_int16>(p[0] << 8 | p[1]);
}

struct Frame {
    int width, height, x, y;
    int delayNumerator, delayDenominator;
    Canvas picture; // the whole picture after this frame
};

struct Animation {
    int width = 0, height = 0;
    u_int32 declaredFrames = 0;
    u_int32 plays = 0;
    bool complete = false; // IEND seen
    std::vector<Frame> frames;
};

int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Inflates and unfilters an 8-bit RGB area and draws it at (x, y).
void drawArea(Canvas& canvas, const Bytes& compressed, int width, int height, int x0, int y0)
{
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    Bytes raw((stride + 1) * static_cast<std::size_t>(height));
    uLongf size = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &size, compressed.data(), compressed.size()), Z_OK);
    ASSERT_EQ(size, raw.size());
    Bytes previous(stride, 0), row(stride);
    for (int y = 0; y < height; ++y) {
        const u_int8* in = raw.data() + static_cast<std::size_t>(y) * (stride + 1);
        const int filter = in[0];
        ASSERT_LE(filter, 4);
        for (std::size_t i = 0; i < stride; ++i) {
            const int a = i >= 3 ? row[i - 3] : 0, b = previous[i],
                      c = i >= 3 ? previous[i - 3] : 0;
            const int predictor[5] = {0, a, b, (a + b) / 2, paeth(a, b, c)};
            row[i] = static_cast<u_int8>(in[1 + i] + predictor[filter]);
        }
        for (int x = 0; x < width; ++x)
            canvas.setPixel(x0 + x, y0 + y, rgb(row[3 * x], row[3 * x + 1], row[3 * x + 2]));
        previous = row;
    }
}

// Reads the chunks, checking every CRC and the sequence numbers.
Animation readApng(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    const Bytes data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    Animation animation;
    const u_int8 signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_GE(data.size(), 8u);
    EXPECT_TRUE(std::equal(signature, signature + 8, data.begin()));
    Canvas canvas;
    Frame pending{};
    Bytes image;
    bool framePending = false;
    u_int32 expectedSequence = 0;
    auto closeFrame = [&] {
        if (!framePending) return;
        drawArea(canvas, image, pending.width, pending.height, pending.x, pending.y);
        pending.picture = canvas;
        animation.frames.push_back(pending);
        image.clear();
        framePending = false;
    };
    std::size_t at = 8;
    while (at + 12 <= data.size()) {
        const u_int32 length = be32(&data[at]);
        if (at + 12 + length > data.size()) break; // cut short
        const std::string type(reinterpret_cast<const char*>(&data[at + 4]), 4);
        const u_int8* body = &data[at + 8];
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), &data[at + 4], length + 4);
        EXPECT_EQ(be32(body + length), crc) << type;
        if (type == "IHDR") {
            animation.width = static_cast<int>(be32(body));
            animation.height = static_cast<int>(be32(body + 4));
            EXPECT_EQ(body[8], 8);
            EXPECT_EQ(body[9], 2);
            canvas = Canvas(animation.width, animation.height);
        } else if (type == "acTL") {
            animation.declaredFrames = be32(body);
            animation.plays = be32(body + 4);
        } else if (type == "fcTL") {
            closeFrame();
            EXPECT_EQ(be32(body), expectedSequence++);
            pending = Frame{static_cast<int>(be32(body + 4)),
                            static_cast<int>(be32(body + 8)),
                            static_cast<int>(be32(body + 12)),
                            static_cast<int>(be32(body + 16)),
                            be16(body + 20),
                            be16(body + 22),
                            {}};
            EXPECT_EQ(body[24], 0);
            EXPECT_EQ(body[25], 0);
            EXPECT_LE(pending.x + pending.width, animation.width);
            EXPECT_LE(pending.y + pending.height, animation.height);
            framePending = true;
        } else if (type == "IDAT") {
            image.insert(image.end(), body, body + length);
        } else if (type == "fdAT") {
            EXPECT_EQ(be32(body), expectedSequence++);
            image.insert(image.end(), body + 4, body + length);
        } else if (type == "IEND") {
            animation.complete = true;
        }
        at += 12 + length;
    }
    closeFrame();
    return animation;
}

class AnimationRecorderTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zop-apng-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory_ = pattern;
        file_ = directory_ / "recording.png";
        fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override
    {
        ::close(fd_);
        fs::remove_all(directory_);
    }

    fs::path directory_;
    fs::path file_;
    int fd_ = -1;
};

// A picture with a little of everything: a gradient, so every filter has
// work, and a marker that moves with `step`.
Canvas picture(int width, int height, int step)
{
    Canvas canvas(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            canvas.setPixel(x, y, rgb(x * 3, y * 2, (x ^ y) & 0xFF));
    canvas.fillRect({10 + 7 * step, 20 + 3 * step, 30 + 7 * step, 28 + 3 * step}, rgb(255, 0, 0));
    return canvas;
}

TEST_F(AnimationRecorderTest, LcdSessionKeepsOnlyChangesWithTheirTiming)
{
    const Canvas a = picture(256, 160, 0), b = picture(256, 160, 1), c = picture(256, 160, 2),
                 d = picture(256, 160, 3);
    AnimationRecorder recorder(fd_);
    EXPECT_TRUE(recorder.frame(a, 1'000'000));
    EXPECT_FALSE(recorder.frame(a, 1'100'000)); // unchanged: skipped
    EXPECT_TRUE(recorder.frame(b, 1'250'000));
    EXPECT_TRUE(recorder.frame(c, 1'250'000)); // same moment: b was never visible
    EXPECT_FALSE(recorder.frame(c, 1'600'000));
    EXPECT_TRUE(recorder.frame(d, 2'000'000));
    EXPECT_TRUE(recorder.frame(a, 2'000'400));
    recorder.finish(4'500'000);
    EXPECT_TRUE(recorder.ok()) << recorder.error();
    EXPECT_EQ(recorder.framesWritten(), 4u);

    const Animation animation = readApng(file_);
    EXPECT_TRUE(animation.complete);
    EXPECT_EQ(animation.width, 256);
    EXPECT_EQ(animation.height, 160);
    EXPECT_EQ(animation.declaredFrames, 4u);
    EXPECT_EQ(animation.plays, 0u);
    ASSERT_EQ(animation.frames.size(), 4u);
    struct Expected {
        const Canvas* picture;
        int delayNumerator, delayDenominator;
    };
    const Expected expected[] = {{&a, 250, 1000}, {&c, 750, 1000}, {&d, 0, 1000}, {&a, 2500, 1000}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Frame& frame = animation.frames[i];
        EXPECT_EQ(frame.delayNumerator, expected[i].delayNumerator);
        EXPECT_EQ(frame.delayDenominator, expected[i].delayDenominator);
        EXPECT_TRUE(frame.picture == *expected[i].picture);
    }
    // The first frame is the whole picture; later ones only what changed.
    EXPECT_EQ(animation.frames[0].width, 256);
    EXPECT_EQ(animation.frames[1].width, 34);
    EXPECT_EQ(animation.frames[1].height, 14);
    EXPECT_EQ(animation.frames[1].x, 10);
}

TEST_F(AnimationRecorderTest, PanelSizeAndLongPausesInCoarserUnits)
{
    const Canvas a = picture(322, 615, 0), b = picture(322, 615, 5);
    {
        AnimationRecorder recorder(fd_, 1);
        recorder.frame(a, 0);
        recorder.frame(b, 100'000'000); // 100 s: too long for milliseconds in 16 bits
        // The destructor finishes at the last time stamp: the last frame has
        // no time of its own.
    }
    const Animation animation = readApng(file_);
    EXPECT_TRUE(animation.complete);
    EXPECT_EQ(animation.width, 322);
    EXPECT_EQ(animation.height, 615);
    EXPECT_EQ(animation.plays, 1u);
    ASSERT_EQ(animation.frames.size(), 2u);
    EXPECT_EQ(animation.frames[0].delayNumerator, 10000);
    EXPECT_EQ(animation.frames[0].delayDenominator, 100);
    EXPECT_EQ(animation.frames[1].delayNumerator, 0);
    EXPECT_TRUE(animation.frames[1].picture == b);
}

// Without finish (a crash), the file holds the frames whose end was known,
// and its frame count says so.
TEST_F(AnimationRecorderTest, RecordingCutShortKeepsTheWrittenFrames)
{
    auto* recorder = new AnimationRecorder(fd_);
    for (int step = 0; step < 5; ++step)
        recorder->frame(picture(256, 160, step), static_cast<std::uint64_t>(step) * 40'000);
    const Animation cut = readApng(file_);
    EXPECT_FALSE(cut.complete);
    EXPECT_EQ(cut.declaredFrames, 4u);
    ASSERT_EQ(cut.frames.size(), 4u);
    EXPECT_TRUE(cut.frames[3].picture == picture(256, 160, 3));
    EXPECT_EQ(cut.frames[3].delayNumerator, 40);
    delete recorder;
}

TEST_F(AnimationRecorderTest, RefusesOtherSizesAndPicturesAfterFinish)
{
    AnimationRecorder recorder(fd_);
    recorder.frame(picture(256, 160, 0), 0);
    EXPECT_THROW(recorder.frame(picture(322, 615, 0), 10), std::invalid_argument);
    recorder.finish(20);
    EXPECT_THROW(recorder.frame(picture(256, 160, 1), 30), std::logic_error);
    EXPECT_EQ(readApng(file_).frames.size(), 1u);
}

TEST(AnimationRecorderErrors, UnseekableOrAppendingFileIsReportedNotFatal)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    {
        AnimationRecorder recorder(pipeEnds[1]);
        EXPECT_FALSE(recorder.frame(picture(256, 160, 0), 0));
        EXPECT_FALSE(recorder.ok());
        EXPECT_NE(recorder.error().find("not seekable"), std::string::npos);
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    char name[] = "/tmp/zop-apng-append-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    const int appending = ::open(name, O_WRONLY | O_APPEND | O_CLOEXEC);
    {
        AnimationRecorder recorder(appending);
        recorder.frame(picture(256, 160, 0), 0);
        EXPECT_FALSE(recorder.ok());
    }
    ::close(appending);
    ::close(fd);
    ::unlink(name);
}

} // namespace
