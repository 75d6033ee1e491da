// A host machine over temporary directories for the file-service tests: drive C: (and any
// further drives) as given, the console on /dev/null, the printer and standard error in
// files of a side directory of its own.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/host_machine.h"
#include "platform/host/printer/host_printer.h"
#include "tests/platform_probe/host_test_support.h"

namespace host_test {

class QuietMachine {
public:
    using Drives = std::vector<std::pair<char, std::string>>;

    explicit QuietMachine(const std::string& driveC, Drives more = {}) { Start(driveC, more, platform::host::kDefaultCodePage); }
    QuietMachine(const std::string& driveC, int codePage) { Start(driveC, {}, codePage); }
    ~QuietMachine()
    {
        machine.reset();
        for (int fd : fds)
            ::close(fd);
    }
    QuietMachine(const QuietMachine&) = delete;
    QuietMachine& operator=(const QuietMachine&) = delete;

    platform::Services os() { return machine->Services(); }

    TempDir side;  // printer, stderr
    std::unique_ptr<platform::host::HostMachine> machine;

private:
    void Start(const std::string& driveC, const Drives& more, int codePage)
    {
        platform::host::HostSettings settings;
        settings.makePrinter = platform::host::HostPrinter::Make;
        settings.drives[2] = driveC;
        for (const auto& [letter, path] : more)
            settings.drives[static_cast<size_t>(letter - 'A')] = path;
        settings.codePage = codePage;
        settings.printer = side / "printer";
        settings.inFd = ::open("/dev/null", O_RDONLY);
        settings.outFd = ::open("/dev/null", O_WRONLY);
        settings.errorFd = ::open((side / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        fds = {settings.inFd, settings.outFd, settings.errorFd};
        machine = std::make_unique<platform::host::HostMachine>(settings, platform::CommandTail{});
    }

    std::vector<int> fds;
};

}  // namespace host_test
