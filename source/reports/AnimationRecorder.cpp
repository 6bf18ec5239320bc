#include "reports/AnimationRecorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr u_int8 Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t ChunkOverhead = 12; // length, type, CRC

void putBe32(std::vector<u_int8>& out, u_int32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<u_int8>(value >> shift));
}

void putBe16(std::vector<u_int8>& out, u_int16 value)
{
    out.push_back(static_cast<u_int8>(value >> 8));
    out.push_back(static_cast<u_int8>(value));
}

std::vector<u_int8> chunkBytes(const char type[4], const std::vector<u_int8>& data)
{
    std::vector<u_int8> chunk;
    chunk.reserve(data.size() + ChunkOverhead);
    putBe32(chunk, static_cast<u_int32>(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uLong crc =
        crc32(crc32(0L, Z_NULL, 0), chunk.data() + 4, static_cast<uInt>(data.size() + 4));
    putBe32(chunk, static_cast<u_int32>(crc));
    return chunk;
}

std::vector<u_int8> animationControl(u_int32 frames, u_int32 plays)
{
    std::vector<u_int8> data;
    putBe32(data, frames);
    putBe32(data, plays);
    return data;
}

// The smallest rectangle holding every pixel that differs.
Rect changedArea(const Canvas& before, const Canvas& after)
{
    Rect area;
    bool any = false;
    for (int y = 0; y < after.height(); ++y) {
        const Rgb* a = before.row(y);
        const Rgb* b = after.row(y);
        if (std::equal(a, a + after.width(), b)) continue;
        int left = 0;
        while (a[left] == b[left])
            ++left;
        int right = after.width();
        while (a[right - 1] == b[right - 1])
            --right;
        if (!any) {
            area = {left, y, right, y + 1};
            any = true;
        } else {
            area.left = std::min(area.left, left);
            area.right = std::max(area.right, right);
            area.bottom = y + 1;
        }
    }
    // Nothing changed (a picture that replaced another at the same moment
    // and turned out equal to what is shown): one unchanged pixel.
    return any ? area : Rect{0, 0, 1, 1};
}

// How far a filtered byte is from zero, taken as a signed byte: the measure
// by which the filter of a row is chosen.
inline unsigned magnitude(u_int8 value)
{
    return value < 128 ? value : 256u - value;
}

// The PNG filters the encoder uses.
enum Filter : u_int8 { None = 0, Sub = 1, Up = 2 };

// The filter that leaves the row's bytes with the smallest sum of
// magnitudes; ties go to the simpler filter.
Filter cheapestFilter(const u_int8* now, const u_int8* above, std::size_t rowBytes)
{
    // Each sum in a loop of its own, simple enough to run fast.
    unsigned none = 0, sub = 0, up = 0;
    for (std::size_t i = 0; i < rowBytes; ++i)
        none += magnitude(now[i]);
    for (std::size_t i = 0; i < std::min<std::size_t>(3, rowBytes); ++i)
        sub += magnitude(now[i]);
    for (std::size_t i = 3; i < rowBytes; ++i)
        sub += magnitude(static_cast<u_int8>(now[i] - now[i - 3]));
    for (std::size_t i = 0; i < rowBytes; ++i)
        up += magnitude(static_cast<u_int8>(now[i] - above[i]));
    return none <= sub && none <= up ? None : sub <= up ? Sub : Up;
}

// Writes the row's bytes behind `filter` to `out`.
void filterRow(Filter filter, const u_int8* now, const u_int8* above, std::size_t rowBytes,
               u_int8* out)
{
    switch (filter) {
    case None:
        std::copy(now, now + rowBytes, out);
        break;
    case Sub:
        for (std::size_t i = 0; i < rowBytes; ++i)
            out[i] = static_cast<u_int8>(now[i] - (i >= 3 ? now[i - 3] : 0));
        break;
    case Up:
        for (std::size_t i = 0; i < rowBytes; ++i)
            out[i] = static_cast<u_int8>(now[i] - above[i]);
        break;
    }
}

} // namespace

// Filters and deflates the frames' areas. Its buffers and the deflate state
// stay from frame to frame: setting them up anew for every frame (zlib's
// tables alone are a quarter of a megabyte) cost as much as the compression.
class AnimationRecorder::Encoder {
public:
    Encoder()
    {
        // The fastest level: frames are encoded while the session runs, and
        // the panel's flat areas compress well even so.
        if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK) throw std::runtime_error("deflate failed");
    }
    ~Encoder() { deflateEnd(&stream); }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // The area's rows as RGB bytes, each behind the PNG filter (none, sub or
    // up) that leaves the smallest sum of magnitudes, deflated and appended
    // to `out`. A row equal to the one above (an LCD pixel is two rows high)
    // is all zeros behind "up", which no other filter beats: it is not
    // weighed.
    void compress(const Canvas& picture, const Rect& area, std::vector<u_int8>& out);

private:
    // Deflates the first `rawBytes` of `raw` and appends them to `out`.
    void deflateRaw(std::size_t rawBytes, std::vector<u_int8>& out);

    z_stream stream{};
    std::vector<u_int8> raw, previous, current;
};

