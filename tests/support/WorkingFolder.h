#pragma once
// Every test runs in a fresh temporary working folder, with the platform's test seams
// (message boxes, clock, regional settings) reset, and records the boxes it raised.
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

    // The message boxes the test raised, by kind; every question is answered
    // with answerYes.
    std::vector<std::string> errorBoxes;
    std::vector<std::string> warningBoxes;
    std::vector<std::string> questions;
    bool answerYes = false;

private:
    QTemporaryDir dir_;
    std::filesystem::path previous_;
};
