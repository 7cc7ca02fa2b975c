/*
 * Checks how text files are cut into lines and how a file is replaced while its old content is
 * kept. The splitting cases compare lists of lines held in memory. The replacement tests run on
 * real files in the fixture's folder: they put an old file and backup there, call the replacement,
 * then look at the target, the backup and the ".new" file beside them. One test sets an
 * interruption hook that throws in the middle of a save, and the fixture clears it.
 */
#include "platform/Exception.h"
#include "platform/TextFile.h"
#include "tests/support/WorkingFolder.h"

using Lines = std::vector<std::string>;

struct SplitCase {
    const char* name;
    std::string data;
    Lines lines;
};

class SplitLinesTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitLinesTest, EndsLinesAtCrLfAndBareLf)
{
    EXPECT_EQ(platform::SplitLines(GetParam().data), GetParam().lines);
}

// The last row gives its lengths, 6 and 4, because its data holds a zero byte, where a string
// built from the bare literal would end.
INSTANTIATE_TEST_SUITE_P(Cases, SplitLinesTest,
    testing::Values(
        SplitCase{"Empty", "", {}},
        SplitCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
        SplitCase{"BareLf", "a\nb\n", {"a", "b"}},
        SplitCase{"LastLineUnended", "a\r\nb", {"a", "b"}},
        SplitCase{"EmptyLines", "\r\n\n", {"", ""}},
        SplitCase{"LoneCrStaysInLine", "a\rb\r\n", {"a\rb"}},
        SplitCase{"EightBitBytesPass", std::string("\xe9\xff\x00z\r\n", 6), {std::string("\xe9\xff\x00z", 4)}}),
    [](const auto& row) { return std::string(row.param.name); });

class ReplaceFileTest : public WorkingFolderTest {
protected:
    // The hook is set through a free function and not held by the fixture, so left in place it
    // would also cut short the saves of later tests.
    ~ReplaceFileTest() override { platform::SetReplaceInterruptionForTesting(nullptr); }
};

TEST_F(ReplaceFileTest, OldFileBecomesBackupAndNewContentIsComplete)
{
    PutFile("pvsetup.ini", "old\r\n");
    // A backup from an earlier save is there already, so the replacement has to overwrite it.
    PutFile("pvsetup.bak", "older\r\n");
    platform::ReplaceFileKeepingBackup("pvsetup.ini", "pvsetup.bak", "new\r\n", platform::BackupRule::BestEffort);
    EXPECT_EQ(FileBytes("pvsetup.ini"), "new\r\n");
    EXPECT_EQ(FileBytes("pvsetup.bak"), "old\r\n");
    EXPECT_FALSE(std::filesystem::exists(Folder() / "pvsetup.ini.new"));
}

TEST_F(ReplaceFileTest, SaveCutShortLeavesTheOldFileWhole)
{
    PutFile("pvsetup.ini", "old\r\n");
    platform::SetReplaceInterruptionForTesting([] { throw platform::Exception("disk full"); });
    EXPECT_THROW(platform::ReplaceFileKeepingBackup("pvsetup.ini", "pvsetup.bak", "new\r\n",
                                                    platform::BackupRule::BestEffort),
                 platform::Exception);
    EXPECT_EQ(FileBytes("pvsetup.ini"), "old\r\n");
    EXPECT_FALSE(std::filesystem::exists(Folder() / "pvsetup.ini.new"));
}

TEST_F(ReplaceFileTest, FirstSaveNeedsNoOldFile)
{
    // Even the Required rule lets a first save through: with no old file there is nothing to back
    // up.
    platform::ReplaceFileKeepingBackup("emailout.ini", "emailout.bak", "x\r\n", platform::BackupRule::Required);
    EXPECT_EQ(FileBytes("emailout.ini"), "x\r\n");
    EXPECT_FALSE(std::filesystem::exists(Folder() / "emailout.bak"));
}

TEST_F(ReplaceFileTest, ReadingAMissingFileRaisesAnIoError)
{
    try {
        platform::ReadTextLines("nothing.ini");
        FAIL();
    } catch (const platform::Exception& error) {
        EXPECT_NE(std::string(error.what()).find("nothing.ini"), std::string::npos);
    }
}
