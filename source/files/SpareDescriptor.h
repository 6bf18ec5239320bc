// A file descriptor held in reserve for a save that must not fail for want
// of one (the flash image at the end of a run): the owner lets go of it
// just before the save and takes it again after.
#pragma once

namespace files {

class SpareDescriptor {
public:
    SpareDescriptor(); // takes one
    ~SpareDescriptor();
    SpareDescriptor(const SpareDescriptor&) = delete;
    SpareDescriptor& operator=(const SpareDescriptor&) = delete;

    // Frees the reserve for the save that follows.
    void release();
    // Takes a reserve again, unless one is held.
    void take();

private:
    int descriptor = -1;
};

} // namespace files