void AnimationRecorder::Encoder::compress(const Canvas& picture, const Rect& area,
                                          std::vector<u_int8>& out)
{
    const std::size_t rowBytes = static_cast<std::size_t>(area.width()) * 3;
    const std::size_t rawBytes = (rowBytes + 1) * static_cast<std::size_t>(area.height());
    if (raw.size() < rawBytes) raw.resize(rawBytes);
    previous.assign(rowBytes, 0);
    current.resize(rowBytes);
    u_int8* row = raw.data();
    for (int y = area.top; y < area.bottom; ++y) {
        const Rgb* pixels = picture.row(y) + area.left;
        for (int x = 0; x < area.width(); ++x) {
            current[3 * x] = static_cast<u_int8>(redOf(pixels[x]));
            current[3 * x + 1] = static_cast<u_int8>(greenOf(pixels[x]));
            current[3 * x + 2] = static_cast<u_int8>(blueOf(pixels[x]));
        }
        const u_int8* now = current.data();
        const u_int8* above = previous.data();
        const Filter best = y == area.top || !std::equal(now, now + rowBytes, above)
                                ? cheapestFilter(now, above, rowBytes)
                                : Up;
        *row++ = best;
        filterRow(best, now, above, rowBytes, row);
        row += rowBytes;
        previous.swap(current);
    }
    deflateRaw(rawBytes, out);
}

void AnimationRecorder::Encoder::deflateRaw(std::size_t rawBytes, std::vector<u_int8>& out)
{
    if (deflateReset(&stream) != Z_OK) throw std::runtime_error("deflate failed");
    const std::size_t start = out.size();
    const uLong bound = deflateBound(&stream, static_cast<uLong>(rawBytes));
    out.resize(start + bound);
    stream.next_in = raw.data();
    stream.avail_in = static_cast<uInt>(rawBytes);
    stream.next_out = out.data() + start;
    stream.avail_out = static_cast<uInt>(bound);
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(start + stream.total_out);
}

namespace {

// A delay as numerator / denominator seconds, both 16 bits: milliseconds
// where they fit, coarser units for the long pauses.
void putDelay(std::vector<u_int8>& out, std::uint64_t microseconds)
{
    for (u_int32 denominator : {1000u, 100u, 10u, 1u}) {
        const std::uint64_t units =
            (microseconds * denominator + 500000) / 1000000; // rounded to the unit
        if (units <= 0xFFFF || denominator == 1) {
            putBe16(out, static_cast<u_int16>(std::min<std::uint64_t>(units, 0xFFFF)));
            putBe16(out, static_cast<u_int16>(denominator));
            return;
        }
    }
}

} // namespace

AnimationRecorder::AnimationRecorder(int fd, int plays) : fd_(fd), plays_(std::max(plays, 0)) {}

AnimationRecorder::~AnimationRecorder()
{
    if (!finished_) finish(lastTimeUs_);
}

bool AnimationRecorder::frame(const Canvas& picture, std::uint64_t timeUs)
{
    if (finished_) throw std::logic_error("animation already finished");
    if (started_ && (picture.width() != shown_.width() || picture.height() != shown_.height()))
        throw std::invalid_argument("animation frame of another size");
    if (picture.width() <= 0 || picture.height() <= 0)
        throw std::invalid_argument("empty animation frame");
    timeUs = std::max(timeUs, lastTimeUs_);
    lastTimeUs_ = timeUs;
    if (!ok_) return false;
    if (hasPending_ && picture == pending_) return false;
    if (!hasPending_ && started_ && picture == shown_) return false;
    if (!started_) {
        start(picture);
        if (!ok_) return false;
    }
    if (hasPending_ && timeUs > pendingStartUs_) writePending(timeUs);
    // At the same time stamp the waiting picture was never visible: replace it.
    pending_ = picture;
    pendingStartUs_ = timeUs;
    hasPending_ = true;
    return true;
}

