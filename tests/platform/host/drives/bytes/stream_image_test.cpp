// The stream image under a held signal: the decoding stops with no failure kept, and the
// next read goes on from where it stopped, so a run that goes on after a Ctrl-C never
// takes the image for a damaged one.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "platform/host/drives/bytes/stream_image.h"
#include "tests/platform/host/drives/fat_test_images.h"
#include "tests/support/held_interrupt.h"

namespace {

using platform::host::ByteStream;
using platform::host::StreamImage;

// A decoder without end: zeros, as many as asked for.
class Zeros final : public ByteStream {
public:
    ptrdiff_t Read(std::span<uint8_t> out) override
    {
        std::fill(out.begin(), out.end(), uint8_t{0});
        return static_cast<ptrdiff_t>(out.size());
    }
    std::string_view Failure() const override { return {}; }
    std::optional<uint64_t> StatedSize() const override { return std::nullopt; }
};

TEST(StreamImage, AHeldSignalStopsTheDecodingAndTheNextReadGoesOnFromThere)
{
    fat_test::TempDir dir;
    StreamImage image(dir.path);
    ASSERT_TRUE(image.Open(std::make_unique<Zeros>()));
    std::array<uint8_t, 512> sector{};
    // Past the memory part, so that the spill file is written on the way.
    constexpr uint64_t kFar = 6u << 20;
    {
        const testing_support::HeldInterrupt held;
        EXPECT_FALSE(image.ReadAt(kFar, sector));
        EXPECT_EQ(image.Decoded(), 0u);
        EXPECT_EQ(image.Failure(), "");
    }
    EXPECT_TRUE(image.ReadAt(kFar, sector));
    // Decoded to the sector's end, and one byte more: a stream of no stated size is read
    // one byte ahead, so that the read reaching its last byte meets its end and checks.
    EXPECT_EQ(image.Decoded(), kFar + sector.size() + 1);
    EXPECT_EQ(image.Failure(), "");
}

}  // namespace
