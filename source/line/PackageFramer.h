// Cuts a byte stream into packages the way the panel's receive buffer does:
// the length byte (byte 1) alone says where a package ends, and a length
// below the 4-byte header cannot start a package, so the bytes up to the next
// start byte are passed on as loose bytes and the framer hunts for the start
// byte. The line modules use it to number packages and to look at their type,
// on bytes that arrive in chunks of any size.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "SystemTypes.h"

namespace zop::line {

class PackageFramer {
public:
    // `isPackage` is false for loose bytes that belong to no package.
    using Output = std::function<void(std::span<const u_int8> bytes, bool isPackage)>;

    explicit PackageFramer(Output output) : out(std::move(output)) {}

    void feed(std::span<const u_int8> bytes);
    // Bytes of a package not yet complete.
    std::size_t pending() const { return buffer.size(); }
    // The link went down: a half-received package is gone. May be called
    // from the output; the rest of the chunk being fed is then dropped too.
    // The output must not feed this framer again.
    void clear();

private:
    Output out;
    std::vector<u_int8> buffer;
    bool hunting = false;
    bool feeding = false;
    bool clearRequested = false;
};

} // namespace zop::line
