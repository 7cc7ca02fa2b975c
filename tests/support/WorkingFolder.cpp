#include "tests/support/WorkingFolder.h"

#include "platform/Clock.h"
#include "platform/Guard.h"

#include <fstream>
#include <sstream>

WorkingFolderTest::WorkingFolderTest() : previous_(std::filesystem::current_path())
{
    EXPECT_TRUE(dir_.isValid());
    std::filesystem::current_path(dir_.path().toStdString());
    platform::SetErrorBoxHandlerForTesting([this](const std::string& message) { errorBoxes.push_back(message); });
}

WorkingFolderTest::~WorkingFolderTest()
{
    platform::SetErrorBoxHandlerForTesting(nullptr);
    platform::SetNowForTesting(std::nullopt);
    platform::SetRegionalForTesting(std::nullopt);
    std::filesystem::current_path(previous_);
}

std::filesystem::path WorkingFolderTest::Folder() const
{
    return dir_.path().toStdString();
}

void WorkingFolderTest::PutFile(const std::string& name, const std::string& bytes) const
{
    std::ofstream(Folder() / name, std::ios::binary) << bytes;
}

std::string WorkingFolderTest::FileBytes(const std::string& name) const
{
    std::ifstream in(Folder() / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
