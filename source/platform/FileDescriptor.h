// An owned POSIX file descriptor, closed when its owner lets go of it.
#pragma once

#include <utility>

#include <unistd.h>

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor() { close(); }

    FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            close();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }

    // Forgetting the number as well matters: the kernel hands it out again,
    // and a late send must not land in whatever file gets it next.
    void close()
    {
        if (fd >= 0) ::close(std::exchange(fd, -1));
    }

private:
    int fd = -1;
};
