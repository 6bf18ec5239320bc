#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Failures of the running test so far; a child inherits those of its parent.
int failures()
{
    const testing::TestResult* result =
        testing::UnitTest::GetInstance()->current_test_info()->result();
    int count = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
        if (result->GetTestPartResult(i).failed()) ++count;
    return count;
}
} // namespace

bool passesInChildProcess(const std::function<void()>& body, bool unprivileged,
                          const std::filesystem::path& folder)
{
    const bool dropRights = unprivileged && ::geteuid() == 0;
    const passwd* nobody = dropRights ? ::getpwnam("nobody") : nullptr;
    if (dropRights &&
        (nobody == nullptr || ::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)) {
        ADD_FAILURE() << "no user nobody to run as";
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        if (dropRights && (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                           ::setuid(nobody->pw_uid) != 0))
            ::_exit(3);
        const int failuresBefore = failures();
        body();
        std::fflush(stdout);
        ::_exit(failures() != failuresBefore ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
