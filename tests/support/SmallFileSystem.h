// A full disk for tests: a small file system (tmpfs) mounted for one child
// process only, in a mount namespace of its own, so that it vanishes with the
// child whatever happens. Mounting needs root (or the right to make mount
// namespaces); where that is refused the tests skip.
#pragma once

#include <cstddef>
#include <filesystem>

// Whether this system lets a test mount a small file system (tried once).
bool smallFileSystemsCanBeMounted();

// Mounts an empty file system of `bytes` bytes at `folder` for the calling
// process and its children only. Call it in a child process
// (passesInChildProcess). False when it cannot be mounted.
bool mountSmallFileSystem(const std::filesystem::path& folder, std::size_t bytes);

// Fills the file system that holds `folder` until not one byte more fits,
// then frees `leaveFree` bytes of it again.
void fillFileSystem(const std::filesystem::path& folder, std::size_t leaveFree = 0);
