/*
 * Runs the Python builder, waits for it to end, and turns the JSON manifest it leaves behind into
 * BuiltMessage records. The manifest is read after a clean exit, so a failed build throws instead
 * of yielding half a mailbox. The expected values in the records come from the builder itself;
 * nothing here parses the stored mail. ReadFileBytes gives tests the raw content of a file for
 * comparison.
 */
#include "tests/support/MailboxBuilder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// The manifest gives bytes as the characters of the same numbers.
std::string Bytes(const QJsonValue& value)
{
    // The UTF-8 bytes C3 A9 arrive as the two characters U+00C3 U+00A9 and become two bytes again.
    // toUtf8 would make four of them.
    return value.toString().toLatin1().toStdString();
}

// A member the manifest lacks becomes an empty string, an empty list or 0, without an error.
BuiltMessage ParseMessage(const QJsonObject& object)
{
    BuiltMessage message;
    message.subject = Bytes(object.value(QLatin1String("subject")));
    message.from = Bytes(object.value(QLatin1String("from")));
    message.shownSubject = Bytes(object.value(QLatin1String("shownSubject")));
    message.shownFrom = Bytes(object.value(QLatin1String("shownFrom")));
    message.date = Bytes(object.value(QLatin1String("date")));
    for (const QJsonValue line : object.value(QLatin1String("text")).toArray())
        message.text.push_back(Bytes(line));
    for (const QJsonValue value : object.value(QLatin1String("attachments")).toArray()) {
        const QJsonObject file = value.toObject();
        message.attachments.push_back({Bytes(file.value(QLatin1String("name"))),
                                       file.value(QLatin1String("size")).toInteger(),
                                       file.value(QLatin1String("sha256")).toString().toStdString(),
                                       file.value(QLatin1String("copy")).toString().toStdString()});
    }
    message.notes = static_cast<size_t>(object.value(QLatin1String("notes")).toInt());
    return message;
}

} // namespace

std::vector<BuiltMessage> BuildMailbox(const std::filesystem::path& maildir, const std::filesystem::path& attached,
                                       const std::vector<std::string>& kinds)
{
    const std::filesystem::path manifest = attached / "manifest.json";
    QStringList arguments = {QStringLiteral(VP_MAILBOX_BUILDER_SCRIPT),
                             QStringLiteral("--maildir"), QString::fromStdString(maildir.string()),
                             QStringLiteral("--attached"), QString::fromStdString(attached.string()),
                             QStringLiteral("--manifest"), QString::fromStdString(manifest.string())};
    // The kinds follow the options as separate arguments. No shell is involved, so blanks in paths
    // need no quoting.
    for (const std::string& kind : kinds)
        arguments << QString::fromStdString(kind);
    QProcess builder;
    // The script's error output goes straight to the test's own, where a Python traceback explains
    // the short exception below.
    builder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    builder.start(QStringLiteral("/usr/bin/python3"), arguments);
    // waitForFinished is false on a failed start or after 120 seconds. The exit status is tested
    // before the exit code, which means nothing after a crash.
    if (!builder.waitForFinished(120000) || builder.exitStatus() != QProcess::NormalExit || builder.exitCode() != 0)
        throw std::runtime_error("mailbox builder failed");
    QFile file(QString::fromStdString(manifest.string()));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("mailbox builder wrote no manifest");
    std::vector<BuiltMessage> messages;
    for (const QJsonValue value : QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("messages")).toArray())
        messages.push_back(ParseMessage(value.toObject()));
    return messages;
}

std::vector<std::string> EveryMessageKind()
{
    return {"plain", "multipart", "base64", "uuencode", "names"};
}

std::string ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    // With an empty file this sets the fail bit of bytes, which does no harm: str() still returns
    // "".
    bytes << in.rdbuf();
    return bytes.str();
}
