// The pcapng capture of the link's traffic, read back by tshark with the
// project's dissector: the packages of both directions decode, the synthetic
// TCP connection is one a capture tool accepts (good checksums, no analysis
// warnings, the stream follows), and what was written out before a crash
// stays.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "reports/LinkCapture.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<u_int8>;

struct Chunk {
    bool fromHost;
    Bytes bytes;
    std::uint64_t timeUs;
};

std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

std::vector<std::vector<std::string>> rows(const std::string& text)
{
    std::vector<std::vector<std::string>> result;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        result.push_back(fields);
    }
    return result;
}

std::string contentsOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class LinkCaptureTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zop-pcap-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory_ = pattern;
        file_ = directory_ / "session.pcapng";
        fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd_, 0);
        if (std::system("command -v tshark >/dev/null") != 0)
            GTEST_FAIL() << "tshark not found: scripts/install-deps.sh installs it";
    }
    void TearDown() override
    {
        if (fd_ >= 0) ::close(fd_);
        fs::remove_all(directory_);
    }

    // tshark with a private home, so that a dissector installed for the user
    // does not register the protocol twice.
    std::string tshark(const std::string& options) { return tshark(options, file_); }
    std::string tshark(const std::string& options, const fs::path& capture)
    {
        return run("HOME='" + directory_.string() + "' XDG_CONFIG_HOME='" + directory_.string() +
                   "/.config' tshark -X lua_script:'" ZOP_SOURCE_DIR
                   "/tools/wireshark/zop.lua' -o tcp.check_checksum:TRUE -o "
                   "ip.check_checksum:TRUE -r '" +
                   capture.string() + "' " + options + " 2>'" +
                   (directory_ / "tshark.err").string() + "'; s=$?; [ $s -eq 0 ] || cat '" +
                   (directory_ / "tshark.err").string() + "'; exit $s");
    }

    fs::path directory_;
    fs::path file_;
    int fd_ = -1;
};

constexpr std::uint64_t Start = 1'700'000'000'000'000;

