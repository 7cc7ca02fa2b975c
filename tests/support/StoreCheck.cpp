/*
 * Compares each message file in a store folder with the list of built messages and sorts the
 * result into correct files, faults and leftovers. ReadStore walks the folder; for each .dat file,
 * MessageFileFault finds the built message by its subject line and then checks header, body and
 * attachment folder in turn. The checks return a text that describes the first fault they meet,
 * and an empty text means that all is as built.
 */
#include "tests/support/StoreCheck.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace {

const std::string kAttachSuffix = ".attach";
const std::string kScratchFile = "Temp.mme";

bool EndsWith(const std::string& text, const std::string& end)
{
    // The size test comes first, as the subtraction would wrap around for a text shorter than the
    // ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> CrLfLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Collects only lines that CR LF ends: "a\r\n\r\n" gives "a" and an empty line. Bytes after
    // the last CR LF would be dropped, which is why the caller tests the file's end beforehand.
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    return lines;
}

bool IsNote(const std::string& line)
{
    return line.rfind("File \"", 0) == 0 && EndsWith(line, "\" extracted");
}

// Empty when the lines after the header are the built text and its notes.
std::string BodyFault(const std::vector<std::string>& lines, const BuiltMessage& message)
{
    // Skips date, sender, subject and size. The caller must have made sure of these four lines, or
    // the start iterator would lie past the end.
    const std::vector<std::string> body(lines.begin() + 4, lines.end());
    // Each note takes two lines, a blank one and the note itself. With 3 text lines and 2 notes
    // the body has 7 lines, and the pairs begin at index 3 and 5. The exact count also keeps the
    // indexing below in range.
    if (body.size() != message.text.size() + 2 * message.notes)
        return std::to_string(body.size()) + " body lines, not " + std::to_string(message.text.size() + 2 * message.notes);
    for (size_t i = 0; i < message.text.size(); ++i)
        if (body[i] != message.text[i])
            return "body line " + std::to_string(i + 1) + " is \"" + body[i] + "\", not \"" + message.text[i] + "\"";
    for (size_t k = 0; k < message.notes; ++k) {
        const size_t at = message.text.size() + 2 * k;
        if (!body[at].empty() || !IsNote(body[at + 1]))
            return "no note line for attachment " + std::to_string(k + 1) + ": \"" + body[at + 1] + "\"";
    }
    return {};
}

std::string AttachmentsFault(const fs::path& folder, const BuiltMessage& message)
{
    if (message.attachments.empty())
        return fs::exists(folder) ? "an attachment folder for a message without attachments" : "";
    if (!fs::is_directory(folder))
        return "no attachment folder";
    // The first pass finds attachments that are absent or changed; the second, over the folder,
    // finds entries that nobody attached. Both are needed for an exact match.
    for (const BuiltAttachment& file : message.attachments) {
        const fs::path path = folder / file.name;
        if (!fs::exists(path))
            return "no attachment \"" + file.name + "\"";
        if (ReadFileBytes(path) != ReadFileBytes(file.copy))
            return "attachment \"" + file.name + "\" differs from what was attached";
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const bool attached = std::any_of(message.attachments.begin(), message.attachments.end(),
                                          [&](const BuiltAttachment& file) { return file.name == name; });
        if (!attached && name != kScratchFile)
            return "a file \"" + name + "\" that was not attached";
    }
    return {};
}

// Empty when the file is whole and is one built message; sets subject when it names one.
std::string MessageFileFault(const fs::path& path, const std::vector<BuiltMessage>& built, std::string& subject)
{
    const std::string bytes = ReadFileBytes(path);
    if (!EndsWith(bytes, "\r\n"))
        return "does not end with CR LF";
    const std::vector<std::string> lines = CrLfLines(bytes);
    if (lines.size() < 4)
        return "only " + std::to_string(lines.size()) + " lines";
    // The first built message with this subject is taken, so subjects must be unique within the
    // list for the later checks to compare with the right one. The stored line has a blank before
    // the subject.
    const auto message = std::find_if(built.begin(), built.end(),
                                      [&](const BuiltMessage& m) { return lines[2] == " " + m.subject; });
    if (message == built.end())
        return "subject \"" + lines[2] + "\" of no built message";
    // Set before the remaining checks, so it can be filled although a fault is returned; ReadStore
    // uses it only when there is none.
    subject = message->subject;
    // Only the length of the date line is checked, not the date in it.
    if (lines[0].size() != 23)
        return "date line \"" + lines[0] + "\"";
    if (lines[1] != " " + message->from)
        return "sender \"" + lines[1] + "\"";
    // The size must be decimal digits; its value is not compared with anything.
    if (lines[3].empty() || !std::all_of(lines[3].begin(), lines[3].end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "size line \"" + lines[3] + "\"";
    if (std::string fault = BodyFault(lines, *message); !fault.empty())
        return fault;
    // The attachment folder is named after the whole file name: "7.dat" has "7.dat.attach".
    return AttachmentsFault(fs::path(path.string() + kAttachSuffix), *message);
}

} // namespace

StoreContent ReadStore(const fs::path& storeFolder, const std::vector<BuiltMessage>& built)
{
    StoreContent content;
    if (!fs::exists(storeFolder))
        return content;
    for (const auto& entry : fs::directory_iterator(storeFolder)) {
        const std::string name = entry.path().filename().string();
        if (EndsWith(name, ".dat") && entry.is_regular_file()) {
            std::string subject;
            const std::string fault = MessageFileFault(entry.path(), built, subject);
            // Counting by subject lets a test see a message that was stored twice as 2.
            if (fault.empty())
                ++content.stored[subject];
            else
                content.faults.push_back(name + ": " + fault);
        } else if (EndsWith(name, ".dat" + kAttachSuffix)) {
            // Without the suffix, "7.dat.attach" gives "7.dat". If that file exists, the folder
            // has been or will be judged along with it and is not listed here.
            if (!fs::exists(storeFolder / name.substr(0, name.size() - kAttachSuffix.size())))
                content.leftovers.push_back(name);
        } else {
            content.leftovers.push_back(name);
        }
    }
    return content;
}
