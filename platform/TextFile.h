#pragma once
// Text files as the program keeps them: lines of bytes ended by CR LF on writing;
// on reading, CR LF and a bare LF both end a line. Bytes pass through unchanged.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::vector<std::string> SplitLines(std::string_view data);
// Each line followed by CR LF.
std::string JoinLines(const std::vector<std::string>& lines);

// Whole-file access by name in the working folder; failures raise platform::Exception
// with the system's error text.
std::string ReadFileBytes(const std::string& name);
std::vector<std::string> ReadTextLines(const std::string& name);
void WriteFileBytes(const std::string& name, std::string_view bytes);

enum class BackupRule {
    BestEffort, // a failed move to the backup still lets the save go on
    Required,   // a failed move to the backup stops the save; the file stays as it was
};

// Replaces a file so that a save cut short never leaves it truncated: the complete
// new content is written beside it and flushed to disk, the old backup is deleted,
// the current file becomes the backup, and the new file is moved into place.
void ReplaceFileKeepingBackup(const std::string& name, const std::string& backupName,
                              std::string_view content, BackupRule rule);

// Test seam: called between writing the new content and moving files; a test makes
// it throw to stand for a crash at that point. Empty by default.
void SetReplaceInterruptionForTesting(void (*hook)());

} // namespace platform
