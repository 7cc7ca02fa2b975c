// One delete-on-read mail check without a window, into the store of a working folder:
// the process that the crash test kills at random moments.
// Usage: incoming_crash_check FOLDER PORT USER PASSWORD
#include "incomingmail/MailCheck.h"
#include "incomingmail/MessageStore.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FOLDER PORT USER PASSWORD\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    try {
        std::filesystem::current_path(argv[1]);
        TPop3Client client;
        incomingmail::TMessageStore store;
        store.LoadMessageList();
        const incomingmail::TPopAccount account{"127.0.0.1", argv[3], argv[4], true, std::stoi(argv[2])};
        std::string shown;
        incomingmail::TMailCheckView view;
        view.SetMessage = [&shown](const std::string& text) { shown = text; };
        incomingmail::TMailCheck check(client, store, [&account] { return account; }, view);
        check.ApplyAccountSettings();
        check.CheckMail();
        if (shown.rfind("ERROR", 0) == 0) {
            std::fprintf(stderr, "check failed: %s\n", shown.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "check failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
