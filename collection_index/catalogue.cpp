// The catalogue's schema and the statements a scan writes through. Deleting a host
// file's row takes its disks and their files with it (foreign keys, ON DELETE CASCADE),
// so a host file that changed or is gone leaves nothing behind.
#include "collection_index/catalogue.h"

namespace collection_index {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE host_files(
  id INTEGER PRIMARY KEY,
  machine TEXT NOT NULL,
  path TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  device INTEGER NOT NULL,
  scanned_at INTEGER NOT NULL,
  complete INTEGER NOT NULL DEFAULT 0,
  UNIQUE(machine, path));
CREATE TABLE disks(
  id INTEGER PRIMARY KEY,
  host_file INTEGER NOT NULL REFERENCES host_files(id) ON DELETE CASCADE,
  chain TEXT NOT NULL,
  format TEXT, label TEXT, serial INTEGER, media INTEGER,
  cylinders INTEGER, heads INTEGER, sectors_per_track INTEGER, bytes_per_sector INTEGER,
  total_bytes INTEGER, free_bytes INTEGER,
  file_count INTEGER NOT NULL DEFAULT 0, file_bytes INTEGER NOT NULL DEFAULT 0,
  sha256 TEXT, reason TEXT);
CREATE TABLE files(
  id INTEGER PRIMARY KEY,
  disk INTEGER NOT NULL REFERENCES disks(id) ON DELETE CASCADE,
  folder TEXT NOT NULL, name TEXT NOT NULL, name11 TEXT NOT NULL,
  size INTEGER NOT NULL,
  dos_date INTEGER NOT NULL, dos_time INTEGER NOT NULL, attributes INTEGER NOT NULL,
  date TEXT NOT NULL, time TEXT NOT NULL, attribute_text TEXT NOT NULL,
  crc32 INTEGER, sha256 TEXT, method TEXT, stored_crc32 INTEGER, reason TEXT);
CREATE INDEX files_name ON files(name);
CREATE INDEX files_name11 ON files(name11);
CREATE INDEX files_sha256 ON files(sha256);
CREATE INDEX files_disk ON files(disk);
CREATE INDEX disks_host_file ON disks(host_file);
CREATE INDEX disks_sha256 ON disks(sha256);
)sql";

int64_t UserVersion(const Database& db)
{
    Statement s(db, "PRAGMA user_version");
    return s.Step() ? s.Int(0) : 0;
}

bool HasTables(const Database& db)
{
    Statement s(db, "SELECT count(*) FROM sqlite_schema");
    return s.Step() && s.Int(0) > 0;
}

}  // namespace

Database OpenCatalogue(const std::string& path, bool create)
{
    Database db(path, create);
    db.Execute("PRAGMA foreign_keys = ON");
    const int64_t version = UserVersion(db);
    if (version == 0 && !HasTables(db)) {
        if (!create)
            throw SqlError(path + ": not a catalogue (no tables)", SQLITE_ERROR);
        db.Execute("PRAGMA journal_mode = WAL");
        db.Execute("BEGIN");
        db.Execute(kSchema);
        db.Execute("PRAGMA user_version = 1");
        db.Execute("COMMIT");
    } else if (version != kSchemaVersion) {
        throw SqlError(path + ": not a catalogue of schema version 1 (user_version " + std::to_string(version) + ")",
                       SQLITE_ERROR);
    }
    db.Execute("PRAGMA synchronous = NORMAL");
    return db;
}

