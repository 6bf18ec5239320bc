// Two writers of one file in one folder at the same time, as two simulators
// ending together would be.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/SafeFile.h"

// Saves `first` from one thread and `second` from another, `rounds` times
// each, all at once; gives what the saves that did not go through said.
inline std::vector<std::string> saveFromTwoThreadsAtOnce(const std::filesystem::path& path,
                                                         const std::vector<std::uint8_t>& first,
                                                         const std::vector<std::uint8_t>& second,
                                                         int rounds)
{
    std::vector<std::string> failures;
    std::mutex lock;
    auto writer = [&](const std::vector<std::uint8_t>& content) {
        for (int i = 0; i < rounds; ++i) {
            if (auto failure = files::writeWholeFile(path, content)) {
                const std::scoped_lock guard(lock);
                failures.push_back(*failure);
            }
        }
    };
    std::thread a(writer, std::cref(first));
    std::thread b(writer, std::cref(second));
    a.join();
    b.join();
    return failures;
}
