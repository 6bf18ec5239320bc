#include "HostTurn.h"

#include <utility>

#include "ZOPHeaders.h"

namespace zop::host {

namespace {

bool handsTurnToHost(u_int8 panelPackageType)
{
    return panelPackageType == PowerUpPackageType || panelPackageType == WatchdogPackageType;
}

bool handsTurnToPanel(u_int8 hostPackageType)
{
    return wire::handsTurnToPanel(hostPackageType);
}

} // namespace

HostTurn::HostTurn(Writer writer) : writer_(std::move(writer)) {}

void HostTurn::panelSent(std::span<const u_int8> package)
{
    if (package.size() > PackageTypeOffset && handsTurnToHost(package[PackageTypeOffset]))
        hostHoldsTurn_ = true;
}

bool HostTurn::send(const Package& package)
{
    if (!hostHoldsTurn_ || package.size() < PackageHeaderSize) return false;
    writer_(package);
    if (handsTurnToPanel(package[PackageTypeOffset])) hostHoldsTurn_ = false;
    return true;
}

void HostTurn::reset()
{
    hostHoldsTurn_ = false;
}

void HostTurn::takeTurnAfterSilence()
{
    hostHoldsTurn_ = true;
}

} // namespace zop::host
