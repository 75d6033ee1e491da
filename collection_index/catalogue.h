// The catalogue database: its schema (versioned by PRAGMA user_version), the rows a scan
// writes (host files, their disks, the files on each disk) and what a scan reads back
// to know which host files changed. The scanner's writer and the fuzz target use it;
// the queries read the same tables (queries.h). docs/collection-index.md describes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "collection_index/sqlite_handles.h"
#include "platform/host/drives/drive_backend.h"

namespace collection_index {

inline constexpr int kSchemaVersion = 1;

// A host file as found by the walk: what tells a changed file from the one catalogued.
struct HostFileRow {
    std::string path;  // absolute
    uint64_t size = 0;
    int64_t modifiedNanoseconds = 0;
    uint64_t inode = 0;
    uint64_t device = 0;
};

// One disk: the host file itself, a disk of a set, or an archive or image found as a
// file on a disk. `chain` is empty for the host file, else "(member)" steps.
struct DiskRow {
    std::string chain;
    platform::host::DiskFacts facts;
    std::string label;
    std::optional<std::string> sha256;  // of the whole image, where the drive gives it
    std::string reason;                 // empty when the disk could be read
    uint64_t fileCount = 0;
    uint64_t fileBytes = 0;
};

// One directory entry of a disk (a file or a folder; the volume label is the disk's).
struct FileRow {
    std::string folder;  // "\" for the root, "\SUB\DEEP" below it
    std::string name;    // NAME.EXT
    std::string name11;  // the 11 name bytes as stored, for DOS wildcard matches
    uint32_t size = 0;
    uint16_t date = 0;
    uint16_t time = 0;
    uint8_t attributes = 0;
    std::optional<uint32_t> crc32;
    std::optional<std::string> sha256;
    std::string reason;  // why the content could not be read
    // An archive member's method and the CRC-32 its archive states (the drive's
    // FactsOfMember); empty and none for a file of a volume.
    std::string method;
    std::optional<uint32_t> storedCrc32;
};

// Opens `path` (made when missing, with `create`), in WAL mode, with the schema made or
// checked; throws SqlError for another program's database or a newer schema.
Database OpenCatalogue(const std::string& path, bool create);

// What a scan knows of a host file already catalogued on this machine.
struct KnownFile {
    int64_t id = 0;
    HostFileRow identity;
    bool complete = false;
};

// The writes of a scan, each through a statement prepared once. Begin replaces what the
// catalogue held for the host file; Complete marks its rows whole.
class CatalogueWriter {
public:
    CatalogueWriter(Database& db, std::string machine);
    int64_t Begin(const HostFileRow& file, int64_t scannedAt);
    int64_t AddDisk(int64_t hostFile, const DiskRow& disk);
    void AddFile(int64_t disk, const FileRow& file);
    void FinishDisk(int64_t disk, const DiskRow& totals);
    void Complete(int64_t hostFile);
    void Drop(int64_t hostFile);
    std::unordered_map<std::string, KnownFile> Known();

private:
    Database& db;
    std::string machine;
    Statement deleteHost, insertHost, insertDisk, insertFile, finishDisk, completeHost, deleteById;
};

// The date, time and attribute words as text: 1990-05-17, 13:45:08, "--A--R" style.
std::string DosDateText(uint16_t date);
std::string DosTimeText(uint16_t time);
std::string AttributeText(uint8_t attributes);

}  // namespace collection_index
