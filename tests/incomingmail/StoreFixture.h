#pragma once
// A working folder with a store folder, and a mailbox held in memory that the store
// retrieves from as it would through the POP3 client: attachments are written into the
// folder it is given, and a retrieval can fail halfway.
#include "incomingmail/MessageStore.h"
#include "tests/support/WorkingFolder.h"
#include "transport/socket/SockClient.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct FakeMessage {
    std::string from = " Ann <ann@example.com>";
    std::string subject = " Hello";
    int64_t bytes = 1234;
    std::vector<std::string> header{"From: Ann <ann@example.com>", "Date: Mon, 5 Mar 2001 14:27:31 +0100", ""};
    std::vector<std::string> body{"Line one", "Line two"};
    std::vector<std::pair<std::string, std::string>> attachments; // name, bytes
    bool failsHalfway = false; // the connection drops after the first attachment
};

class FakeMailbox {
public:
    int Add(FakeMessage message)
    {
        messages_.push_back(std::move(message));
        return static_cast<int>(messages_.size());
    }
    FakeMessage& operator[](int index) { return messages_.at(static_cast<size_t>(index - 1)); }

    TSummary Summary(int index) const
    {
        const FakeMessage& message = messages_.at(static_cast<size_t>(index - 1));
        TSummary summary;
        summary.From = message.from;
        summary.Subject = message.subject;
        summary.Bytes = message.bytes;
        return summary;
    }

    incomingmail::TRetrieveMessage Retrieve()
    {
        return [this](int index, const std::string& attachFilePath,
                      const std::function<void()>& makeFolder) -> const TMailMessage& {
            const FakeMessage& message = messages_.at(static_cast<size_t>(index - 1));
            retrievals.push_back(index);
            attachFilePaths.push_back(attachFilePath);
            retrieved_ = TMailMessage{};
            for (const std::string& line : message.header)
                retrieved_.Header.Add(line);
            retrieved_.Body = message.body;
            for (const auto& [name, bytes] : message.attachments) {
                makeFolder();
                std::ofstream(attachFilePath + name, std::ios::binary) << bytes;
                if (message.failsHalfway)
                    throw ESockError("Connection closed by the server");
                retrieved_.Attachments.push_back(name);
            }
            if (message.failsHalfway)
                throw ESockError("Connection closed by the server");
            return retrieved_;
        };
    }

    std::vector<int> retrievals;
    std::vector<std::string> attachFilePaths;

private:
    std::vector<FakeMessage> messages_;
    TMailMessage retrieved_;
};

class StoreFixture : public WorkingFolderTest {
protected:
    StoreFixture() { std::filesystem::create_directory(Folder() / "incoming"); }

    // Stores server message index of the mailbox.
    void Store(int index) { store.StoreMessage(mailbox.Summary(index), index, mailbox.Retrieve()); }
    int StoreNew(FakeMessage message) // adds it to the mailbox and stores it
    {
        const int index = mailbox.Add(std::move(message));
        Store(index);
        return index;
    }

    // The names in the store folder, sorted.
    std::vector<std::string> StoreEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Folder() / "incoming"))
            names.push_back(std::filesystem::relative(entry.path(), Folder() / "incoming").string());
        std::sort(names.begin(), names.end());
        return names;
    }

    incomingmail::TMessageStore store;
    FakeMailbox mailbox;
};
