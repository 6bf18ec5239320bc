#include "support/LinkTestSupport.h"

#include "support/FakePlatform.h"
#include "support/TestTime.h"

#include <poll.h>
#include <unistd.h>

Printed printedBy(const std::function<void()>& step)
{
    Printed printed;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        step();
    } catch (const ProcessEnded& ended) {
        printed.exitStatus = ended.exitStatus;
    }
    printed.out = testing::internal::GetCapturedStdout();
    printed.err = testing::internal::GetCapturedStderr();
    return printed;
}

namespace {
bool waitReadable(int fd)
{
    pollfd readable{fd, POLLIN, 0};
    return ::poll(&readable, 1, zop::test::hangBoundMs(std::chrono::seconds(5))) == 1;
}
} // namespace

std::vector<u_int8> readBytes(int fd, std::size_t count)
{
    std::vector<u_int8> bytes(count);
    std::size_t got = 0;
    while (got < count && waitReadable(fd)) {
        const auto result = ::read(fd, bytes.data() + got, count - got);
        if (result <= 0) break;
        got += static_cast<std::size_t>(result);
    }
    bytes.resize(got);
    return bytes;
}

bool readsEndOfStream(int fd)
{
    u_int8 byte;
    return waitReadable(fd) && ::read(fd, &byte, 1) == 0;
}
