#pragma once
// Every test runs in a fresh temporary working folder, with the platform's test seams
// (error box, clock, regional settings) reset, and records the error boxes it raised.
#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

class WorkingFolderTest : public testing::Test {
protected:
    WorkingFolderTest();
    ~WorkingFolderTest() override;

    std::filesystem::path Folder() const;
    // Writes or reads a file in the working folder, bytes exactly as given.
    void PutFile(const std::string& name, const std::string& bytes) const;
    std::string FileBytes(const std::string& name) const;

    std::vector<std::string> errorBoxes;

private:
    QTemporaryDir dir_;
    std::filesystem::path previous_;
};
