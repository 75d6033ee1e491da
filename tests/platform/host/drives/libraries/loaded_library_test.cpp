// The load of a library at its first use when many threads reach it together: one
// load, and every thread, the first or one that came while it ran, is given the
// finished table (a thread that saw the load begun must wait for it, never answer
// none). The library is zlib, through a state of the test's own, so the process's
// loads play no part.
#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/host/drives/libraries/codec_library.h"
#include "platform/host/drives/libraries/loaded_library.h"

namespace {

struct Crc32Table {
    decltype(&::crc32) crc32 = nullptr;
};

TEST(LoadOnce, ThreadsThatArriveTogetherShareOneLoadAndEachGetsTheTable)
{
    constexpr int kThreads = 16;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        platform::host::LoadedLibrary<Crc32Table> state;
        std::atomic<int> loads = 0;
        std::atomic<int> waiting = kThreads;
        std::vector<const Crc32Table*> seen(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0)
                    std::this_thread::yield();
                seen[i] = platform::host::LoadOnce(state, platform::host::kZlibFile, "zlib",
                                                   [&](void* l, Crc32Table& t, const char*& missing) {
                                                       loads.fetch_add(1);
                                                       // Resolved many times over, so the others come while it runs.
                                                       for (int n = 0; n < 2000; ++n)
                                                           if (!platform::host::Resolve(l, "crc32", t.crc32, missing))
                                                               return false;
                                                       return true;
                                                   });
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(loads.load(), 1);
        for (int i = 0; i < kThreads; ++i) {
            ASSERT_EQ(seen[i], &state.table) << "thread " << i;
            EXPECT_EQ(seen[i]->crc32(0, reinterpret_cast<const Bytef*>("abc"), 3), 0x352441c2u);
        }
    }
}

TEST(LoadOnce, ALibraryThatCannotBeLoadedAnswersNoneWithItsReasonEveryTime)
{
    platform::host::LoadedLibrary<Crc32Table> state;
    const auto resolve = [](void* l, Crc32Table& t, const char*& missing) {
        return platform::host::Resolve(l, "crc32", t.crc32, missing);
    };
    EXPECT_EQ(platform::host::LoadOnce(state, "libzdos-no-such-library.so.9", "nothing", resolve), nullptr);
    EXPECT_EQ(state.failure.rfind("nothing could not be loaded (", 0), 0u) << state.failure;
    EXPECT_EQ(platform::host::LoadOnce(state, platform::host::kZlibFile, "zlib", resolve), nullptr);
}

}  // namespace
