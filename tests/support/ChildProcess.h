// Runs part of a test in a child process, as an unprivileged user where the
// test needs one: root passes every permission check.
#pragma once

#include <filesystem>
#include <functional>

// Runs `body` in a forked child and says whether it passed (no test failure,
// normal end). With `unprivileged` the child runs as the user "nobody" when
// the tests run as root, and `folder` is handed to that user first; any other
// user is unprivileged already.
bool passesInChildProcess(const std::function<void()>& body, bool unprivileged,
                          const std::filesystem::path& folder);
