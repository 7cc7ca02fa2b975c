// Our side of the POP3 benchmark: a real mail check, without a window, into the store
// of a working folder; or the listing of that store. Prints one JSON line.
//
//   pop3_bench_check check FOLDER HOST PORT USER PASSWORD
//       {"stored": messages in the list afterwards, "stall_ms": the longest gap between
//        two ticks of a 10 ms timer during the check}
//   pop3_bench_check list FOLDER
//       {"listed": messages in the list}
#include "incomingmail/MailCheck.h"
#include "incomingmail/MessageStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace {

constexpr int kTickMs = 10;

// The longest time the event loop left a 10 ms timer waiting while `work` ran.
template <typename Work>
double LongestTimerGapMs(Work work)
{
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    ticker.start(kTickMs);
    work();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    return static_cast<double>(longest) / 1e6;
}

int Check(char** argv)
{
    TPop3Client client;
    client.Port = std::stoi(argv[4]);
    incomingmail::TMessageStore store;
    store.LoadMessageList();
    const incomingmail::TPopAccount account{argv[3], argv[5], argv[6], false};
    std::string shown;
    incomingmail::TMailCheckView view;
    view.SetMessage = [&shown](const std::string& text) { shown = text; };
    incomingmail::TMailCheck check(client, store, [&account] { return account; }, view);
    check.ApplyAccountSettings();
    const double stall = LongestTimerGapMs([&check] { check.CheckMail(); });
    if (shown.rfind("ERROR", 0) == 0) {
        std::fprintf(stderr, "check failed: %s\n", shown.c_str());
        return 1;
    }
    std::printf("{\"stored\": %d, \"stall_ms\": %.1f}\n", store.messagecount(), stall);
    return 0;
}

int List()
{
    incomingmail::TMessageStore store;
    store.LoadMessageList();
    std::printf("{\"listed\": %d}\n", store.messagecount());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 2 ? argv[1] : "";
    if (!((mode == "check" && argc == 7) || (mode == "list" && argc == 3))) {
        std::fprintf(stderr, "usage: %s check FOLDER HOST PORT USER PASSWORD | list FOLDER\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    try {
        std::filesystem::current_path(argv[2]);
        return mode == "check" ? Check(argv) : List();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s failed: %s\n", mode.c_str(), e.what());
        return 1;
    }
}
