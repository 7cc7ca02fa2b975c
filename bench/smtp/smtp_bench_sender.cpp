// Sends one message through TSmtpClient: the sender side of the SMTP benchmark.
// Usage: smtp_bench_sender HOST PORT FROM TO SUBJECT BODYFILE [ATTACHMENT...]
// (file names relative to the working folder).
#include "platform/TextFile.h"
#include "transport/smtp/SmtpClient.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s HOST PORT FROM TO SUBJECT BODYFILE [ATTACHMENT...]\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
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
        client.Connect();
        client.SendMail();
        client.Disconnect();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "send failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
