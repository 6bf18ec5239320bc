// The live view's wire: the WebSocket handshake and frames, and the state
// message the page draws from.
#include <gtest/gtest.h>

#include <string>

#include "liveview/PanelFace.h"
#include "liveview/WebSocketFrames.h"
#include "support/SimulatorFixture.h"
#include "support/SimulatorProbe.h"

using namespace liveview;

namespace {

// A frame as a browser sends it: final, masked with `mask`.
std::string browserFrame(Opcode opcode, const std::string& payload,
                         std::string mask = "\x11\x22\x33\x44")
{
    std::string frame(1, static_cast<char>(0x80 | static_cast<int>(opcode)));
    if (payload.size() < 126) {
        frame += static_cast<char>(0x80 | payload.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xFF);
    }
    frame += mask;
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

} // namespace

TEST(WebSocketHandshake, AcceptKeyIsTheKnownAnswerForTheSampleKey)
{
    EXPECT_EQ(websocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketFrames, ServerFramesCarryTheirLengthInTheShortestForm)
{
    struct Case {
        std::size_t size;
        std::string header;
    };
    const Case cases[] = {
        {0, std::string("\x82\x00", 2)},
        {125, "\x82\x7D"},
        {126, std::string("\x82\x7E\x00\x7E", 4)},
        {65535, "\x82\x7E\xFF\xFF"},
        {65536, std::string("\x82\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const auto& [size, header] : cases) {
        const std::string payload(size, 'x');
        const std::string frame = encodeFrame(Opcode::Binary, payload);
        EXPECT_EQ(frame.substr(0, header.size()), header) << size;
        EXPECT_EQ(frame.substr(header.size()), payload) << size;
    }
}

TEST(WebSocketFrames, ReaderUnmasksWholeFramesAndWaitsForTheRest)
{
    const std::string first = browserFrame(Opcode::Text, "down 190 270");
    const std::string second =
        browserFrame(Opcode::Text, std::string(300, 'k'), "\xF0\x0F\xAA\x55");
    const std::string bytes = first + second;
    FrameReader reader;
    std::string error;
    // Byte by byte: nothing until a frame is whole.
    std::vector<Frame> frames;
    for (const char byte : bytes) {
        reader.append(std::string_view(&byte, 1));
        while (auto frame = reader.next(error))
            frames.push_back(*frame);
        ASSERT_EQ(error, "");
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].opcode, Opcode::Text);
    EXPECT_EQ(frames[0].payload, "down 190 270");
    EXPECT_EQ(frames[1].payload, std::string(300, 'k'));
}

TEST(WebSocketFrames, ReaderRefusesWhatNoPageOfOursSends)
{
    std::string unmasked = browserFrame(Opcode::Text, "x");
    unmasked[1] = static_cast<char>(unmasked[1] & 0x7F);
    std::string fragment = browserFrame(Opcode::Text, "x");
    fragment[0] = static_cast<char>(fragment[0] & 0x7F);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"unmasked", unmasked},
        {"fragmented", fragment},
        {"continuation", browserFrame(Opcode::Continuation, "x")},
        {"too large",
         browserFrame(Opcode::Binary, std::string(FrameReader::maximumPayload + 1, 'x'))},
    };
    for (const auto& [what, bytes] : cases) {
        FrameReader reader;
        reader.append(bytes);
        std::string error;
        EXPECT_FALSE(reader.next(error)) << what;
        EXPECT_NE(error, "") << what;
    }
}

class PanelStateTest : public SimulatorFixture {};

TEST_F(PanelStateTest, MessageHoldsColoursLedsKeysAndTheLevelsFourToAByte)
{
    probe(*sim).keyboard().setKeyBits(OKKeyboardBit, true);
    PanelState state = readPanelState(*sim);
    EXPECT_EQ(state.keyWord, OKKeyboardBit);
    EXPECT_EQ(state.greyColours[0], sim->view().lcdColour(0));

    state.lcdLevels.fill(0);
    state.lcdLevels[0] = 0b11'10'01'00; // the first four pixels: levels 3, 2, 1, 0
    state.litLeds = 0x0102;
    const std::string message = encodePanelState(state);
    ASSERT_EQ(message.size(), 1u + 12 + 4 + lcdBytes);
    EXPECT_EQ(message[0], 1);
    EXPECT_EQ(static_cast<unsigned char>(message[1]), redOf(state.greyColours[0]));
    EXPECT_EQ(message.substr(13, 4), std::string("\x01\x02\x00\x40", 4));
    EXPECT_EQ(static_cast<unsigned char>(message[17]), 0b11'10'01'00);
}
