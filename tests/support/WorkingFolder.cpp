/*
 * Gives each test an empty current folder and records message boxes instead of showing them. The
 * constructor redirects both, and the destructor undoes this along with clock and regional
 * settings a test may have replaced.
 */
#include "tests/support/WorkingFolder.h"

#include "platform/Clock.h"
#include "platform/MessageBoxes.h"

#include <fstream>
#include <sstream>

WorkingFolderTest::WorkingFolderTest() : previous_(std::filesystem::current_path())
{
    EXPECT_TRUE(dir_.isValid());
    std::filesystem::current_path(dir_.path().toStdString());
    // The handler holds this object's address, so the destructor must remove it. answerYes is read
    // at each call, so a test can change the answer between boxes.
    platform::SetMessageBoxHandlerForTesting([this](platform::TBoxKind kind, const std::string& text) {
        switch (kind) {
        case platform::TBoxKind::Error: errorBoxes.push_back(text); break;
        case platform::TBoxKind::Warning: warningBoxes.push_back(text); break;
        case platform::TBoxKind::Question: questions.push_back(text); break;
        }
        return answerYes;
    });
}

WorkingFolderTest::~WorkingFolderTest()
{
    platform::SetMessageBoxHandlerForTesting(nullptr);
    platform::SetNowForTesting(std::nullopt);
    platform::SetRegionalForTesting(std::nullopt);
    // Leaves the temporary folder before dir_ is destroyed.
    std::filesystem::current_path(previous_);
}

std::filesystem::path WorkingFolderTest::Folder() const
{
    return dir_.path().toStdString();
}

void WorkingFolderTest::PutFile(const std::string& name, const std::string& bytes) const
{
    // The unnamed stream closes at the end of the statement, so the bytes are written out on
    // return.
    std::ofstream(Folder() / name, std::ios::binary) << bytes;
}

std::string WorkingFolderTest::FileBytes(const std::string& name) const
{
    std::ifstream in(Folder() / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
