// Sends one message through TSmtpClient: the sender side of the SMTP benchmark. While
// it sends, a 10 ms timer runs as a window's would; the longest gap between its ticks
// (how long the event loop was held up) is printed on stdout. With --progress, a
// 100 ms timer also reads the client's progress and makes its text, as the compose
// window's progress display does, so that its cost shows beside the plain send.
// With --starttls USER PASSWORD it sends over STARTTLS and logs in first; the server's
// CA is OpenSSL's SSL_CERT_FILE.
// Usage: smtp_bench_sender [--progress] [--starttls USER PASSWORD] HOST PORT FROM TO
//        SUBJECT BODYFILE [ATTACHMENT...] (file names relative to the working folder).
#include "bench/PeakMemory.h"
#include "bench/TimerWatch.h"
#include "platform/TextFile.h"
#include "transport/smtp/SmtpClient.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace {

// "SENDING n %" ten times a second, from the two counters the window reads.
class ProgressReader {
public:
    explicit ProgressReader(const TSmtpClient& client) : client_(client)
    {
        ticker_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker_, &QTimer::timeout, &ticker_, [this] { Read(); });
    }
    void Start() { ticker_.start(100); }

private:
    void Read()
    {
        const std::uint64_t size = client_.MessageSize();
        text_ = QStringLiteral("SENDING %1 %").arg(size > 0 ? client_.MessageBytesSent() * 100 / size : 0);
    }

    const TSmtpClient& client_;
    QTimer ticker_;
    QString text_;
};

} // namespace

int main(int argc, char** argv)
{
    bool progress = false;
    std::optional<std::pair<std::string, std::string>> login;
    for (;;) {
        const std::string option = argc > 1 ? argv[1] : "";
        const int taken = option == "--progress" ? 1 : option == "--starttls" && argc > 3 ? 3 : 0;
        if (taken == 0)
            break;
        if (taken == 1)
            progress = true;
        else
            login.emplace(argv[2], argv[3]);
        argc -= taken;
        argv += taken;
    }
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: %s [--progress] [--starttls USER PASSWORD] HOST PORT FROM TO SUBJECT BODYFILE "
                     "[ATTACHMENT...]\n",
                     argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    std::optional<TimerWatch> watch;
    try {
        TSmtpClient client;
        ProgressReader reader(client);
        if (progress)
            reader.Start();
        client.Host = argv[1];
        client.Port = std::stoi(argv[2]);
        client.TimeOut = 30000;
        client.UserID = "client.test";
        if (login) {
            client.Security = TSecurity::StartTls;
            client.RequireLogin = true;
            client.UserID = login->first;
            client.Password = login->second;
        }
        client.PostMessage.FromAddress = argv[3];
        client.PostMessage.ToAddress = {argv[4]};
        client.PostMessage.Subject = argv[5];
        client.PostMessage.Body = platform::ReadTextLines(argv[6]);
        for (int i = 7; i < argc; ++i)
            client.PostMessage.Attachments.push_back(argv[i]);
        watch.emplace();
        client.Connect();
        client.SendMail();
        client.Disconnect();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "send failed: %s\n", e.what());
        return 1;
    }
    watch->Finish();
    std::printf("longest timer gap %.1f ms\npeak memory %ld kB\n", watch->LongestMs(), PeakResidentKb());
    return 0;
}
