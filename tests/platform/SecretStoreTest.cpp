#include "platform/Exception.h"
#include "platform/SecretStore.h"
#include "tests/settings/Keyring.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QThread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Keys of their own, so that these tests never meet the settings tests' entry.
constexpr const char* kRoundTripKey = "secret store round trip";
constexpr const char* kNeverWrittenKey = "secret store never written";

TEST(SecretStoreTest, WrittenSecretIsReadBackAndSeenByTheDesktopTools)
{
    ASSERT_TRUE(platform::SecretStore::Available());
    const platform::SecretStore store(kRoundTripKey);

    store.Write("first pässword #=");
    EXPECT_EQ(store.Read(), "first pässword #=");
    EXPECT_EQ(keyring::LookUp(kRoundTripKey), "first pässword #=");

    store.Write("second");
    EXPECT_EQ(store.Read(), "second");
    EXPECT_EQ(keyring::LookUp(kRoundTripKey), "second");

    store.Write("");
    EXPECT_EQ(store.Read(), "");
    EXPECT_EQ(keyring::LookUp(kRoundTripKey), "");
}

TEST(SecretStoreTest, KeyNeverWrittenReadsEmpty)
{
    EXPECT_EQ(platform::SecretStore(kNeverWrittenKey).Read(), "");
    EXPECT_EQ(keyring::LookUp(kNeverWrittenKey), std::nullopt);
}

// Secret Service stand-ins on a private bus, run on a thread of their own so that
// they can answer while the test thread waits on its call.
enum class Service { None, WithoutDefaultCollection, WithLockedCollection, NeverAnswering };

class FakeCollection : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Collection")
    Q_PROPERTY(bool Locked READ Locked)
public:
    bool Locked() const { return true; }
};

class FakeService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Service")
public:
    explicit FakeService(Service kind) : kind_(kind) {}

public Q_SLOTS:
    QDBusObjectPath ReadAlias(const QString&, const QDBusMessage& call)
    {
        if (kind_ == Service::NeverAnswering)
            call.setDelayedReply(true);
        if (kind_ == Service::WithLockedCollection)
            return QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"));
        return QDBusObjectPath(QStringLiteral("/"));
    }

private:
    Service kind_;
};

class FakeServiceOnBus {
public:
    FakeServiceOnBus(const std::string& address, Service kind)
        : bus_(QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("fake-secrets")))
    {
        if (kind == Service::None)
            return;
        service_ = std::make_unique<FakeService>(kind);
        service_->moveToThread(&thread_);
        collection_.moveToThread(&thread_);
        thread_.start();
        EXPECT_TRUE(bus_.registerObject(QStringLiteral("/org/freedesktop/secrets"), service_.get(),
                                        QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(bus_.registerObject(QStringLiteral("/org/freedesktop/secrets/collection/login"), &collection_,
                                        QDBusConnection::ExportAllProperties));
        EXPECT_TRUE(bus_.registerService(QStringLiteral("org.freedesktop.secrets")));
    }
    ~FakeServiceOnBus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-secrets"));
        thread_.quit();
        thread_.wait();
    }
    FakeServiceOnBus(const FakeServiceOnBus&) = delete;
    FakeServiceOnBus& operator=(const FakeServiceOnBus&) = delete;

private:
    QDBusConnection bus_;
    QThread thread_;
    std::unique_ptr<FakeService> service_;
    FakeCollection collection_;
};

struct UnavailableCase {
    const char* name;
    Service service;
    const char* reason;
};

std::string WriteFailure(const platform::SecretStore& store)
{
    try {
        store.Write("kept nowhere");
    } catch (const platform::Exception& error) {
        return error.what();
    }
    return "no failure";
}

class SecretStoreUnavailableTest : public testing::TestWithParam<UnavailableCase> {};

TEST_P(SecretStoreUnavailableTest, ReadsEmptyAndRefusesToWriteWithoutWaitingForever)
{
    const keyring::PrivateSessionBus bus;
    const FakeServiceOnBus fake(bus.Address(), GetParam().service);
    const keyring::ScopedBusAddress onPrivateBus(bus.Address());
    const platform::SecretStore store(kRoundTripKey);

    EXPECT_FALSE(platform::SecretStore::Available());
    EXPECT_EQ(store.Read(), "");
    EXPECT_THAT(WriteFailure(store), testing::HasSubstr(GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(, SecretStoreUnavailableTest,
                         testing::Values(UnavailableCase{"NoSecretService", Service::None, "does not answer"},
                                         UnavailableCase{"NoDefaultCollection", Service::WithoutDefaultCollection,
                                                         "no default keyring"},
                                         UnavailableCase{"DefaultCollectionLocked", Service::WithLockedCollection,
                                                         "is locked"},
                                         UnavailableCase{"ServiceNeverAnswers", Service::NeverAnswering,
                                                         "does not answer"}),
                         [](const testing::TestParamInfo<UnavailableCase>& row) { return row.param.name; });

TEST(SecretStoreTest, NoSessionBusMeansUnavailable)
{
    const keyring::ScopedBusAddress nowhere(keyring::AddressOfNoBus());
    const platform::SecretStore store(kRoundTripKey);
    EXPECT_FALSE(platform::SecretStore::Available());
    EXPECT_EQ(store.Read(), "");
    EXPECT_THAT(WriteFailure(store), testing::HasSubstr("no session bus"));
}

} // namespace

#include "SecretStoreTest.moc"