// Two sessions: the first fed through the observer interface as the protocol
// engine does, the second with a package cut in two chunks, the way bytes
// arrive from a serial line.
TEST_F(LinkCaptureTest, PackagesOfBothDirectionsDecodeInTwoStreams)
{
    std::uint64_t now = Start;
    {
        LinkCapture capture(fd_);
        LinkCaptureObserver observer(capture, [&] { return now; });
        const Bytes powerUp = {0xe7, 0x0b, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x07};
        const Bytes led = {0xe7, 0x06, 0x00, 0x03, 0x09, 0x01};
        const Bytes acknowledge = {0xe7, 0x04, 0x00, 0x05};
        const Bytes keys = {0xe7, 0x08, 0x00, 0x01, 0x40, 0x01, 0x00, 0x00};
        const Bytes dropped = {0x00, 0x13};
        observer.packageSent(powerUp.data(), static_cast<int>(powerUp.size()));
        now += 20'000;
        observer.packageReceived(led.data(), static_cast<int>(led.size()));
        now += 1'500;
        observer.packageReceived(acknowledge.data(), static_cast<int>(acknowledge.size()));
        now += 50'000;
        observer.packageSent(keys.data(), static_cast<int>(keys.size()));
        now += 1'000;
        observer.bytesDropped(dropped.data(), static_cast<int>(dropped.size()));
        capture.endSession(now);

        const Bytes pixels = {0xe7, 0x0a, 0x00, 0x04, 0x01, 0x05, 0x02, 0x04, 0xaa, 0x55};
        capture.received(pixels.data(), 8, now + 3'000'000);
        capture.received(pixels.data() + 8, 2, now + 3'000'200);
        const Bytes watchdog = {0xe7, 0x04, 0x00, 0x02};
        capture.sent(watchdog.data(), watchdog.size(), now + 3'010'000);
        EXPECT_TRUE(capture.ok()) << capture.error();
        // The capture's destructor closes the second connection.
    }

    const auto packages = rows(tshark("-Y zop -T fields -E separator=/t -e tcp.stream "
                                      "-e frame.time_epoch -e _ws.col.Info"));
    const std::vector<std::vector<std::string>> expected = {
        {"0", "1700000000.000000000", "panel→host PowerUpPackageType version 2 NoKeyPressed"},
        {"0", "1700000000.020000000", "host→panel LEDPackageType WarningLEDID LEDOn"},
        {"0", "1700000000.021500000", "host→panel AcknowledgePackageType"},
        {"0", "1700000000.071500000", "panel→host KeyboardPackageType Up+OK"},
        {"1", "1700000003.072700000",
         "host→panel DisplayPackageType ColorPixelOctetPackageType column 5 bank 2 numPixels 4"},
        {"1", "1700000003.082500000", "panel→host WatchdogPackageType"},
    };
    EXPECT_EQ(packages, expected);

    // Every segment: checksums verified good, no TCP analysis remark (lost
    // segment, retransmission, unseen ACK), handshake and close in place.
    const auto segments = rows(tshark("-T fields -E separator=/t -e tcp.stream -e tcp.flags.str "
                                      "-e ip.checksum.status -e tcp.checksum.status "
                                      "-e tcp.analysis.flags -e tcp.srcport -e tcp.dstport"));
    // Handshake, data and close: five chunks in the first connection, three
    // segments of data in the second.
    ASSERT_EQ(segments.size(), (3u + 5 + 3) + (3u + 3 + 3));
    std::map<std::string, int> perStream;
    for (const auto& segment : segments) {
        ASSERT_EQ(segment.size(), 7u);
        EXPECT_EQ(segment[2], "1") << "IP checksum";
        EXPECT_EQ(segment[3], "1") << "TCP checksum";
        EXPECT_EQ(segment[4], "") << "TCP analysis";
        EXPECT_TRUE(segment[5] == "9034" || segment[6] == "9034");
        ++perStream[segment[0]];
    }
    EXPECT_EQ(perStream["0"], 11);
    EXPECT_EQ(perStream["1"], 9);
    EXPECT_NE(segments[0][1].find('S'), std::string::npos); // SYN opens the stream
    EXPECT_EQ(segments[0][5], std::to_string(LinkCapture::FirstHostPort));
    EXPECT_EQ(segments[11][5], std::to_string(LinkCapture::FirstHostPort + 1));

    // "Follow TCP stream" of the second connection shows the bytes in order.
    const std::string follow = tshark("-q -z follow,tcp,raw,1");
    EXPECT_NE(follow.find("Node 0: 127.0.0.1:49153\nNode 1: 127.0.0.1:9034\n"
                          "e70a000401050204\naa55\n\te7040002\n"),
              std::string::npos)
        << follow;
}

