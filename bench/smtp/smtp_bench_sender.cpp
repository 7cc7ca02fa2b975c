// Sends one message through TSmtpClient: the sender side of the SMTP benchmark. While
// it sends, a 10 ms timer runs as a window's would; the longest gap between its ticks
// (how long the event loop was held up) is printed on stdout.
// Usage: smtp_bench_sender HOST PORT FROM TO SUBJECT BODYFILE [ATTACHMENT...]
// (file names relative to the working folder).
#include "platform/TextFile.h"
#include "transport/smtp/SmtpClient.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// The longest time between two ticks of a 10 ms timer, from Start on.
class TimerGapProbe {
public:
    TimerGapProbe()
    {
        ticker_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker_, &QTimer::timeout, &ticker_, [this] { Tick(); });
    }
    void Start()
    {
        last_ = Clock::now();
        ticker_.start(10);
    }
    double LongestMs()
    {
        Tick();
        return std::chrono::duration<double, std::milli>(longest_).count();
    }

private:
    void Tick()
    {
        const auto now = Clock::now();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }

    QTimer ticker_;
    Clock::time_point last_;
    Clock::duration longest_{};
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s HOST PORT FROM TO SUBJECT BODYFILE [ATTACHMENT...]\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    TimerGapProbe probe;
    try {
        TSmtpClient client;
        client.Host = argv[1];
        client.Port = std::stoi(argv[2]);
        client.TimeOut = 30000;
        client.UserID = "client.test";
        client.PostMessage.FromAddress = argv[3];
        client.PostMessage.ToAddress = {argv[4]};
        client.PostMessage.Subject = argv[5];
        client.PostMessage.Body = platform::ReadTextLines(argv[6]);
        for (int i = 7; i < argc; ++i)
            client.PostMessage.Attachments.push_back(argv[i]);
        probe.Start();
        client.Connect();
        client.SendMail();
        client.Disconnect();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "send failed: %s\n", e.what());
        return 1;
    }
    std::printf("longest timer gap %.1f ms\n", probe.LongestMs());
    return 0;
}
