#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/TransportLayer.h"
#include "support/FakePlatform.h"

namespace {

using Bytes = std::vector<u_int8>;

// Records every package handed on by reading `reads` bytes through its reader.
// The transport does not care about types, so tests label packages with
// made-up type bytes.
class RecordingHandler : public PackageHandler {
public:
    bool handlePackage(PackageReader& package) override
    {
        Bytes read;
        for (int i = 0; i < reads; ++i)
            read.push_back(package.next());
        packages.push_back(read);
        return result;
    }

    int reads = 1;
    bool result = true;
    std::vector<Bytes> packages;
};

// A TCP connection whose receives return the scripted reads one by one.
class ScriptedConnection : public StreamConnection {
public:
    int receive(u_int8* destination, int capacity) override
    {
        if (reads.empty()) return 0;
        Bytes& next = reads.front();
        const int count = std::min(capacity, static_cast<int>(next.size()));
        std::copy_n(next.begin(), count, destination);
        next.erase(next.begin(), next.begin() + count);
        if (next.empty()) reads.pop_front();
        return count;
    }
    int send(const u_int8* data, int length) override
    {
        sent.emplace_back(data, data + length);
        return length;
    }

    std::deque<Bytes> reads;
    std::vector<Bytes> sent;
};

// A serial port on which the bytes of one arrival come in at each status
// poll. An empty arrival is a poll at which nothing new has come.
class FakeSerialPort : public SerialPort {
public:
    LineStatus takeLineStatus() override
    {
        if (!arrivals.empty()) {
            waiting.insert(waiting.end(), arrivals.front().begin(), arrivals.front().end());
            arrivals.pop_front();
        } else if (++idlePolls > 1000) {
            throw std::runtime_error("the serial routine does not return");
        }
        return {errorMask, static_cast<u_int32>(waiting.size())};
    }
    int read(u_int8* destination, int count) override
    {
        readSizes.push_back(count);
        const int taken = std::min(count, static_cast<int>(waiting.size()));
        std::copy_n(waiting.begin(), taken, destination);
        waiting.erase(waiting.begin(), waiting.begin() + taken);
        return taken;
    }
    int write(const u_int8* data, int count) override
    {
        written.emplace_back(data, data + count);
        return std::min(count, writeLimit);
    }

