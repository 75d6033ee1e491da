// ARKIV: catalogues the directory entries of disk after disk into one sorted listing
// file. The host platform builds the command tail and the services with the keyboard
// as the console's input; the one session record is made here, once, for the run.
// "--help" and "--version" alone are the host's own.
#include "disk_cataloguer/catalog_session.h"
#include "disk_cataloguer/host_usage.h"
#include "platform/host/host_machine.h"

namespace {

void Arkiv(platform::Services& services)
{
    static disk_cataloguer::CatalogSession session;
    disk_cataloguer::RunCatalogSession(session, services);
}

}  // namespace

int main(int argc, char** argv)
{
    return platform::host::RunProgram(argc, argv, platform::host::ConsoleUse::Keys, Arkiv,
                                      {disk_cataloguer::kHostProgram, disk_cataloguer::kHostVersionLine, disk_cataloguer::kHostUsage,
                                       disk_cataloguer::kHostUsageEnd});
}
