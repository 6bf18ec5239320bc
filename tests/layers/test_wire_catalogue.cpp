// The wire catalogue decides which package types the host may send: the
// protocol engine, the protocol checker and the decoder each accept exactly
// those, and the engine hands each to the part its row names. A type added
// to the catalogue and to some of them but not all fails here.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "WireFormat.h"
#include "checker/ProtocolChecker.h"
#include "protocol/TransportLayer.h"
#include "protocol/ZOPProtocol.h"
#include "support/FakePanelView.h"
#include "support/FakePlatform.h"
#include "wire/PackageDecoder.h"

namespace {

using Bytes = std::vector<u_int8>;

// Every type value a package can carry, long enough for any fixed layout;
// the fields after the type are 0.
Bytes packageOfType(int type)
{
    Bytes bytes(16, 0);
    bytes[wire::startOffset] = wire::startByte;
    bytes[wire::lengthOffset] = static_cast<u_int8>(bytes.size());
    bytes[wire::typeOffset] = static_cast<u_int8>(type);
    return bytes;
}

// The part of the panel the engine handed a package to.
class HandlerRecorder : public DisplayPackages,
                        public LedPackages,
                        public FlashPackages,
                        public ProgramEnd {
public:
    void handleDisplayPackage(PackageReader&) override { handlers.push_back(wire::Handler::lcd); }
    void setLEDStatus(LEDIDTypes, bool) override { handlers.push_back(wire::Handler::leds); }
    void handleFlashPackage(PackageReader&) override { handlers.push_back(wire::Handler::flash); }
    void fatalError() override { ended = true; }

    std::vector<wire::Handler> handlers;
    bool ended = false;
};

struct Engine {
    FakePlatform platform;
    HandlerRecorder devices;
    TransportLayer transport{protocol, platform};
    ZOPProtocol protocol{transport, devices, devices, devices, devices};
};

TEST(WireCatalogue, EngineAcceptsTheHostsTypesAndHandsEachToItsHandler)
{
    for (int type = 0; type < 256; ++type) {
        SCOPED_TRACE(type);
        Engine engine;
        const Bytes package = packageOfType(type);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        engine.transport.receiveBytes(package.data(), package.size());
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();

        const bool accepted = wire::acceptedFromHost(type);
        EXPECT_EQ(engine.devices.ended, !accepted);
        // The engine answers its own packages; a device's reaches that device.
        const wire::Layout* row = wire::find(wire::packageTypes, type);
        if (accepted && row->handledBy != wire::Handler::engine)
            EXPECT_EQ(engine.devices.handlers, std::vector<wire::Handler>{row->handledBy});
        else
            EXPECT_TRUE(engine.devices.handlers.empty());
    }
}

TEST(WireCatalogue, CheckerCallsExactlyTheOtherTypesUnknown)
{
    const FakePanelView panel; // the rule checked here reads nothing of it
    for (int type = 0; type < 256; ++type) {
        SCOPED_TRACE(type);
        ProtocolChecker checker(panel, [] { return std::chrono::steady_clock::time_point{}; });
        const Bytes package = packageOfType(type);
        checker.packageReceived(package.data(), static_cast<int>(package.size()));
        EXPECT_EQ(checker.findings().count(Rule::PackageUnknownType) == 0,
                  wire::acceptedFromHost(type));
    }
}

TEST(WireCatalogue, DecoderNamesTheCataloguedTypesAndFlagsTheOthersFromTheHost)
{
    const std::string ends = "[ends the panel's program]";
    for (int type = 0; type < 256; ++type) {
        SCOPED_TRACE(type);
        const Bytes package = packageOfType(type);
        const std::string fromHost = decodePackage(package, WireDirection::HostToPanel);
        EXPECT_EQ(fromHost.find(ends) == std::string::npos, wire::acceptedFromHost(type));
        const wire::Layout* row = wire::find(wire::packageTypes, type);
        const std::string name =
            row != nullptr ? std::string(row->name) : "type " + std::to_string(type);
        EXPECT_TRUE((fromHost + " ").starts_with(name + " ")) << fromHost;
    }
}

// A package of a type with a fixed length, exactly that long, is read
// field by field to its end: the decoder knows its layout.
TEST(WireCatalogue, DecoderReadsEveryFixedLayoutToItsEnd)
{
    for (const wire::Layout& row : wire::packageTypes) {
        if (row.lengthRule != wire::LengthRule::fixed) continue;
        SCOPED_TRACE(row.name);
        Bytes package = packageOfType(row.value);
        package.resize(static_cast<std::size_t>(row.length));
        package[wire::lengthOffset] = static_cast<u_int8>(row.length);
        const WireDirection direction = row.direction == wire::Direction::hostToPanel
                                            ? WireDirection::HostToPanel
                                            : WireDirection::PanelToHost;
        EXPECT_EQ(decodePackage(package, direction).find('['), std::string::npos);
    }
}

} // namespace