    std::deque<Bytes> arrivals;
    Bytes waiting;
    u_int32 errorMask = 0;
    int idlePolls = 0;
    int writeLimit = 255;
    std::vector<int> readSizes;
    std::vector<Bytes> written;
};

// A package with the given type byte and length; its payload counts up from 0xA0.
Bytes package(u_int8 type, int length)
{
    Bytes bytes = {0xE7, static_cast<u_int8>(length), 0x00, type};
    for (int i = 4; i < length; ++i)
        bytes.push_back(static_cast<u_int8>(0xA0 + i));
    return bytes;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes head(const Bytes& bytes, std::size_t count)
{
    return Bytes(bytes.begin(), bytes.begin() + count);
}
Bytes tail(const Bytes& bytes, std::size_t from)
{
    return Bytes(bytes.begin() + from, bytes.end());
}

Bytes typesOf(const std::vector<Bytes>& packages)
{
    Bytes types;
    for (const Bytes& p : packages)
        types.push_back(p.at(0));
    return types;
}

// Collects the bytes the assembly drops while it looks for a package start.
class DropRecorder : public WireObserver {
public:
    void bytesDropped(const u_int8* bytes, int length) override
    {
        dropped.insert(dropped.end(), bytes, bytes + length);
    }
    Bytes dropped;
};

// Counts the open turn's requests to be told of the host's next bytes.
struct CountingTurnWatch final : SerialTurnWatch {
    void watchForHostBytes() override { ++requests; }
    int requests = 0;
};

struct Harness {
    Harness()
    {
        transport.addObserver(&drops);
        transport.useTurnWatch(&turnWatch);
    }

    Bytes leftover() const
    {
        return Bytes(transport.bufferStart(), transport.bufferStart() + transport.bytesInBuffer());
    }

    FakePlatform platform;
    RecordingHandler handler;
    TransportLayer transport{handler, platform};
    ScriptedConnection connection;
    FakeSerialPort port;
    DropRecorder drops;
    CountingTurnWatch turnWatch;
};

// --- Assembly on the TCP link -------------------------------------------

const Bytes led = package(0x11, 6);
const Bytes next = package(0x22, 6);
const Bytes ack = package(0x33, 4);
const Bytes longPage = package(0x44, 200);

struct AssemblyCase {
    const char* name;
    std::vector<Bytes> reads;
    Bytes handledTypes; // in order
    Bytes leftover;     // at the start of the buffer after the last read
    Bytes dropped = {}; // skipped in search of a package start
};

const AssemblyCase assemblyCases[] = {
    {"TwoPackagesInOneRead", {join({led, ack})}, {0x11, 0x33}, {}},
    {"FirstTwoBytesStayAtBufferStart", {head(led, 2)}, {}, head(led, 2)},
    {"TwoThenFourBytes", {head(led, 2), tail(led, 2)}, {0x11}, {}},
    {"ThreeBytesOfTheNextPackageStay", {join({led, head(next, 3)})}, {0x11}, head(next, 3)},
    {"LongPackageWaitsForItsLastByte", {head(longPage, 199)}, {}, head(longPage, 199)},
    {"LongPackageInPieces",
     {head(longPage, 100), Bytes(longPage.begin() + 100, longPage.end() - 1), tail(longPage, 199)},
     {0x44},
     {}},
    {"LongestPackage", {package(0x55, 255)}, {0x55}, {}},
    {"StartAndIdBytesNotExamined",
     {{0x00, 0x06, 0x5A, 0x11, 1, 1, 0x12, 0x04, 0xFF, 0x22}},
     {0x11, 0x22},
     {}},
    {"LengthZeroSkipsToNextStartByte", {join({{0xE7, 0x00}, led})}, {0x11}, {}, {0xE7, 0x00}},
    {"LengthOneSkipsToNextStartByte",
     {join({{0xE7, 0x01, 0x01}, led})},
     {0x11},
     {},
     {0xE7, 0x01, 0x01}},
    {"LengthTwoSkipsToNextStartByte",
     {join({{0xE7, 0x02, 0x05, 0x05}, led})},
     {0x11},
     {},
     {0xE7, 0x02, 0x05, 0x05}},
    {"LengthThreeSkipsToNextStartByte",
     {join({{0xE7, 0x03, 0x05}, ack})},
     {0x33},
     {},
     {0xE7, 0x03, 0x05}},
    {"BadLengthAfterAGoodPackage",
     {join({ack, {0xE7, 0x01}, led})},
     {0x33, 0x11},
     {},
     {0xE7, 0x01}},
    {"BadLengthWithoutStartByteDropsAll",
     {{0xE7, 0x02, 0x04, 0x05, 0x06}},
     {},
     {},
     {0xE7, 0x02, 0x04, 0x05, 0x06}},
    {"BadLengthSplitAcrossReads",
     {{0xE7}, join({{0x03, 0x01}, ack})},
     {0x33},
     {},
     {0xE7, 0x03, 0x01}},
    // The hunt for the next start byte goes on in the next read: the byte
    // after the bad length is no package start, and taking it for one would
    // read the start byte behind it as a length of 231.
    {"BadLengthHuntsOnInTheNextRead",
     {{0xE7, 0x02}, join({{0x00}, led, ack})},
     {0x11, 0x33},
     {},
     {0xE7, 0x02, 0x00}},
    {"HuntLastsOverReadsWithoutStartByte",
     {{0xE7, 0x01}, {0x05, 0x06}, {0x07}, join({{0x08}, led})},
     {0x11},
     {},
     {0xE7, 0x01, 0x05, 0x06, 0x07, 0x08}},
    {"HuntEndsAtAStartByteAloneInItsRead",
     {{0xE7, 0x03, 0x09}, {0xE7}, tail(led, 1)},
     {0x11},
     {},
     {0xE7, 0x03, 0x09}},
    {"BadLengthThenPartialPackage",
     {join({{0xE7, 0x02}, head(led, 3)})},
     {},
     head(led, 3),
     {0xE7, 0x02}},
};

class Assembly : public ::testing::TestWithParam<AssemblyCase> {};

TEST_P(Assembly, HandsOnCompletePackagesInOrder)
{
    Harness h;
    h.transport.useStreamConnection(&h.connection);
    for (const Bytes& read : GetParam().reads) {
        h.connection.reads.push_back(read);
        EXPECT_TRUE(h.transport.receiveFromStream());
    }
    EXPECT_EQ(typesOf(h.handler.packages), GetParam().handledTypes);
    EXPECT_EQ(h.leftover(), GetParam().leftover);
    EXPECT_EQ(h.drops.dropped, GetParam().dropped);
}

INSTANTIATE_TEST_SUITE_P(Tcp, Assembly, ::testing::ValuesIn(assemblyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AssemblyHunt, EndsWithTheConnectionsPartialPackage)
{
    // A new host's first byte is a package start again, as at the first start.
    Harness h;
    const Bytes bad = {0xE7, 0x02};
    h.transport.receiveBytes(bad.data(), bad.size());
    h.transport.discardPartialPackage();
    const Bytes fresh = {0x00, 0x06, 0x5A, 0x11, 0x01, 0x01};
    h.transport.receiveBytes(fresh.data(), fresh.size());
    EXPECT_EQ(typesOf(h.handler.packages), Bytes{0x11});
}

// A handler may end the connection while it handles a package (the line
// closes a host that does not read its replies): the rest of that read went
// with the connection, and the next connection starts on an empty buffer.
TEST(AssemblyHunt, TheLinkClosedWhileAPackageIsHandledEndsThePassAfterIt)
{
    class ClosingHandler : public PackageHandler {
    public:
        bool handlePackage(PackageReader& package) override
        {
            handled.push_back(package.next());
            if (handled.size() == 1) transport->linkClosed();
            return true;
        }
        TransportLayer* transport = nullptr;
        Bytes handled;
    };
    FakePlatform platform;
    ClosingHandler handler;
    TransportLayer transport{handler, platform};
    handler.transport = &transport;

    const Bytes read = join({led, ack, head(next, 3)});
    transport.receiveBytes(read.data(), read.size());
    EXPECT_EQ(handler.handled, Bytes{0x11});
    EXPECT_EQ(transport.bytesInBuffer(), 0);

    transport.receiveBytes(ack.data(), ack.size());
    EXPECT_EQ(handler.handled, (Bytes{0x11, 0x33}));
    EXPECT_EQ(transport.bytesInBuffer(), 0);
}

// --- The read cursor -------------------------------------------------------

TEST(ReadCursor, ReadsFollowingBytesThenZerosAndNeverShiftsTheNextPackage)
{
    Harness h;
    h.handler.reads = 8;
    const Bytes stream = {0xE7, 0x04, 0x00, 0x05, 0xE7, 0x06, 0x00, 0x03, 0x01, 0x01};
    h.transport.receiveBytes(stream.data(), stream.size());

    const std::vector<Bytes> expected = {
        {0x05, 0xE7, 0x06, 0x00, 0x03, 0x01, 0x01, 0x00}, // reads on into the next package
        {0x03, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, // still framed by the length byte
    };
    EXPECT_EQ(h.handler.packages, expected);
}

TEST(ReadCursor, PastTheReceivedBytesGivesZerosNotEarlierContents)
{
    Harness h;
    const Bytes first = join({led, led});
    h.transport.receiveBytes(first.data(), first.size());
    h.handler.reads = 6;
    h.transport.receiveBytes(ack.data(), ack.size());
    EXPECT_EQ(h.handler.packages.back(), (Bytes{0x33, 0, 0, 0, 0, 0}));
}

TEST(ReadCursor, StoppingEarlyDoesNotShiftTheNextPackage)
{
    Harness h;
    h.handler.reads = 0;
    const Bytes stream = join({led, ack});
    h.transport.receiveBytes(stream.data(), stream.size());
    h.handler.reads = 1;
    h.transport.receiveBytes(led.data(), led.size());
    ASSERT_EQ(h.handler.packages.size(), 3u);
    EXPECT_EQ(h.handler.packages[2], Bytes{0x11});
}

// --- TCP receive step ------------------------------------------------------

class FailingConnection : public StreamConnection {
public:
    int receive(u_int8*, int) override { return -1; }
    int send(const u_int8*, int length) override { return length; }
};

TEST(TcpReceive, ErrorIsReportedAndLeavesTheBufferAsItWas)
{
    Harness h;
    h.transport.receiveBytes(led.data(), 3);
    FailingConnection failing;
    h.transport.useStreamConnection(&failing);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(h.transport.receiveFromStream());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error receiving data from client socket! (nRet: -1)\n");
    EXPECT_EQ(h.leftover(), head(led, 3));
}

TEST(TcpReceive, ClosedByPeerChangesNothing)
{
    Harness h;
    h.transport.useStreamConnection(&h.connection);
    h.transport.receiveBytes(led.data(), 3);
    EXPECT_TRUE(h.transport.receiveFromStream());
    EXPECT_EQ(h.leftover(), head(led, 3));
}

TEST(TcpReceive, RefusedPackageIsReportedAndTheNextOneStillHandled)
{
    Harness h;
    h.transport.useStreamConnection(&h.connection);
    h.handler.result = false;
    h.connection.reads.push_back(join({led, ack}));

    testing::internal::CaptureStderr();
    h.transport.receiveFromStream();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error handling ZOP protocol package\nError handling ZOP protocol package\n");
    EXPECT_EQ(typesOf(h.handler.packages), (Bytes{0x11, 0x33}));
}

// --- Send path ---------------------------------------------------------------

TEST(Send, WholePackageGoesToTheTcpConnection)
{
    Harness h;
    h.transport.useStreamConnection(&h.connection);
    h.transport.send(led.data(), static_cast<u_int8>(led.size()));
    EXPECT_EQ(h.connection.sent, std::vector<Bytes>{led});
}

TEST(Send, ShortSerialWriteIsReportedOnceAndNotRepeated)
{
    for (const int limit : {6, 4}) {
        Harness h;
        h.transport.useSerialPort(&h.port);
        h.port.writeLimit = limit;
        testing::internal::CaptureStdout();
        h.transport.send(led.data(), static_cast<u_int8>(led.size()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), limit < 6 ? "not written all\n" : "");
        EXPECT_EQ(h.port.written, std::vector<Bytes>{led});
    }
}

// --- Serial receive routine ------------------------------------------------

const Bytes empty;
const Bytes flash = package(0x06, 5);
const Bytes serialAck = package(0x05, 4);
const Bytes display = package(0x04, 5);

struct SerialCase {
    const char* name;
    std::vector<Bytes> arrivals; // one per status poll
    std::vector<int> readSizes;
    Bytes handledTypes;
    int runs = 1;              // calls of the routine
    int waits = 0;             // returns to the event loop with the turn open
    int missingBytesAfter = 0; // what the package at the buffer's start still lacks
};

// clang-format off
const SerialCase serialCases[] = {
    {.name = "NothingWaitingReturnsAtOnce", .arrivals = {}, .readSizes = {}, .handledTypes = {}},
    {.name = "DisplayAndAcknowledgeInOneBatch", .arrivals = {join({display, serialAck})},
     .readSizes = {9}, .handledTypes = {0x04, 0x05}},
    {.name = "FlashPackageEndsTheRoutine", .arrivals = {flash},
     .readSizes = {5}, .handledTypes = {0x06}},
    {.name = "ReadsAtMostTenBytes", .arrivals = {join({led, next, serialAck})},
     .readSizes = {10, 2, 4}, .handledTypes = {0x11, 0x22, 0x05}},
    {.name = "StartedPackageCompletedWithExactlyTheMissingBytes",
     .arrivals = {head(led, 3), empty, join({tail(led, 3), serialAck})},
     .readSizes = {3, 3, 4}, .handledTypes = {0x11, 0x05}},
    {.name = "OneByteBufferedReadsUpToTen",
     .arrivals = {head(led, 1), empty, join({tail(led, 1), serialAck, head(next, 3)})},
     .readSizes = {1, 10}, .handledTypes = {0x11, 0x05}},
    {.name = "DisplayAloneKeepsReadingUntilAcknowledge",
     .arrivals = {display, empty, empty, empty, serialAck},
     .readSizes = {5, 4}, .handledTypes = {0x04, 0x05}, .waits = 2},
    {.name = "MissingBytesSurviveBetweenRuns",
     .arrivals = {join({serialAck, head(led, 3)}), empty, join({tail(led, 3), serialAck})},
     .readSizes = {7, 3, 4}, .handledTypes = {0x05, 0x11, 0x05}, .runs = 2},
    {.name = "BadLengthHuntsOnInTheNextRead",
     .arrivals = {{0xE7, 0x02}, empty, join({{0x00}, led, serialAck})},
     .readSizes = {2, 10, 1}, .handledTypes = {0x11, 0x05}},
    {.name = "RoutineEndsWithMissingBytesLeft",
     .arrivals = {join({serialAck, head(longPage, 50)})},
     .readSizes = {10}, .handledTypes = {0x05}, .missingBytesAfter = 194},
};
// clang-format on

class SerialRoutine : public ::testing::TestWithParam<SerialCase> {};

TEST_P(SerialRoutine, ReadsAndHandlesUntilTheHostHandsTheTurnBack)
{
    Harness h;
    h.transport.useSerialPort(&h.port);
    h.port.arrivals.assign(GetParam().arrivals.begin(), GetParam().arrivals.end());
    int waits = 0;
    for (int run = 0; run < GetParam().runs; ++run) {
        h.transport.receiveFromSerialPort();
        // The open turn goes on once the watch says that bytes wait.
        for (; h.transport.serialTurnOpen(); ++waits) {
            ASSERT_EQ(h.turnWatch.requests, waits + 1);
            h.transport.continueSerialTurn();
        }
    }

    EXPECT_EQ(h.port.readSizes, GetParam().readSizes);
    EXPECT_EQ(typesOf(h.handler.packages), GetParam().handledTypes);
    EXPECT_EQ(waits, GetParam().waits);
    EXPECT_EQ(h.turnWatch.requests, waits);
    EXPECT_EQ(h.transport.missingBytesCount(), GetParam().missingBytesAfter);
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialRoutine, ::testing::ValuesIn(serialCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A host that died after a display package never hands the turn back: an end
// request must still get the program out of the wait, and a later poll must
// not start waiting again.
TEST(SerialRoutine, EndRequestStopsTheWaitForTheHostsTurn)
{
    Harness h;
    h.transport.useSerialPort(&h.port);
    h.port.arrivals = {display, join({serialAck})};
    h.port.arrivals.insert(h.port.arrivals.begin() + 1, 5, Bytes{});
    h.transport.receiveFromSerialPort();
    h.transport.continueSerialTurn();
    EXPECT_TRUE(h.transport.serialTurnOpen());
    h.platform.endRequest = true;
    h.transport.continueSerialTurn();
    EXPECT_FALSE(h.transport.serialTurnOpen());
    EXPECT_EQ(typesOf(h.handler.packages), Bytes{0x04});

    h.transport.receiveFromSerialPort();
    EXPECT_EQ(typesOf(h.handler.packages), Bytes{0x04});
}

TEST(SerialRoutine, LineErrorIsReportedOncePerRunAndReadingGoesOn)
{
    Harness h;
    h.transport.useSerialPort(&h.port);
    h.port.errorMask = 0x1C;
    h.port.arrivals = {serialAck};

    testing::internal::CaptureStdout();
    h.transport.receiveFromSerialPort();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error on port: 1c!\n");
    EXPECT_EQ(typesOf(h.handler.packages), Bytes{0x05});
}

} // namespace
