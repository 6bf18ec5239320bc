#include "files/SpareDescriptor.h"

// Nothing to hold on Windows: a save works on the system's handles, which
// are bounded by memory only, never by a per-process count like the POSIX
// descriptors, so no number of open connections or records can use up what
// the save needs.
namespace files {

SpareDescriptor::SpareDescriptor() = default;
SpareDescriptor::~SpareDescriptor() = default;
void SpareDescriptor::release() {}
void SpareDescriptor::take() {}

} // namespace files
