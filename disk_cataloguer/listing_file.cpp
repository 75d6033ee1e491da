// Writes the listing file byte by byte through the platform's random block write of
// one-byte records. Takes the session's records, mode and counts; called by the session's
// MakeListing step, which turns each failure into its message or the disk-error state.
#include "disk_cataloguer/listing_file.h"

#include <algorithm>
#include <cstring>

#include "disk_cataloguer/texts.h"

namespace disk_cataloguer {

namespace {

// The bytes go to the system in pieces as large as the transfer area, each piece as that
// many one-byte records: the file's bytes are the same as one record at a time, and a
// piece that does not fit still leaves the bytes before the failing one in the file.
ListingResult PutListingBytes(ListingFile& file, std::span<const uint8_t> bytes)
{
    while (!bytes.empty()) {
        const size_t n = std::min(bytes.size(), file.transferArea.size());
        std::copy_n(bytes.begin(), n, file.transferArea.begin());
        switch (file.files.RandomBlockWrite(file.fcb, static_cast<uint16_t>(n))) {
        case platform::WriteResult::Done: break;
        case platform::WriteResult::DiskError: return ListingResult::DiskError;
        default: return ListingResult::WriteFailed;
        }
        bytes = bytes.subspan(n);
    }
    return ListingResult::Done;
}

ListingResult PutListingText(ListingFile& file, std::string_view text)
{
    return PutListingBytes(file, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

constexpr std::array<uint8_t, 2> kLineEnd = {'\r', '\n'};

// A count line of the summary: its 19-character label, six places, CR LF.
ListingResult PutCountLine(ListingFile& file, std::string_view label, uint16_t count)
{
    std::array<uint8_t, 6> digits{};
    FormatNumber6(count, digits);
    ListingResult result = PutListingText(file, label);
    if (result == ListingResult::Done)
        result = PutListingBytes(file, digits);
    return result == ListingResult::Done ? PutListingBytes(file, kLineEnd) : result;
}

uint8_t BlankZero(uint8_t c) { return c == '0' ? ' ' : c; }

}  // namespace

void BuildEntryLine(ConstRecordBytes record, std::span<uint8_t, kEntryLineLength> line)
{
    std::fill(line.begin(), line.end(), ' ');
    std::copy_n(record.begin(), 8, line.begin());
    std::copy_n(record.begin() + 8, 3, line.begin() + 9);
    std::copy_n(record.begin() + kFieldSize, 6, line.begin() + 15);
    line[23] = BlankZero(record[kFieldMonth]);
    line[24] = record[kFieldMonth + 1];
    line[25] = '-';
    std::copy_n(record.begin() + kFieldDay, 2, line.begin() + 26);
    line[28] = '-';
    std::copy_n(record.begin() + kFieldYear, 2, line.begin() + 29);
    line[33] = BlankZero(record[kFieldHour]);
    line[34] = record[kFieldHour + 1];
    line[35] = ':';
    std::copy_n(record.begin() + kFieldMinute, 2, line.begin() + 36);
    line[38] = record[kFieldMeridiem];
    std::copy_n(record.begin() + kFieldDisk, 3, line.begin() + 41);
    line[44] = static_cast<uint8_t>(record[kFieldSystem] & 0x7F);
    line[47] = record[kFieldMedia];
    line[48] = '\r';
    line[49] = '\n';
}

std::array<uint8_t, 8> FormatListingDate(const platform::Date& today)
{
    std::array<uint8_t, 8> date{};
    PutTwoDigits(today.month, std::span(date).subspan<0, 2>());
    date[2] = '-';
    PutTwoDigits(today.day, std::span(date).subspan<3, 2>());
    date[5] = '-';
    PutTwoDigits(static_cast<uint8_t>(today.year - 1900), std::span(date).subspan<6, 2>());
    return date;
}

ListingResult CreateListingFile(ListingFile& file, uint8_t startDrive, std::span<const char, 2> fileNumber)
{
    file.fcb = platform::Fcb{};
    file.fcb.SetDrive(static_cast<uint8_t>(startDrive + 1));
    file.fcb.SetName({'A', 'R', 'K', 'I', 'V', static_cast<uint8_t>(fileNumber[0]),
                      static_cast<uint8_t>(fileNumber[1]), ' ', 'D', 'A', 'T'});
    // Whether an old file was there to delete does not matter; a disk that cannot be
    // reached does.
    if (file.files.Delete(file.fcb) == platform::FileResult::DiskError)
        return ListingResult::DiskError;
    switch (file.files.Create(file.fcb)) {
    case platform::FileResult::Done: break;
    case platform::FileResult::DiskError: return ListingResult::DiskError;
    default: return ListingResult::OpenFailed;
    }
    file.open = true;
    file.fcb.SetCurrentBlock(0);
    file.fcb.SetRecordSize(1);
    file.fcb.SetCurrentRecord(0);
    file.files.SetRandomRecordField(file.fcb);
    return ListingResult::Done;
}

ListingResult WriteListingHeader(ListingFile& file, const platform::Date& today)
{
    ListingResult result = PutListingBytes(file, kLineEnd);
    if (result == ListingResult::Done)
        result = PutListingText(file, text::ListingTitle);
    if (result == ListingResult::Done)
        result = PutListingBytes(file, FormatListingDate(today));
    return result == ListingResult::Done ? PutListingText(file, text::ListingColumns) : result;
}

namespace {

// Under S a record is left out when its name, date, time and size repeat those of the
// record just before it in the buffer, listed or not.
bool IsDuplicate(const CatalogSession& session, uint16_t index)
{
    if (session.listMode != ListMode::S || index == 0)
        return false;
    const uint8_t* record = session.catalogBuffer.data() + index * kRecordLength;
    return std::memcmp(record, record - kRecordLength, kDuplicateLength) == 0;
}

}  // namespace

ListingResult WriteListingEntries(ListingFile& file, CatalogSession& session)
{
    ListingResult result = PutListingBytes(file, kLineEnd);
    if (result != ListingResult::Done || session.recordCount == 0)
        return result;
    std::array<uint8_t, kEntryLineLength> line{};
    for (uint16_t i = 0; i < session.recordCount && result == ListingResult::Done; ++i) {
        if (IsDuplicate(session, i)) {
            ++session.suppressedCount;
            continue;
        }
        BuildEntryLine(std::span(session.catalogBuffer).subspan(i * kRecordLength).first<kRecordLength>(), line);
        result = PutListingBytes(file, line);
    }
    return result == ListingResult::Done ? PutListingBytes(file, kLineEnd) : result;
}

ListingResult WriteListingSummary(ListingFile& file, const CatalogSession& session)
{
    if (session.listMode == ListMode::S) {
        const ListingResult result = PutCountLine(file, text::FilesSuppressed, session.suppressedCount);
        if (result != ListingResult::Done)
            return result;
    }
    return PutCountLine(file, text::TotalFiles, session.recordCount);
}

ListingResult CloseListingFile(ListingFile& file)
{
    constexpr std::array<uint8_t, 3> kEnd = {'\r', '\n', 0x1A};
    const ListingResult result = PutListingBytes(file, kEnd);
    if (result != ListingResult::Done)
        return result;
    file.open = false;
    // Bytes may wait in a buffer until the close: a close that could not write them out
    // is the write failure of the last bytes.
    switch (file.files.Close(file.fcb)) {
    case platform::FileResult::Done: return ListingResult::Done;
    case platform::FileResult::DiskError: return ListingResult::DiskError;
    default: return ListingResult::WriteFailed;
    }
}

void AbandonListingFile(ListingFile& file)
{
    if (!file.open)
        return;
    file.open = false;
    (void)file.files.Close(file.fcb);
}

}  // namespace disk_cataloguer
