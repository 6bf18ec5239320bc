// What every input of a fuzz target shares: the panel artwork and a scratch
// folder for the flash file, made once per process and removed at its end.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "support/TestArtwork.h"

class FuzzEnvironment {
public:
    // The folder is named after the target and the process, so that fuzzer
    // processes side by side keep their own flash files.
    explicit FuzzEnvironment(std::string_view target)
    {
        directory =
            scratchRoot() / ("zop-fuzz-" + std::string(target) + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory);
        // The program's messages are expected outcomes; keep them off the terminal.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    }
    ~FuzzEnvironment()
    {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    FuzzEnvironment(const FuzzEnvironment&) = delete;
    FuzzEnvironment& operator=(const FuzzEnvironment&) = delete;

    std::filesystem::path directory;
    PanelArtwork artwork = makeTestArtwork();

private:
    // A fatal error saves the flash image, and many random inputs end in
    // one: keep the file in memory where the system offers that.
    static std::filesystem::path scratchRoot()
    {
        const std::filesystem::path sharedMemory = "/dev/shm";
        std::error_code error;
        if (std::filesystem::is_directory(sharedMemory, error)) return sharedMemory;
        return std::filesystem::temp_directory_path();
    }
};
