// File services that stand in front of a machine's own: ForwardingFiles passes every
// call on, so a test overrides only the calls it watches or disturbs; WatchedFiles keeps
// the entries ordinary searches hand out and the listing files created and not closed.
// Used by the hardening tests and the cataloguer's fuzz target.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "disk_cataloguer/catalog_record.h"
#include "disk_cataloguer/listing_file.h"
#include "platform/services.h"

namespace testing_support {

class ForwardingFiles : public platform::FileServices {
public:
    explicit ForwardingFiles(platform::FileServices& inner) : inner(inner) {}

    void SetTransferAddress(std::span<uint8_t> area) override { inner.SetTransferAddress(area); }
    platform::ParseResult ParseFileName(std::string_view text, platform::Fcb& fcb) override
    {
        return inner.ParseFileName(text, fcb);
    }
    platform::SearchResult SearchFirst(platform::Fcb& fcb) override { return inner.SearchFirst(fcb); }
    platform::SearchResult SearchNext(platform::Fcb& fcb) override { return inner.SearchNext(fcb); }
    platform::SearchResult SearchFirst(platform::ExtendedFcb& fcb) override { return inner.SearchFirst(fcb); }
    platform::SearchResult SearchNext(platform::ExtendedFcb& fcb) override { return inner.SearchNext(fcb); }
    platform::FileResult Open(platform::Fcb& fcb) override { return inner.Open(fcb); }
    platform::RecordRead ReadSequential(platform::Fcb& fcb) override { return inner.ReadSequential(fcb); }
    platform::FileResult Close(platform::Fcb& fcb) override { return inner.Close(fcb); }
    platform::FileResult Delete(platform::Fcb& fcb) override { return inner.Delete(fcb); }
    platform::FileResult Create(platform::Fcb& fcb) override { return inner.Create(fcb); }
    void SetRandomRecordField(platform::Fcb& fcb) override { inner.SetRandomRecordField(fcb); }
    platform::WriteResult RandomBlockWrite(platform::Fcb& fcb, uint16_t count) override
    {
        return inner.RandomBlockWrite(fcb, count);
    }

protected:
    platform::FileServices& inner;
};

class WatchedFiles final : public ForwardingFiles {
public:
    using ForwardingFiles::ForwardingFiles;
    using ForwardingFiles::SearchFirst;
    using ForwardingFiles::SearchNext;

    void SetTransferAddress(std::span<uint8_t> area) override
    {
        transfer = area;
        inner.SetTransferAddress(area);
    }
    platform::SearchResult SearchFirst(platform::Fcb& fcb) override { return Note(inner.SearchFirst(fcb)); }
    platform::SearchResult SearchNext(platform::Fcb& fcb) override { return Note(inner.SearchNext(fcb)); }
    platform::FileResult Close(platform::Fcb& fcb) override
    {
        openCreated.erase(&fcb);
        return inner.Close(fcb);
    }
    platform::FileResult Create(platform::Fcb& fcb) override
    {
        const platform::FileResult result = inner.Create(fcb);
        if (result == platform::FileResult::Done)
            openCreated.insert(&fcb);
        return result;
    }

    // Entries handed out by ordinary searches since the last call.
    std::vector<std::array<uint8_t, 33>> TakeFound() { return std::exchange(found, {}); }
    std::set<const platform::Fcb*> openCreated;

private:
    platform::SearchResult Note(platform::SearchResult result)
    {
        if (result == platform::SearchResult::Found && transfer.size() >= 33) {
            std::array<uint8_t, 33> bytes{};
            std::copy_n(transfer.begin(), 33, bytes.begin());
            found.push_back(bytes);
        }
        return result;
    }

    std::span<uint8_t> transfer;
    std::vector<std::array<uint8_t, 33>> found;
};

// The listing's entry line for a search result captured on disk `disk` with `flag`.
inline std::string EntryLineOf(const std::array<uint8_t, 33>& found, std::array<char, 3> disk, uint8_t flag)
{
    std::array<uint8_t, disk_cataloguer::kRecordLength> record{};
    disk_cataloguer::BuildCatalogRecord(found, disk, flag, record);
    std::array<uint8_t, disk_cataloguer::kEntryLineLength> line{};
    disk_cataloguer::BuildEntryLine(record, line);
    return std::string(line.begin(), line.end());
}

}  // namespace testing_support
