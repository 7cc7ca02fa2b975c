#include "platform/SecretStore.h"

#include "platform/Exception.h"
#include "platform/Text.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>
#include <functional>
#include <qt6keychain/keychain.h>

namespace platform {
namespace {

constexpr int kCallTimeoutMs = 1000;
constexpr int kJobTimeoutMs = 5000;

QString ServiceName()
{
    return QStringLiteral("Velmora Postvane");
}

// A connection of its own to the session bus that the environment names now, closed
// again after the checks.
class ScopedSessionBus {
public:
    ScopedSessionBus() : name_(QStringLiteral("vp-secret-store-%1").arg(++serial_)), bus_(Connect(name_)) {}
    ~ScopedSessionBus() { QDBusConnection::disconnectFromBus(name_); }
    ScopedSessionBus(const ScopedSessionBus&) = delete;
    ScopedSessionBus& operator=(const ScopedSessionBus&) = delete;

    bool Connected() const { return bus_.isConnected(); }
    QDBusMessage Call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments) const
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path, interface, method);
        call.setArguments(arguments);
        return bus_.call(call, QDBus::Block, kCallTimeoutMs);
    }

private:
    static QDBusConnection Connect(const QString& name)
    {
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        if (address.isEmpty())
            return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        return QDBusConnection::connectToBus(QString::fromLocal8Bit(address), name);
    }

    static inline int serial_ = 0;
    QString name_;
    QDBusConnection bus_;
};

bool Failed(const QDBusMessage& reply)
{
    return reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty();
}

// Empty when the store can be used; otherwise why not.
std::string WhyUnavailable()
{
    const ScopedSessionBus bus;
    if (!bus.Connected())
        return "there is no session bus";
    const QDBusMessage alias = bus.Call(QStringLiteral("/org/freedesktop/secrets"),
                                        QStringLiteral("org.freedesktop.Secret.Service"),
                                        QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    if (Failed(alias))
        return "the Secret Service does not answer (" + FromQString(alias.errorMessage()) + ")";
    const QString collection = qvariant_cast<QDBusObjectPath>(alias.arguments().constFirst()).path();
    if (collection.isEmpty() || collection == QStringLiteral("/"))
        return "there is no default keyring";
    const QDBusMessage locked = bus.Call(collection, QStringLiteral("org.freedesktop.DBus.Properties"),
                                         QStringLiteral("Get"),
                                         {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
    if (Failed(locked))
        return "the default keyring does not answer (" + FromQString(locked.errorMessage()) + ")";
    if (qvariant_cast<QDBusVariant>(locked.arguments().constFirst()).variant().toBool())
        return "the default keyring is locked";
    return {};
}

// Runs a job, which deletes itself once finished, and hands it to `done` if it
// finishes in time. A job that does not is left behind; it no longer reaches us.
void RunJob(QKeychain::Job* job, const QString& key, const std::function<void(QKeychain::Job&)>& done)
{
    job->setAutoDelete(true);
    job->setKey(key);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool finished = false;
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* finishedJob) {
        finished = true;
        done(*finishedJob);
        loop.quit();
    });
    deadline.start(kJobTimeoutMs);
    job->start();
    if (!finished) // a quit before exec() would be lost
        loop.exec();
}

// Empty when the job finished without error; otherwise why not.
std::string Outcome(QKeychain::Job* job, const QString& key)
{
    std::string failure = "the keyring did not answer in time";
    RunJob(job, key, [&](QKeychain::Job& finished) {
        failure = finished.error() == QKeychain::NoError ? std::string() : FromQString(finished.errorString());
    });
    return failure;
}

} // namespace

SecretStore::SecretStore(std::string key) : key_(std::move(key)) {}

std::string SecretStore::Read() const
{
    if (!Available())
        return {};
    std::string secret;
    RunJob(new QKeychain::ReadPasswordJob(ServiceName()), ToQString(key_), [&](QKeychain::Job& job) {
        if (job.error() != QKeychain::NoError)
            return;
        const QByteArray bytes = static_cast<QKeychain::ReadPasswordJob&>(job).binaryData();
        secret.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    });
    return secret;
}

void SecretStore::Write(const std::string& secret) const
{
    const std::string why = WhyUnavailable();
    if (!why.empty())
        throw Exception(why);
    // A text entry and a binary one are separate items to the keyring, so the old one
    // goes first, whichever kind it was: a lookup might otherwise find the stale one.
    // Having none to delete is no failure.
    const QString key = ToQString(key_);
    (void)Outcome(new QKeychain::DeletePasswordJob(ServiceName()), key);
    auto* job = new QKeychain::WritePasswordJob(ServiceName());
    // A UTF-8 secret is kept as text, which the desktop's own tools show as it is; any
    // other bytes (a password in an 8-bit character set) as binary data, so that they
    // come back exactly and not re-encoded. Both kinds read back as their bytes.
    if (IsValidUtf8(secret))
        job->setTextData(QString::fromStdString(secret));
    else
        job->setBinaryData(QByteArray(secret.data(), static_cast<qsizetype>(secret.size())));
    const std::string failure = Outcome(job, key);
    if (!failure.empty())
        throw Exception(failure);
}

bool SecretStore::Available()
{
    return WhyUnavailable().empty();
}

} // namespace platform