CatalogueWriter::CatalogueWriter(Database& db, std::string machine)
    : db(db),
      machine(std::move(machine)),
      deleteHost(db, "DELETE FROM host_files WHERE machine = ? AND path = ?"),
      insertHost(db,
                 "INSERT INTO host_files(machine, path, size, mtime_ns, inode, device, scanned_at)"
                 " VALUES(?, ?, ?, ?, ?, ?, ?)"),
      insertDisk(db,
                 "INSERT INTO disks(host_file, chain, format, label, serial, media, cylinders, heads,"
                 " sectors_per_track, bytes_per_sector, total_bytes, free_bytes, reason)"
                 " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
      insertFile(db,
                 "INSERT INTO files(disk, folder, name, name11, size, dos_date, dos_time, attributes,"
                 " date, time, attribute_text, crc32, sha256, method, stored_crc32, reason)"
                 " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
      finishDisk(db,
                 "UPDATE disks SET total_bytes = ?, file_count = ?, file_bytes = ?, sha256 = ?, reason = ?"
                 " WHERE id = ?"),
      completeHost(db, "UPDATE host_files SET complete = 1 WHERE id = ?"),
      deleteById(db, "DELETE FROM host_files WHERE id = ?")
{
}

int64_t CatalogueWriter::Begin(const HostFileRow& file, int64_t scannedAt)
{
    deleteHost.Bind(machine).Bind(file.path).Run();
    insertHost.Bind(machine).Bind(file.path).Bind(static_cast<int64_t>(file.size)).Bind(file.modifiedNanoseconds);
    insertHost.Bind(static_cast<int64_t>(file.inode)).Bind(static_cast<int64_t>(file.device)).Bind(scannedAt).Run();
    return sqlite3_last_insert_rowid(db.Get());
}

namespace {

std::optional<std::string> Nonempty(const std::string& text)
{
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

std::optional<int64_t> Positive(uint64_t value)
{
    return value == 0 ? std::nullopt : std::optional<int64_t>(static_cast<int64_t>(value));
}

}  // namespace

int64_t CatalogueWriter::AddDisk(int64_t hostFile, const DiskRow& disk)
{
    const auto& f = disk.facts;
    insertDisk.Bind(hostFile).Bind(disk.chain).BindText(Nonempty(f.format)).BindText(Nonempty(disk.label));
    insertDisk.Bind(f.hasSerial ? std::optional<int64_t>(f.serial) : std::nullopt).Bind(Positive(f.media));
    insertDisk.Bind(Positive(f.cylinders)).Bind(Positive(f.heads)).Bind(Positive(f.sectorsPerTrack));
    insertDisk.Bind(Positive(f.bytesPerSector)).Bind(Positive(f.totalBytes));
    // Free bytes are a volume's; an archive has none to tell.
    insertDisk.Bind(f.volume ? std::optional<int64_t>(static_cast<int64_t>(f.freeBytes)) : std::nullopt);
    insertDisk.BindText(Nonempty(disk.reason)).Run();
    return sqlite3_last_insert_rowid(db.Get());
}

void CatalogueWriter::AddFile(int64_t disk, const FileRow& file)
{
    insertFile.Bind(disk).Bind(file.folder).Bind(file.name).Bind(file.name11).Bind(int64_t{file.size});
    insertFile.Bind(int64_t{file.date}).Bind(int64_t{file.time}).Bind(int64_t{file.attributes});
    insertFile.Bind(DosDateText(file.date)).Bind(DosTimeText(file.time)).Bind(AttributeText(file.attributes));
    insertFile.Bind(file.crc32 ? std::optional<int64_t>(*file.crc32) : std::nullopt).BindText(file.sha256);
    insertFile.BindText(Nonempty(file.method));
    insertFile.Bind(file.storedCrc32 ? std::optional<int64_t>(*file.storedCrc32) : std::nullopt);
    insertFile.BindText(Nonempty(file.reason)).Run();
}

void CatalogueWriter::FinishDisk(int64_t disk, const DiskRow& totals)
{
    finishDisk.Bind(Positive(totals.facts.totalBytes)).Bind(static_cast<int64_t>(totals.fileCount));
    finishDisk.Bind(static_cast<int64_t>(totals.fileBytes));
    finishDisk.BindText(totals.sha256).BindText(Nonempty(totals.reason)).Bind(disk).Run();
}

void CatalogueWriter::Complete(int64_t hostFile)
{
    completeHost.Bind(hostFile).Run();
}

void CatalogueWriter::Drop(int64_t hostFile)
{
    deleteById.Bind(hostFile).Run();
}

std::unordered_map<std::string, KnownFile> CatalogueWriter::Known()
{
    std::unordered_map<std::string, KnownFile> known;
    Statement s(db, "SELECT id, path, size, mtime_ns, inode, device, complete FROM host_files WHERE machine = ?");
    s.Bind(machine);
    while (s.Step()) {
        KnownFile k;
        k.id = s.Int(0);
        k.identity = {s.Text(1), static_cast<uint64_t>(s.Int(2)), s.Int(3), static_cast<uint64_t>(s.Int(4)),
                      static_cast<uint64_t>(s.Int(5))};
        k.complete = s.Int(6) != 0;
        known.emplace(k.identity.path, std::move(k));
    }
    return known;
}

namespace {

std::string TwoDigits(unsigned value)
{
    return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

}  // namespace

std::string DosDateText(uint16_t date)
{
    return std::to_string(1980 + (date >> 9)) + "-" + TwoDigits((date >> 5) & 15) + "-" + TwoDigits(date & 31);
}

std::string DosTimeText(uint16_t time)
{
    return TwoDigits(time >> 11) + ":" + TwoDigits((time >> 5) & 63) + ":" + TwoDigits((time & 31) * 2);
}

std::string AttributeText(uint8_t attributes)
{
    // The letters in the order of the bits from the highest used down: archive,
    // directory, volume, system, hidden, read-only; '-' for a bit that is clear.
    static constexpr char kLetters[] = "ADVSHR";
    std::string text;
    for (int bit = 5; bit >= 0; --bit)
        text += (attributes >> bit) & 1 ? kLetters[5 - bit] : '-';
    return text;
}

}  // namespace collection_index
