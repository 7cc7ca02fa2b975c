#pragma once
// Reads a message store folder back and compares it with what the mailer built: every
// message file must be whole and be one built message (date line, sender, subject,
// size, text lines, a note per attachment), and its attachment folder must hold
// exactly the files that were attached, byte for byte ("Temp.mme", the client's
// scratch file, may stay beside them).
#include "tests/support/MailboxBuilder.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct StoreContent {
    std::vector<std::string> faults;   // one text per message file that is not as built
    std::map<std::string, int> stored; // subject -> how many whole, correct files hold it
    // What a killed check may leave and the listing never reads: "*.partial" files and
    // attachment folders without their message file.
    std::vector<std::string> leftovers;
};

StoreContent ReadStore(const std::filesystem::path& storeFolder, const std::vector<BuiltMessage>& built);
