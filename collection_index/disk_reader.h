// Reads one host file as disks through the host's drives: a disk image (bare,
// partitioned, compressed, ImageDisk, Teledisk, DOS 1.x), a CD-ROM image, an archive of
// files, or an archive of images as a set of disks; every folder of each disk walked,
// each file's content hashed, and an archive or image found as a file on a disk read
// as a disk of its own, to kMaxChainSteps steps. The scanner's workers and the fuzz
// target call it; what it finds goes to a DiskSink.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "collection_index/catalogue.h"

namespace collection_index {

// The most "(member)" steps of a chain: an archive on a disk of a set in an archive
// found on a disk ... is read to this depth; deeper ones are files only.
inline constexpr int kMaxChainSteps = 4;
// The deepest folder of a disk that is walked (a damaged image may loop).
inline constexpr size_t kMaxFolderDepth = 32;
// The most entries walked on one disk, whatever its folders claim (and no more than its
// volume's bytes hold slots of 32 bytes, at least 4,096).
inline constexpr uint64_t kMaxEntriesPerDisk = 1'000'000;

// Where a reader's finds go, in order: a disk, its files, its totals. Disks may nest
// (an archive found on a disk opens before that disk is finished); `disk` numbers the
// disks of one host file from 0 in the order they open.
class DiskSink {
public:
    virtual ~DiskSink() = default;
    virtual void OpenDisk(uint32_t disk, const DiskRow& row) = 0;
    virtual void AddFile(uint32_t disk, FileRow&& row) = 0;
    virtual void CloseDisk(uint32_t disk, const DiskRow& totals) = 0;
};

struct ReadOptions {
    bool hashes = true;
    std::string temporaryFolder = "/tmp";  // a private folder for archives found on disks
    const std::atomic<bool>* stop = nullptr;
};

// What became of one host file.
struct HostFileOutcome {
    uint32_t disks = 0;
    uint32_t unreadable = 0;  // disks recorded with a reason
    bool stopped = false;     // the stop flag was seen: what was sent is not whole
};

// Whether a file the drives cannot read is still recorded as a disk with its reason:
// its name ends in an extension of disks and archives, or its size is a floppy's.
bool LooksLikeDisk(const std::string& path, uint64_t size);

HostFileOutcome ReadHostFile(const std::string& path, uint64_t size, const ReadOptions& options, DiskSink& sink);

}  // namespace collection_index