void AnimationRecorder::finish(std::uint64_t timeUs)
{
    if (finished_) return;
    finished_ = true;
    if (!started_ || !ok_) return;
    timeUs = std::max(timeUs, lastTimeUs_);
    if (hasPending_) writePending(timeUs);
    writeChunk("IEND", {});
}

void AnimationRecorder::start(const Canvas& first)
{
    started_ = true;
    shown_ = Canvas(first.width(), first.height());
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0) {
        fail("animation file is not seekable");
        return;
    }
    // Appending descriptors would add the rewritten frame count at the end.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || (flags & O_APPEND)) {
        fail("animation file is opened for appending");
        return;
    }
    writeBytes(Signature, sizeof Signature);
    std::vector<u_int8> header;
    putBe32(header, static_cast<u_int32>(first.width()));
    putBe32(header, static_cast<u_int32>(first.height()));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, deflate, no interlace
    writeChunk("IHDR", header);
    animationControlOffset_ =
        static_cast<long long>(position) + sizeof Signature + ChunkOverhead + header.size();
    // No frame yet: a file cut short before the first frame shows the
    // default image only, which is fine.
    writeChunk("acTL", animationControl(1, static_cast<u_int32>(plays_)));
}

void AnimationRecorder::writePending(std::uint64_t endUs)
{
    hasPending_ = false;
    if (!ok_) return;
    const bool first = framesWritten_ == 0;
    const Rect area = first ? pending_.bounds() : changedArea(shown_, pending_);

    std::vector<u_int8> control;
    putBe32(control, sequence_++);
    putBe32(control, static_cast<u_int32>(area.width()));
    putBe32(control, static_cast<u_int32>(area.height()));
    putBe32(control, static_cast<u_int32>(area.left));
    putBe32(control, static_cast<u_int32>(area.top));
    putDelay(control, endUs - pendingStartUs_);
    control.push_back(0); // dispose: leave the frame in place
    control.push_back(0); // blend: replace the area's pixels
    // The frame's control and data in one write: a crash leaves either both
    // or a cut chunk that readers stop at.
    std::vector<u_int8> bytes = chunkBytes("fcTL", control);
    if (!encoder_) encoder_ = std::make_unique<Encoder>();
    std::vector<u_int8> body;
    if (!first) putBe32(body, sequence_++);
    encoder_->compress(pending_, area, body);
    const std::vector<u_int8> data = chunkBytes(first ? "IDAT" : "fdAT", body);
    bytes.insert(bytes.end(), data.begin(), data.end());
    writeBytes(bytes.data(), bytes.size());
    if (!ok_) return;
    // The waiting picture is not needed any more: swapped, not copied.
    std::swap(shown_, pending_);
    ++framesWritten_;
    rewriteFrameCount();
}

void AnimationRecorder::rewriteFrameCount()
{
    if (!ok_) return;
    const auto chunk = chunkBytes("acTL", animationControl(static_cast<u_int32>(framesWritten_),
                                                           static_cast<u_int32>(plays_)));
    std::size_t done = 0;
    while (done < chunk.size()) {
        const ssize_t written = ::pwrite(fd_, chunk.data() + done, chunk.size() - done,
                                         static_cast<off_t>(animationControlOffset_ + done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            fail(std::string("animation frame count not written: ") + std::strerror(errno));
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

void AnimationRecorder::writeChunk(const char type[4], const std::vector<u_int8>& data)
{
    const auto chunk = chunkBytes(type, data);
    writeBytes(chunk.data(), chunk.size());
}

void AnimationRecorder::writeBytes(const u_int8* bytes, std::size_t length)
{
    const off_t start = ::lseek(fd_, 0, SEEK_CUR);
    std::size_t done = 0;
    while (ok_ && done < length) {
        const ssize_t written = ::write(fd_, bytes + done, length - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            fail(std::string("animation write failed: ") +
                 (written < 0 ? std::strerror(errno) : "nothing written"));
            endAtCut(start);
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

// A write cut short (a full disk) leaves the file at its last whole chunk,
// closed when frames came before it, so that viewers play those; the end
// chunk fits where the cut chunk began, mostly without a new block.
void AnimationRecorder::endAtCut(long long start)
{
    const auto cut = static_cast<off_t>(start);
    if (cut < 0 || ::ftruncate(fd_, cut) != 0 || ::lseek(fd_, cut, SEEK_SET) != cut) return;
    if (framesWritten_ == 0) return;
    const std::vector<u_int8> end = chunkBytes("IEND", {});
    [[maybe_unused]] const ssize_t ignored = ::write(fd_, end.data(), end.size());
}

void AnimationRecorder::fail(const std::string& what)
{
    if (ok_) error_ = what;
    ok_ = false;
}
