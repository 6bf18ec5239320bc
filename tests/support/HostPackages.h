// Packages a test host sends to the panel.
#pragma once

#include <vector>

#include "SystemTypes.h"
#include "ZOPHeaders.h"

inline std::vector<u_int8> ledPackage(LEDIDTypes led, bool on)
{
    return {ZOPStartByte, LEDPackageLength, 0, LEDPackageType, static_cast<u_int8>(led), on};
}

inline std::vector<u_int8> clearPackage()
{
    return {ZOPStartByte, ClearPackageLength, 0, DisplayPackageType, ClearPackageType};
}

// Four grey levels down one column of a bank, top row in the low bits.
inline std::vector<u_int8> quartetPackage(u_int8 column, u_int8 bank, u_int8 quartet)
{
    return {ZOPStartByte, 9, 0,      DisplayPackageType, ColorPixelOctetPackageType, column,
            bank,         2, quartet};
}

inline std::vector<u_int8> acknowledge()
{
    return {ZOPStartByte, AcknowledgePackageLength, 0, AcknowledgePackageType};
}

// The bytes of several packages, as one read from the link.
inline std::vector<u_int8> joined(std::initializer_list<std::vector<u_int8>> packages)
{
    std::vector<u_int8> bytes;
    for (const auto& package : packages)
        bytes.insert(bytes.end(), package.begin(), package.end());
    return bytes;
}
