/*
 * Checks which folder the program picks to work in, and how it enters that folder. The choice is
 * tested as a plain function of an environment lookup, so the cases pass a fake one and the
 * variables of the test process play no part. Entering is tested on real folders below the
 * fixture's temporary one, and it changes the current folder of the whole process. Later reads and
 * writes by bare file name depend on that change.
 */
#include "platform/WorkingFolder.h"

#include "platform/Exception.h"
#include "platform/TextFile.h"
#include "tests/support/WorkingFolder.h"

#include <map>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A stand-in for the process environment: only the names given are set.
platform::EnvironmentLookup FakeEnvironment(std::map<std::string, std::string> variables)
{
    // Gives a null pointer for a name not in the map, as getenv does, which keeps an unset
    // variable apart from an empty one. The pointers lead into the map held by the lambda, so they
    // last as long as the lookup itself.
    return [variables = std::move(variables)](const char* name) -> const char* {
        const auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
    };
}

fs::path AccountHome()
{
    // Asks the account database for the user running the test, so the answer does not depend on
    // HOME.
    return getpwuid(getuid())->pw_dir;
}

} // namespace

struct ChoiceCase {
    const char* name;
    std::map<std::string, std::string> environment;
    fs::path expected; // empty: the account's home folder + "VelmoraPostvane"
};

void PrintTo(const ChoiceCase& row, std::ostream* out)
{
    *out << row.name;
}

class ChooseWorkingFolderTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseWorkingFolderTest, FollowsVelmoraHomeThenTheHomeFolder)
{
    const ChoiceCase& row = GetParam();
    // The account's home differs between machines and can't be written in the table, so an empty
    // path there stands for it.
    const fs::path expected = row.expected.empty() ? AccountHome() / "VelmoraPostvane" : row.expected;
    EXPECT_EQ(platform::ChooseWorkingFolder(FakeEnvironment(row.environment)), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChooseWorkingFolderTest,
    testing::Values(
        ChoiceCase{"VelmoraHomeWins", {{"VELMORA_HOME", "/srv/mail"}, {"HOME", "/home/ann"}}, "/srv/mail"},
        ChoiceCase{"VelmoraHomeWithoutHome", {{"VELMORA_HOME", "/srv/mail"}}, "/srv/mail"},
        ChoiceCase{"HomeFolderByDefault", {{"HOME", "/home/ann"}}, "/home/ann/VelmoraPostvane"},
        ChoiceCase{"EmptyVelmoraHomeIsUnset", {{"VELMORA_HOME", ""}, {"HOME", "/home/ann"}},
                   "/home/ann/VelmoraPostvane"},
        ChoiceCase{"NoHomeUsesTheAccount", {}, ""},
        ChoiceCase{"EmptyHomeUsesTheAccount", {{"HOME", ""}}, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// The fixture puts each test in a temporary folder and goes back afterwards.
class EnterWorkingFolderTest : public WorkingFolderTest {};

TEST_F(EnterWorkingFolderTest, MissingFolderIsMadeWithItsParentsAndFilesGoThere)
{
    const fs::path folder = Folder() / "a" / "b" / "VelmoraPostvane";
    platform::EnterWorkingFolder(folder);
    // Compares the folders themselves and not their spelling, so a symbolic link in the temporary
    // path does no harm.
    EXPECT_TRUE(fs::equivalent(fs::current_path(), folder));
    platform::WriteFileBytes("pvsetup.ini", "x");
    EXPECT_TRUE(fs::is_regular_file(folder / "pvsetup.ini"));
    EXPECT_FALSE(fs::exists(Folder() / "pvsetup.ini"));
}

TEST_F(EnterWorkingFolderTest, ExistingFolderIsEnteredAsItIs)
{
    fs::create_directory(Folder() / "home");
    PutFile("home/emailout.ini", "kept");
    platform::EnterWorkingFolder(Folder() / "home");
    EXPECT_TRUE(fs::equivalent(fs::current_path(), Folder() / "home"));
    EXPECT_EQ(platform::ReadFileBytes("emailout.ini"), "kept");
}

TEST_F(EnterWorkingFolderTest, FolderThatCannotBeMadeIsReportedAndTheCurrentFolderStays)
{
    // A regular file in the parent's place makes creation fail whatever rights the user has, root
    // included.
    PutFile("taken", "a file where the folder should be");
    const fs::path folder = Folder() / "taken" / "VelmoraPostvane";
    try {
        platform::EnterWorkingFolder(folder);
        FAIL() << "no error";
    } catch (const platform::Exception& error) {
        EXPECT_NE(std::string(error.what()).find(folder.string()), std::string::npos) << error.what();
    }
    // The failed call must not leave the process halfway, since bare file names would then lead to
    // another folder.
    EXPECT_TRUE(fs::equivalent(fs::current_path(), Folder()));
}
