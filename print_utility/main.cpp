// FOLIOS: prints text files as numbered, paginated listings. The host platform builds
// the command tail and the services; the program splits the tail and runs the print
// utility; "--help" and "--version" alone are the host's own.
#include "platform/host/host_machine.h"
#include "platform/host/printer/host_printer.h"
#include "print_utility/command_line.h"
#include "print_utility/host_usage.h"

namespace {

void Folios(platform::Services& services)
{
    print_utility::ArgumentList arguments;
    print_utility::BuildArgumentList(services.commandTail, arguments);
    print_utility::RunPrintUtility(arguments, services);
}

}  // namespace

int main(int argc, char** argv)
{
    return platform::host::RunProgram(argc, argv, platform::host::ConsoleUse::OutputOnly, Folios,
                                      {print_utility::kHostProgram, print_utility::kHostVersionLine, print_utility::kHostUsage,
                                       print_utility::kHostUsageEnd},
                                      platform::host::HostPrinter::Make);
}