// A chunk longer than one IPv4 packet holds becomes several segments.
TEST_F(LinkCaptureTest, LongChunkIsSplitIntoSegments)
{
    Bytes big(70000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<u_int8>(i * 7);
    {
        LinkCapture capture(fd_);
        capture.received(big.data(), big.size(), Start);
        EXPECT_EQ(capture.segments(), 3u + 2u);
    }
    const auto lengths = rows(tshark("-Y 'tcp.len>0' -T fields -e tcp.len -e tcp.seq"));
    ASSERT_EQ(lengths.size(), 2u);
    EXPECT_EQ(lengths[0][0], "65495");
    EXPECT_EQ(lengths[1][0], "4505");
    EXPECT_EQ(lengths[1][1], "65496"); // relative: after the SYN and the first piece
}

// A capture cut off without any close (the program crashed) reads up to what
// was written out: blocks wait in memory until a flush, a block past the
// flush delay, a full buffer or a session's end writes them, whole.
//
// Each case runs at a time of its own, and the file is kept as it was at the
// cut-off and after the close. All the cut-off files, one after another, make
// one capture of many sections (each file is whole blocks), and so do the
// closed ones: tshark reads each of the two once, and the packages' times
// tell the cases apart.
TEST_F(LinkCaptureTest, CaptureCutOffBeforeFinishReadsWhatWasWrittenOut)
{
    const Bytes led = {0xe7, 0x06, 0x00, 0x03, 0x08, 0x05};
    Bytes pixels(255, 0x55);
    pixels[0] = 0xe7;
    pixels[1] = 0xff;
    pixels[3] = 0x04;
    std::size_t sent = 0;
    auto send = [&](LinkCapture& capture, const Bytes& package, std::uint64_t timeUs) {
        capture.received(package.data(), package.size(), timeUs);
        ++sent;
    };
    struct Case {
        const char* what;
        std::function<void(LinkCapture&, std::uint64_t start)> then;
        bool writtenOut; // every package on disk, or none
    };
    const Case cases[] = {
        {"nothing more", [](LinkCapture&, std::uint64_t) {}, false},
        {"flush()", [](LinkCapture& capture, std::uint64_t) { capture.flush(); }, true},
        {"a package the flush delay later",
         [&](LinkCapture& capture, std::uint64_t start) {
             send(capture, led, start + LinkCapture::flushDelayUs);
         },
         true},
        {"a package just before the flush delay",
         [&](LinkCapture& capture, std::uint64_t start) {
             send(capture, led, start + LinkCapture::flushDelayUs - 1);
         },
         false},
        {"packages filling the buffer",
         [&](LinkCapture& capture, std::uint64_t start) {
             while (capture.pendingBytes() > 0)
                 send(capture, pixels, start + 10);
         },
         true},
        {"the session's end",
         [](LinkCapture& capture, std::uint64_t start) { capture.endSession(start + 20); }, true},
    };
    constexpr std::uint64_t caseSpacingUs = 1000 * 1'000'000;
    const auto caseAt = [&](std::uint64_t timeUs) { return (timeUs - Start) / caseSpacingUs; };
    std::string cutOff, closed;
    std::vector<std::size_t> sentPerCase;
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const Case& test = cases[index];
        SCOPED_TRACE(test.what);
        const std::uint64_t start = Start + index * caseSpacingUs;
        ASSERT_EQ(::ftruncate(fd_, 0), 0);
        ASSERT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
        const int copy = ::dup(fd_);
        ASSERT_GE(copy, 0);
        auto* capture = new LinkCapture(copy);
        sent = 0;
        send(*capture, led, start);
        test.then(*capture, start);
        EXPECT_EQ(fs::file_size(file_) % 4, 0u);
        cutOff += contentsOf(file_); // as if the program had died here
        delete capture;              // the close writes out the rest and closes the connection
        closed += contentsOf(file_);
        ::close(copy);
        sentPerCase.push_back(sent);
    }

    const auto packagesPerCase = [&](const std::string& capture) {
        const fs::path joined = directory_ / "joined.pcapng";
        std::ofstream(joined, std::ios::binary) << capture;
        std::vector<std::vector<std::string>> infos(std::size(cases));
        // The sections repeat one connection's ports and sequence numbers:
        // each segment is taken as it is, not as a retransmission.
        const auto table = tshark("-o tcp.analyze_sequence_numbers:FALSE -o "
                                  "tcp.desegment_tcp_streams:FALSE -Y zop -T fields -e "
                                  "frame.time_epoch -e _ws.col.Info",
                                  joined);
        for (const auto& row : rows(table)) {
            const auto at = static_cast<std::uint64_t>(std::stod(row.at(0)) * 1e6 + 0.5);
            infos.at(caseAt(at)).push_back(row.at(1));
        }
        return infos;
    };
    const auto atCutOff = packagesPerCase(cutOff);
    const auto afterClose = packagesPerCase(closed);
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].what);
        EXPECT_EQ(atCutOff[index].size(), cases[index].writtenOut ? sentPerCase[index] : 0u);
        if (!atCutOff[index].empty()) {
            EXPECT_EQ(atCutOff[index][0], "host→panel LEDPackageType AlarmLEDID LEDOn");
        }
        EXPECT_EQ(afterClose[index].size(), sentPerCase[index]);
    }
}

TEST(LinkCaptureErrors, FailedWriteStopsTheCaptureQuietly)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[0]); // nobody reads: writes fail (SIGPIPE ignored by the test)
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    {
        LinkCapture capture(pipeEnds[1]);
        EXPECT_FALSE(capture.ok());
        EXPECT_NE(capture.error().find("capture write failed"), std::string::npos);
        const Bytes bytes = {1, 2, 3};
        capture.received(bytes.data(), bytes.size(), 1); // no crash, nothing more
        EXPECT_FALSE(capture.ok());
    }
    std::signal(SIGPIPE, previous);
    ::close(pipeEnds[1]);
}

} // namespace
