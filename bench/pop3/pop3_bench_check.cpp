// Our side of the POP3 benchmark: a real mail check, without a window, into the store
// of a working folder; or the listing of that store. Prints one JSON line.
//
//   pop3_bench_check check FOLDER HOST PORT USER PASSWORD [tls|starttls] [delete]
//       (delete: with delete-on-read on)
//       {"stored": messages in the list afterwards, "stall_ms": the longest gap between
//        two ticks of a 10 ms timer during the check, "stall_outside_flush_ms": the
//        longest such gap that does not span the store's flush to disk before QUIT,
//        "fetch_ms": from the start of the check to the progress text of its last
//        message, "flush_ms": from there to the end of the flush, 0 without one,
//        "check_ms": the whole check, QUIT included, "peak_kb": peak resident memory}
//   pop3_bench_check list FOLDER
//       {"listed": messages in the list, "peak_kb": peak resident memory}
#include "bench/PeakMemory.h"
#include "bench/TimerWatch.h"
#include "incomingmail/MailCheck.h"
#include "incomingmail/MessageStore.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

int Check(int argc, char** argv)
{
    TPop3Client client;
    incomingmail::TMessageStore store;
    store.LoadMessageList();
    const std::vector<std::string> options(argv + 7, argv + argc);
    const auto HasOption = [&options](const char* option) {
        return std::find(options.begin(), options.end(), option) != options.end();
    };
    const TSecurity security = HasOption("tls")        ? TSecurity::Tls
                               : HasOption("starttls") ? TSecurity::StartTls
                                                       : TSecurity::None;
    const incomingmail::TPopAccount account{argv[3], argv[5], argv[6], HasOption("delete"),
                                            std::stoi(argv[4]), security};
    std::string shown;
    double fetched = 0;
    double flushed = 0;
    std::unique_ptr<TimerWatch> watch;
    incomingmail::TMailCheckView view;
    view.SetMessage = [&](const std::string& text) {
        shown = text;
        fetched = watch->ElapsedMs();
    };
    incomingmail::TMailCheck check(client, store, [&account] { return account; }, view);
    check.ApplyAccountSettings();
    watch = std::make_unique<TimerWatch>();
    store.SetFlushObserverForTesting([&] {
        watch->Mark();
        flushed = watch->ElapsedMs();
    });
    check.CheckMail();
    watch->Finish();
    if (shown.rfind("ERROR", 0) == 0) {
        std::fprintf(stderr, "check failed: %s\n", shown.c_str());
        return 1;
    }
    std::printf("{\"stored\": %d, \"stall_ms\": %.1f, \"stall_outside_flush_ms\": %.1f, \"fetch_ms\": %.1f, "
                "\"flush_ms\": %.1f, \"check_ms\": %.1f, \"peak_kb\": %ld}\n",
                store.messagecount(), watch->LongestMs(), watch->LongestUnmarkedMs(), fetched,
                flushed > 0 ? flushed - fetched : 0.0, watch->ElapsedMs(), PeakResidentKb());
    return 0;
}

int List()
{
    incomingmail::TMessageStore store;
    store.LoadMessageList();
    std::printf("{\"listed\": %d, \"peak_kb\": %ld}\n", store.messagecount(), PeakResidentKb());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 2 ? argv[1] : "";
    if (!((mode == "check" && argc >= 7 && argc <= 9) || (mode == "list" && argc == 3))) {
        std::fprintf(stderr, "usage: %s check FOLDER HOST PORT USER PASSWORD [tls|starttls] [delete] | list FOLDER\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    try {
        std::filesystem::current_path(argv[2]);
        return mode == "check" ? Check(argc, argv) : List();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s failed: %s\n", mode.c_str(), e.what());
        return 1;
    }
}
