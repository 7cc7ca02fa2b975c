/*
 * Checks that names find files and folders whatever their case, on a file system that tells cases
 * apart. Each test makes an entry in one spelling and reaches it in another, through names
 * relative to the working folder or through a full path.
 */
#include "platform/Paths.h"
#include "platform/TextFile.h"
#include "tests/support/WorkingFolder.h"

namespace fs = std::filesystem;

class PathsTest : public WorkingFolderTest {};

TEST_F(PathsTest, FolderMadeInOneCaseIsTheFolderOfAnother)
{
    ASSERT_TRUE(platform::CreateFolder("Incoming"));
    // False because the folder already exists under its other spelling.
    EXPECT_FALSE(platform::CreateFolder("incoming"));
    platform::WriteFileBytes("incoming\\1.dat", "x");
    EXPECT_TRUE(fs::is_regular_file(Folder() / "Incoming" / "1.dat"));
    EXPECT_TRUE(platform::FolderExists("INCOMING"));
    // A single entry shows that no second folder was made beside the first.
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1);
}

TEST_F(PathsTest, FileLeftByHandInCapitalsIsFound)
{
    PutFile("PVSETUP.INI", "[POPSERVER]=#pop\r\n");
    EXPECT_TRUE(platform::FileExists("pvsetup.ini"));
    EXPECT_EQ(platform::ReadTextLines("pvsetup.ini"), std::vector<std::string>{"[POPSERVER]=#pop"});
}

TEST_F(PathsTest, ExactNameWinsOverOtherCase)
{
    PutFile("a.txt", "lower");
    PutFile("A.txt", "upper");
    EXPECT_EQ(platform::ReadFileBytes("A.txt"), "upper");
    EXPECT_EQ(platform::ReadFileBytes("a.txt"), "lower");
}

TEST_F(PathsTest, MissingComponentsAreKeptAsWritten)
{
    ASSERT_TRUE(platform::CreateFolder("Incoming"));
    // INCOMING takes the spelling found on disk; the parts below it match nothing there and stay
    // as given.
    EXPECT_EQ(platform::Resolve("INCOMING/New.dat.attach/Part.bin"), fs::path("Incoming/New.dat.attach/Part.bin"));
}

TEST_F(PathsTest, RenameAndDeleteFollowTheResolvedName)
{
    PutFile("EmailOut.ini", "1");
    EXPECT_TRUE(platform::RenameFile("emailout.ini", "emailout.bak"));
    EXPECT_TRUE(platform::FileExists("EMAILOUT.BAK"));
    EXPECT_TRUE(platform::DeleteFile("EMAILOUT.bak"));
    // The file went with the delete above, so there is nothing left to remove.
    EXPECT_FALSE(platform::DeleteFile("emailout.bak"));
}

TEST_F(PathsTest, FullPathKeepsItsRootAndMatchesCaseBlindly)
{
    PutFile("Report.PDF", "x");
    const std::string full = (Folder() / "report.pdf").string();
    EXPECT_EQ(platform::Resolve(full), Folder() / "Report.PDF");
    EXPECT_EQ(platform::ReadFileBytes(full), "x");
}
