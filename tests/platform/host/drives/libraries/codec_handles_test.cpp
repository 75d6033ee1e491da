// The owner of a codec library's handle: it frees what it holds exactly once, when it
// goes or is reset, frees nothing it was moved out of or gave up, and never frees
// none. The handles here are counters the counting free adds one to.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/host/drives/libraries/codec_handles.h"

namespace {

void CountFree(int* frees) { ++*frees; }

using Counted = platform::host::CodecHandle<int*, CountFree>;

TEST(CodecHandle, FreesItsHandleOnceWhenItGoesAndNoneWhenItHoldsNone)
{
    int frees = 0;
    {
        const Counted held(&frees);
        EXPECT_TRUE(held);
        EXPECT_EQ(held.Get(), &frees);
        const Counted none;
        EXPECT_FALSE(none);
        const Counted madeOfNone(nullptr);
        EXPECT_FALSE(madeOfNone);
    }
    EXPECT_EQ(frees, 1);
}

TEST(CodecHandle, AMoveHandsTheHandleOverAndOnlyTheNewOwnerFreesIt)
{
    int moved = 0;
    int replaced = 0;
    {
        Counted from(&moved);
        Counted to(std::move(from));
        EXPECT_FALSE(from);
        EXPECT_EQ(to.Get(), &moved);
        Counted other(&replaced);
        other = std::move(to);  // frees what `other` held
        EXPECT_EQ(replaced, 1);
        EXPECT_EQ(moved, 0);
        EXPECT_FALSE(to);
        EXPECT_EQ(other.Get(), &moved);
        Counted& self = other;
        other = std::move(self);  // a move onto itself keeps it
        EXPECT_EQ(other.Get(), &moved);
        EXPECT_EQ(moved, 0);
    }
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(replaced, 1);
}

TEST(CodecHandle, ResetFreesTheOldHandleAndReleaseGivesOneUpUnfreed)
{
    int first = 0;
    int second = 0;
    int released = 0;
    {
        Counted handle(&first);
        handle.Reset(&first);  // the same handle again is kept, not freed
        EXPECT_EQ(first, 0);
        handle.Reset(&second);
        EXPECT_EQ(first, 1);
        EXPECT_EQ(handle.Get(), &second);
        handle.Reset();
        EXPECT_EQ(second, 1);
        EXPECT_FALSE(handle);
        handle.Reset(&released);
        EXPECT_EQ(handle.Release(), &released);
        EXPECT_FALSE(handle);
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(released, 0);
}

}  // namespace

namespace {

// zlib's inflater owner: a raw deflate stream inflated, the inflater started again by a
// reset for the next stream (no second init), and ended once however often End is asked.
TEST(ZlibInflater, InflatesStreamAfterStreamThroughOneResetAndEndsOnce)
{
    const std::string text = "the same text, deflated twice";
    std::vector<uint8_t> packed(256);
    z_stream deflater{};
    ASSERT_EQ(deflateInit2(&deflater, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    deflater.avail_in = static_cast<uInt>(text.size());
    deflater.next_out = packed.data();
    deflater.avail_out = static_cast<uInt>(packed.size());
    ASSERT_EQ(deflate(&deflater, Z_FINISH), Z_STREAM_END);
    packed.resize(packed.size() - deflater.avail_out);
    deflateEnd(&deflater);

    platform::host::ZlibInflater inflater;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(inflater.Start(-MAX_WBITS));
        z_stream& z = inflater.Stream();
        std::string out(text.size() + 8, '\0');
        z.next_in = packed.data();
        z.avail_in = static_cast<uInt>(packed.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        ASSERT_EQ(inflater.Library().inflate(&z, Z_FINISH), Z_STREAM_END);
        out.resize(out.size() - z.avail_out);
        EXPECT_EQ(out, text);
    }
    inflater.End();
    inflater.End();  // nothing left to end
    EXPECT_TRUE(inflater.Start(-MAX_WBITS)) << "started anew after its end";
}

}  // namespace
