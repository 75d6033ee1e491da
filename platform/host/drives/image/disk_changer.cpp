// Disk changer rules: the image sequence of a list drive or an archive of images.
// Pure logic on strings and a key count, so the whole sequence is testable without
// images; the image drive feeds it the console's count of keys read.
#include "platform/host/drives/image/disk_changer.h"

namespace platform::host {

DiskChanger::DiskChanger(std::vector<DiskRef> list, ChangerMode changerMode)
    : images(std::move(list)), mode(changerMode)
{
}

const DiskRef* DiskChanger::Use(uint64_t keysRead)
{
    changed = !used;
    kept = false;
    passedUnfinished = false;
    // A key read since the last use is the moment the user changed disks: the program
    // was waiting for the key. A disk whose entries the program stopped taking was not
    // done with: it stays for one more round.
    if (used && mode == ChangerMode::NextOnKey && keysRead != keysAtLastUse && index < images.size()) {
        if (unfinished && !keptOnce) {
            kept = true;
            keptOnce = true;
        } else {
            passedUnfinished = unfinished;
            ++index;
            changed = true;
            keptOnce = false;
        }
        unfinished = false;
    }
    used = true;
    keysAtLastUse = keysRead;
    return index < images.size() ? &images[index] : nullptr;
}

}  // namespace platform::host
