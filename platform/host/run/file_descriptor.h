// One open host descriptor and its owner: the handle closes it when it goes (or when
// another descriptor takes its place), exactly once, and moves but never copies. Every
// room of the host keeps its descriptors in one; `Get` lends the number to a call.
// Beside it, the one retry of a system call that a signal interrupted.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform::host {

class FileDescriptor {
public:
    FileDescriptor() = default;
    // Takes `fd` (-1: none) to own.
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.fd, -1));
        return *this;
    }

    int Get() const { return fd; }
    bool IsOpen() const { return fd >= 0; }
    explicit operator bool() const { return fd >= 0; }
    // Closes the descriptor held, if any, and owns `next` instead.
    void Reset(int next = -1)
    {
        if (fd >= 0 && fd != next) {
            // errno stays what the caller's last call left: a close is no news to report.
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
        fd = next;
    }
    // Gives the descriptor up without closing it.
    [[nodiscard]] int Release() { return std::exchange(fd, -1); }
    // Closes now; a close that fails (EINTR included) still gives the number up, as
    // Linux does: it is never closed twice.
    void Close() { Reset(-1); }

private:
    int fd = -1;
};

// Makes `call` (a system call: -1 and errno on failure) again for as long as it fails
// with EINTR, and returns its first other result, with errno as that call left it. Only
// for a call that a signal should not end: a wait that a signal must cut short takes
// EINTR as its wake-up instead.
template <class Call>
auto RetryOnInterrupt(Call call)
{
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR)
            return result;
    }
}

}  // namespace platform::host
