#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "protocol/PackageReader.h"
#include "support/SimulatorFixture.h"
#include "support/SimulatorProbe.h"

namespace {

// A block read gives what as many single reads would: the received bytes,
// then 0 past them, and the cursor ends where theirs would.
TEST(PackageReaderTest, BlockReadEqualsSingleReadsAcrossTheEndOfTheBytes)
{
    const u_int8 received[] = {0xE7, 0x09, 0x00, 0x04, 0x01, 0x11, 0x22, 0x33, 0x44};
    for (const int wanted : {0, 3, 5, 9}) {
        SCOPED_TRACE(wanted);
        PackageReader block(received, 7, 4), single(received, 7, 4);
        std::vector<u_int8> read(static_cast<std::size_t>(wanted), 0xAA), expected;
        block.read(read.data(), wanted);
        for (int i = 0; i < wanted; ++i)
            expected.push_back(single.next());
        EXPECT_EQ(read, expected);
        EXPECT_EQ(block.next(), single.next());
    }
}

using Bytes = std::vector<u_int8>;

// --- Packages the panel builds -------------------------------------------

struct BuiltPackageCase {
    const char* name;
    std::function<bool(ZOPProtocol&)> send;
    Bytes expected;
};

const BuiltPackageCase builtPackageCases[] = {
    {"PowerUp",
     [](ZOPProtocol& p) { return p.sendPowerUpPackage(0, 2, NoKeyPressed); },
     {0xE7, 0x0B, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x07}},
    {"PowerUpWithKeysAndId",
     [](ZOPProtocol& p) {
         return p.sendPowerUpPackage(9, 3, static_cast<KeyboardBitTypes>(0x8140));
     },
     {0xE7, 0x0B, 0x09, 0x00, 0x03, 0x40, 0x81, 0x00, 0x00, 0x01, 0x07}},
    {"KeyboardUpAndOK",
     [](ZOPProtocol& p) {
         return p.sendKeyboardPackage(0,
                                      static_cast<KeyboardBitTypes>(UpKeyboardBit | OKKeyboardBit));
     },
     {0xE7, 0x08, 0x00, 0x01, 0x40, 0x01, 0x00, 0x00}},
    {"KeyboardNoKey",
     [](ZOPProtocol& p) { return p.sendKeyboardPackage(0, NoKeyPressed); },
     {0xE7, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
    {"KeyboardAllFourBytes",
     [](ZOPProtocol& p) {
         return p.sendKeyboardPackage(0, static_cast<KeyboardBitTypes>(0x04030201));
     },
     {0xE7, 0x08, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04}},
    {"Watchdog", [](ZOPProtocol& p) { return p.sendWatchDogPackage(0); }, {0xE7, 0x04, 0x00, 0x02}},
};

class BuiltPackage : public SimulatorFixture,
                     public ::testing::WithParamInterface<BuiltPackageCase> {};

TEST_P(BuiltPackage, HasExactBytes)
{
    EXPECT_TRUE(GetParam().send(probe(*sim).protocol()));
    EXPECT_EQ(link.packages, std::vector<Bytes>{GetParam().expected});
}

INSTANTIATE_TEST_SUITE_P(Protocol, BuiltPackage, ::testing::ValuesIn(builtPackageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The send token ----------------------------------------------------------

enum class Event { PowerUp, Keyboard, Watchdog, Acknowledge, Flash, LED, Display, NewSession };

const char* const unexpectedAck = "ZOP:Did not expect an Acknowledge Package\n";

struct TokenCase {
    const char* name;
    std::vector<Event> before; // brings the token into the state under test
    Event event;
    bool tokenAfter;
    std::string output; // printed by the event
    int sent;           // packages the event itself sent
};

const TokenCase tokenCases[] = {
    {"PowerUpPassesTheToken", {}, Event::PowerUp, false, "", 1},
    {"WatchdogPassesTheToken", {}, Event::Watchdog, false, "", 1},
    {"KeyboardKeepsTheToken", {}, Event::Keyboard, true, "", 1},
    {"SecondPowerUpIsRefused", {Event::PowerUp}, Event::PowerUp, false, "", 0},
    {"KeyboardRefusedInHostsTurn", {Event::Watchdog}, Event::Keyboard, false, "", 0},
    {"WatchdogRefusedInHostsTurn", {Event::Watchdog}, Event::Watchdog, false, "", 0},
    {"AcknowledgeAtStartIsReported", {}, Event::Acknowledge, true, unexpectedAck, 0},
    {"AcknowledgeInHostsTurnTakesTheToken", {Event::Watchdog}, Event::Acknowledge, true, "", 0},
    {"SecondAcknowledgeIsReported",
     {Event::Watchdog, Event::Acknowledge},
     Event::Acknowledge,
     true,
     unexpectedAck,
     0},
    {"FlashTakesTheToken", {Event::PowerUp}, Event::Flash, true, "", -1},
    {"FlashWhileHeldKeepsIt", {}, Event::Flash, true, "", -1},
    {"LEDLeavesTheHostsTurn", {Event::Watchdog}, Event::LED, false, "", 0},
    {"LEDLeavesTheTokenHeld", {}, Event::LED, true, "", 0},
    {"DisplayLeavesTheHostsTurn", {Event::Watchdog}, Event::Display, false, "", 0},
    {"DisplayLeavesTheTokenHeld", {}, Event::Display, true, "", 0},
    // A reconnecting host finds the token where the old session left it.
    {"NewSessionTakesTheTokenBackFromTheHost", {Event::PowerUp}, Event::NewSession, true, "", 0},
    {"NewSessionKeepsAHeldToken", {}, Event::NewSession, true, "", 0},
    {"PowerUpAllowedAgainInANewSession",
     {Event::PowerUp, Event::NewSession},
     Event::PowerUp,
     false,
     "",
     1},
};

class SendToken : public SimulatorFixture, public ::testing::WithParamInterface<TokenCase> {
protected:
    void run(Event event)
    {
        ZOPProtocol& protocol = probe(*sim).protocol();
        switch (event) {
        case Event::PowerUp:
            protocol.sendPowerUpPackage(0, 2, NoKeyPressed);
            break;
        case Event::Keyboard:
            protocol.sendKeyboardPackage(0, OKKeyboardBit);
            break;
        case Event::Watchdog:
            protocol.sendWatchDogPackage(0);
            break;
        case Event::Acknowledge:
            receive({0xE7, 0x04, 0x00, 0x05});
            break;
        case Event::Flash:
            receive({0xE7, 0x05, 0x00, 0x06, 0x00});
            break; // read status
        case Event::LED:
            receive({0xE7, 0x06, 0x00, 0x03, 0x08, 0x01});
            break;
        case Event::Display:
            receive({0xE7, 0x05, 0x00, 0x04, 0x02});
            break; // clear
        case Event::NewSession:
            protocol.startSession();
            break;
        }
    }
};

TEST_P(SendToken, FollowsTheTurns)
{
    EXPECT_TRUE(probe(*sim).protocol().isAllowedToSend()) << "held at start";
    for (const Event event : GetParam().before)
        run(event);
    const std::size_t sentBefore = link.packages.size();

    testing::internal::CaptureStdout();
    run(GetParam().event);
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(probe(*sim).protocol().isAllowedToSend(), GetParam().tokenAfter);
    EXPECT_EQ(output, GetParam().output);
    if (GetParam().sent >= 0) { // flash replies are the flash memory's business
        EXPECT_EQ(link.packages.size() - sentBefore, static_cast<std::size_t>(GetParam().sent));
    }
}

INSTANTIATE_TEST_SUITE_P(Protocol, SendToken, ::testing::ValuesIn(tokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendToken, RefusedSendsReturnFalse)
{
    ASSERT_TRUE(probe(*sim).protocol().sendWatchDogPackage(0));
    EXPECT_FALSE(probe(*sim).protocol().sendPowerUpPackage(0, 2, NoKeyPressed));
    EXPECT_FALSE(probe(*sim).protocol().sendKeyboardPackage(0, NoKeyPressed));
    EXPECT_FALSE(probe(*sim).protocol().sendWatchDogPackage(0));
}

TEST_F(SendToken, AcknowledgesMergedInOneReadAreHandledInOrder)
{
    probe(*sim).protocol().sendWatchDogPackage(0);
    testing::internal::CaptureStdout();
    receive({0xE7, 0x04, 0x00, 0x05, 0xE7, 0x04, 0x00, 0x05});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), unexpectedAck);
    EXPECT_TRUE(probe(*sim).protocol().isAllowedToSend());
}

// Notes what crosses the link and when the token moves, in order.
class EventRecorder : public WireObserver {
public:
    void packageReceived(const u_int8* package, int) override { note("received", package[3]); }
    void packageSent(const u_int8* package, int) override { note("sent", package[3]); }
    void sendTokenChanged(bool heldByPanel) override
    {
        events.push_back(heldByPanel ? "token to panel" : "token to host");
    }
    void note(const char* what, int type)
    {
        events.push_back(what + std::string(" ") + std::to_string(type));
    }

    std::vector<std::string> events;
};

TEST_F(SendToken, FlashCommandTakesTheTokenBeforeItsReplyGoesOut)
{
    EventRecorder recorder;
    sim->wire().addObserver(&recorder);
    probe(*sim).protocol().sendWatchDogPackage(0);
    receive({0xE7, 0x05, 0x00, 0x06, 0x00}); // read status
    const std::vector<std::string> expected = {"sent 2", "token to host", "received 6",
                                               "token to panel", "sent 7"};
    EXPECT_EQ(recorder.events, expected);
    sim->wire().removeObserver(&recorder);
}

// --- Dispatch to the devices' interfaces ----------------------------------

// Stands in for the LCD, the LEDs and the flash: writes down what each
// package kind brought, reading the rest of the package through the reader.
class RecordingDevices : public DisplayPackages, public LedPackages, public FlashPackages {
public:
    void handleDisplayPackage(PackageReader& package) override { record("display", package); }
    void setLEDStatus(LEDIDTypes ledId, bool on) override
    {
        seen.push_back("led " + std::to_string(ledId) + (on ? " on" : " off"));
    }
    void handleFlashPackage(PackageReader& package) override { record("flash", package); }

    std::vector<std::string> seen;

private:
    void record(const std::string& kind, PackageReader& package)
    {
        std::string text = kind;
        for (int i = 0; i < 3; ++i)
            text += " " + std::to_string(package.next());
        seen.push_back(text);
    }
};

class NoEnd : public ProgramEnd {
public:
    void fatalError() override { ADD_FAILURE() << "no package here is fatal"; }
};

struct DispatchCase {
    const char* name;
    Bytes package;
    std::string seen;
};

// Each reader stands on the byte after the type; past the received bytes it
// reads 0.
const DispatchCase dispatchCases[] = {
    {"DisplayFromItsSubType", {0xE7, 0x06, 0x00, 0x04, 0x03, 0x05}, "display 3 5 0"},
    {"FlashFromItsCommand", {0xE7, 0x06, 0x00, 0x06, 0x05, 0x09}, "flash 5 9 0"},
    {"LedOn", {0xE7, 0x06, 0x00, 0x03, 0x08, 0x01}, "led 8 on"},
    {"LedOff", {0xE7, 0x06, 0x00, 0x03, 0x07, 0x00}, "led 7 off"},
    {"LedAnyOtherActionIsOn", {0xE7, 0x06, 0x00, 0x03, 0x07, 0x02}, "led 7 on"},
};

// The engine and its transport with nothing but the recording devices.
struct BareEngine {
    FakePlatform platform;
    RecordingDevices devices;
    NoEnd programEnd;
    TransportLayer transport{protocol, platform};
    ZOPProtocol protocol{transport, devices, devices, devices, programEnd};
};

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, ReachesTheInterfaceOfItsKindAlone)
{
    BareEngine engine;
    engine.transport.receiveBytes(GetParam().package.data(), GetParam().package.size());
    EXPECT_EQ(engine.devices.seen, std::vector<std::string>{GetParam().seen});
}

INSTANTIATE_TEST_SUITE_P(Protocol, Dispatch, ::testing::ValuesIn(dispatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Unknown package types -------------------------------------------------

class UnknownType : public SimulatorFixture, public ::testing::WithParamInterface<int> {};

TEST_P(UnknownType, IsReportedAndEndsTheProgramWithFailure)
{
    const u_int8 type = static_cast<u_int8>(GetParam());
    probe(*sim).protocol().sendWatchDogPackage(0);
    testing::internal::CaptureStderr();
    try {
        // The acknowledge after it must not be handled.
        receive({0xE7, 0x04, 0x00, type, 0xE7, 0x04, 0x00, 0x05});
        ADD_FAILURE() << "the program did not end";
    } catch (const ProcessEnded& ended) {
        EXPECT_EQ(ended.exitStatus, FailureExitStatus);
    }
    // The reason goes to standard error, which -quiet leaves alone; the flash
    // image is saved on the way out.
    EXPECT_THAT(
        testing::internal::GetCapturedStderr(),
        testing::HasSubstr("\nZOP:Unknown package type: " + std::to_string(GetParam()) + "\n"));
    EXPECT_TRUE(std::filesystem::exists(scratch / "flash.bin"));
    EXPECT_FALSE(probe(*sim).protocol().isAllowedToSend());
}

INSTANTIATE_TEST_SUITE_P(Protocol, UnknownType, ::testing::Values(0, 1, 2, 7, 8, 11, 12, 255));

} // namespace
