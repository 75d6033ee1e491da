// The data limit of memory_ceiling.h, from the process's data size in /proc/self/status.
#include "platform/host/run/memory_ceiling.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "platform/host/run/file_descriptor.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZDOS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZDOS_UNDER_ASAN 1
#endif
#endif

namespace platform::host {
#ifndef ZDOS_UNDER_ASAN
namespace {

// The process's data size now (VmData), in bytes; 0 when it cannot be read.
uint64_t DataBytesNow()
{
    const FileDescriptor fd(RetryOnInterrupt([] { return ::open("/proc/self/status", O_RDONLY | O_CLOEXEC); }));
    if (!fd)
        return 0;
    std::array<char, 4096> text{};
    const ssize_t n = RetryOnInterrupt([&] { return ::read(fd.Get(), text.data(), text.size()); });
    if (n <= 0)
        return 0;
    const std::string_view status(text.data(), static_cast<size_t>(n));
    constexpr std::string_view kField = "\nVmData:";
    const size_t at = status.find(kField);
    if (at == std::string_view::npos)
        return 0;
    std::string_view rest = status.substr(at + kField.size());
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    uint64_t kib = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
    return error == std::errc() && end != rest.data() ? kib * 1024 : 0;
}

}  // namespace
#endif

bool CapDataMemory()
{
#ifdef ZDOS_UNDER_ASAN
    return false;
#else
    const uint64_t now = DataBytesNow();
    struct rlimit limit {};
    if (now == 0 || ::getrlimit(RLIMIT_DATA, &limit) != 0)
        return false;
    const uint64_t ceiling = now + kDataCeilingBytes;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= ceiling)
        return false;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < ceiling)
        return false;
    limit.rlim_cur = static_cast<rlim_t>(ceiling);
    return ::setrlimit(RLIMIT_DATA, &limit) == 0;
#endif
}

}  // namespace platform::host
