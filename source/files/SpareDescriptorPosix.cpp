#include "files/SpareDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

// A process has few descriptors (RLIMIT_NOFILE): one that has used them all
// up on connections or records still has this one for its save.
namespace files {

SpareDescriptor::SpareDescriptor()
{
    take();
}

SpareDescriptor::~SpareDescriptor()
{
    release();
}

void SpareDescriptor::release()
{
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

void SpareDescriptor::take()
{
    if (descriptor < 0) descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace files
