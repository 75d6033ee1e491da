// Tests of the disk changer's rules: which image each use of a drive finds as keys are
// read, and how a list file's lines become image paths.
#include <gtest/gtest.h>

#include "platform/host/drives/image/disk_changer.h"
#include "platform/host/drives/image/disk_list.h"

namespace {

using platform::host::ChangerMode;
using platform::host::DiskChanger;

// Each use at a key count, and the image it finds ("" for an empty drive).
struct Use {
    uint64_t keys;
    const char* image;
    bool changed;
};

void Expect(DiskChanger& changer, std::initializer_list<Use> uses)
{
    int n = 0;
    for (const auto& use : uses) {
        SCOPED_TRACE(testing::Message() << "use " << ++n << " at " << use.keys << " keys");
        const platform::host::DiskRef* image = changer.Use(use.keys);
        EXPECT_EQ(image != nullptr ? image->Path() : std::string(), use.image);
        EXPECT_EQ(changer.Changed(), use.changed);
    }
}

TEST(DiskChanger, TakesTheNextImageOnlyAfterAKeyWasRead)
{
    DiskChanger changer({"a.img", "b.img", "c.img"}, ChangerMode::NextOnKey);
    Expect(changer, {
                        {5, "a.img", true},  // the first use takes the first image, whatever the count
                        {5, "a.img", false},
                        {6, "b.img", true},
                        {6, "b.img", false},
                        {9, "c.img", true},  // three keys since the last use still change one disk
                        {10, "", true},      // past the last image the drive is empty
                        {10, "", false},
                        {11, "", false},
                    });
}

TEST(DiskChanger, AFixedImageAndAnEmptyListNeverChange)
{
    DiskChanger fixed({"only.img"}, ChangerMode::Fixed);
    Expect(fixed, {{0, "only.img", true}, {1, "only.img", false}, {7, "only.img", false}});
    DiskChanger empty({}, ChangerMode::NextOnKey);
    Expect(empty, {{0, "", true}, {1, "", false}});
}

// A disk whose search was left with entries unread (the program stopped taking them)
// stays for one more use a key would advance; left unfinished again, it gives way.
TEST(DiskChanger, KeepsADiskLeftUnfinishedOnceThenTakesTheNext)
{
    DiskChanger changer({"a.img", "b.img", "c.img"}, ChangerMode::NextOnKey);
    struct Step {
        bool unfinished;  // how the searches of the disk ended before this use
        uint64_t keys;
        const char* image;
        bool kept;
        bool passedUnfinished;
    };
    const Step steps[] = {
        {false, 1, "a.img", false, false},
        {true, 2, "a.img", true, false},   // a.img left unfinished: kept
        {false, 3, "b.img", false, false},  // read whole this time: the next goes in
        {true, 4, "b.img", true, false},
        {true, 5, "c.img", false, true},    // unfinished again: no second hold
        {true, 5, "c.img", false, false},   // no key: no change, whatever the searches
        {false, 6, "", false, false},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "use " << ++n);
        changer.NoteUnfinished(step.unfinished);
        const platform::host::DiskRef* image = changer.Use(step.keys);
        EXPECT_EQ(image != nullptr ? image->Path() : std::string(), step.image);
        EXPECT_EQ(changer.Kept(), step.kept);
        EXPECT_EQ(changer.PassedUnfinished(), step.passedUnfinished);
    }
    DiskChanger fixed({"only.img"}, ChangerMode::Fixed);
    fixed.NoteUnfinished(true);
    EXPECT_NE(fixed.Use(0), nullptr);
    fixed.NoteUnfinished(true);
    EXPECT_NE(fixed.Use(1), nullptr);
    EXPECT_FALSE(fixed.Kept());
}

TEST(ParseDiskList, OneImageALineRelativeToTheListsFolder)
{
    const std::string text =
        "disk1.img\n"
        "\n"
        "# a comment\n"
        "   # an indented comment\r\n"
        "  sub/disk2.img \t\r\n"
        "/abs/disk3.img\n"
        "\t\n"
        "name with blanks.img";  // no newline at the end
    const std::vector<std::string> expected = {"/lists/disk1.img", "/lists/sub/disk2.img", "/abs/disk3.img",
                                               "/lists/name with blanks.img"};
    EXPECT_EQ(platform::host::ParseDiskList(text, "/lists"), expected);
    EXPECT_TRUE(platform::host::ParseDiskList("\n\n# only comments\n", ".").empty());
}

TEST(FolderOf, GivesTheFolderPartOfAPath)
{
    EXPECT_EQ(platform::host::FolderOf("disks.lst"), ".");
    EXPECT_EQ(platform::host::FolderOf("a/b/disks.lst"), "a/b");
    EXPECT_EQ(platform::host::FolderOf("/disks.lst"), "/");
}

}  // namespace
