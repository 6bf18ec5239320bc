// A folder of the running test's own under the system's temporary folder,
// named after the test, removed with all it holds when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace zop::test {

struct ScratchFolder {
    explicit ScratchFolder(const std::string& kind)
        : path(std::filesystem::temp_directory_path() /
               ("zop-" + kind + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                std::to_string(std::random_device{}())))
    {
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path path;
};

} // namespace zop::test
