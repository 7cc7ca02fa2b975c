/*
 * Checks that secrets kept in the desktop keyring come back unchanged, and that the store copes
 * when no keyring can serve it. The first tests use the session's own Secret Service and look
 * entries up a second time through keyring::LookUp. The unavailable cases start a private bus, put
 * a FakeService on it that gives an unhelpful answer or none, and point the bus address there
 * before using the store. Reading then gives an empty string, while writing throws an exception
 * that states the reason.
 */
#include "platform/Exception.h"
#include "platform/SecretStore.h"
#include "tests/settings/Keyring.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QEventLoop>
#include <QThread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <qt6keychain/keychain.h>

namespace {

// Keys of their own, so that these tests never meet the settings tests' entry.
constexpr const char* kRoundTripKey = "secret store round trip";
// No test may write under this key, or KeyNeverWrittenReadsEmpty would find an entry.
constexpr const char* kNeverWrittenKey = "secret store never written";
constexpr const char* kEarlierEntryKey = "secret store earlier entry";
constexpr const char* kKindChangeKey = "secret store kind change";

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

    // An empty secret is still an entry: the lookup gives an empty string, where a key without an
    // entry gives nullopt.
    store.Write("");
    EXPECT_EQ(store.Read(), "");
    EXPECT_EQ(keyring::LookUp(kRoundTripKey), "");
}

// The name serves both as the test's suffix and as part of its key, so it must be unique among the
// rows.
struct BytesCase {
    const char* name;
    std::string secret;
};

class SecretStoreBytesTest : public testing::TestWithParam<BytesCase> {};

// A password in an 8-bit character set must reach the server as it was typed or read
// from an older settings file, so it cannot come back re-encoded.
TEST_P(SecretStoreBytesTest, SecretComesBackByteForByte)
{
    // ctest runs the rows side by side: each keeps its own entry.
    const platform::SecretStore store(std::string("secret store bytes ") + GetParam().name);
    store.Write(GetParam().secret);
    EXPECT_EQ(store.Read(), GetParam().secret);
}

// The first three rows are not valid UTF-8: a lone \xe4, a sequence cut after \xc3, and bytes that
// cannot begin a character. The last is valid and must not be changed either.
INSTANTIATE_TEST_SUITE_P(, SecretStoreBytesTest,
                         testing::Values(BytesCase{"Latin1Letter", "p\xe4ss"},
                                         BytesCase{"CutUtf8Sequence", "ab\xc3"},
                                         BytesCase{"HighBytesOnly", "\xff\xfe\x80"},
                                         BytesCase{"Utf8Letter", "p\xc3\xa4ss"}),
                         [](const testing::TestParamInfo<BytesCase>& row) { return row.param.name; });

// The keyring holds text and binary entries as separate items: a change of kind must
// not leave the old item behind for the next lookup to find.
TEST(SecretStoreTest, ChangeBetweenTextAndBytesLeavesOnlyTheNewSecret)
{
    const platform::SecretStore store(kKindChangeKey);
    // The kinds alternate, so the change is made twice in each direction.
    for (const std::string secret : {"text one", "bytes \xe4", "text two", "bytes \xf6", "text three"}) {
        store.Write(secret);
        EXPECT_EQ(store.Read(), secret);
    }
    EXPECT_EQ(keyring::LookUp(kKindChangeKey), "text three");
}

// Entries kept by earlier versions of the program, which stored every secret as text.
void WriteAsText(const std::string& key, const QString& text)
{
    QKeychain::WritePasswordJob job(QStringLiteral("Velmora Postvane"));
    // The job lives on the stack; left to delete itself after finishing, it would free memory that
    // was not allocated on the heap.
    job.setAutoDelete(false);
    job.setKey(QString::fromStdString(key));
    job.setTextData(text);
    QEventLoop loop;
    // The job finishes asynchronously, so its error is known once the loop has ended.
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    ASSERT_EQ(job.error(), QKeychain::NoError) << job.errorString().toStdString();
}

TEST(SecretStoreTest, EntryKeptAsTextByEarlierVersionsReadsBackAsBefore)
{
    const platform::SecretStore store(kEarlierEntryKey);
    WriteAsText(kEarlierEntryKey, QStringLiteral("pässword"));
    EXPECT_EQ(store.Read(), "p\xc3\xa4ssword");
    // They kept 8-bit bytes as the Latin-1 letters shown, and gave those back in UTF-8.
    WriteAsText(kEarlierEntryKey, QString::fromLatin1("p\xe4ss"));
    EXPECT_EQ(store.Read(), "p\xc3\xa4ss");
}

TEST(SecretStoreTest, KeyNeverWrittenReadsEmpty)
{
    EXPECT_EQ(platform::SecretStore(kNeverWrittenKey).Read(), "");
    // Reading a missing key must not create an entry for it either.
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
    // Read over the bus as a property; the path to this object is given out in the
    // WithLockedCollection case.
    bool Locked() const { return true; }
};

class FakeService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Service")
public:
    explicit FakeService(Service kind) : kind_(kind) {}

public Q_SLOTS:
    // Tells which collection an alias stands for; the answer depends on kind_, not on the alias
    // asked for.
    QDBusObjectPath ReadAlias(const QString&, const QDBusMessage& call)
    {
        // With a delayed reply Qt sends nothing when the slot returns, so the path returned below
        // is dropped and the caller keeps waiting.
        if (kind_ == Service::NeverAnswering)
            call.setDelayedReply(true);
        if (kind_ == Service::WithLockedCollection)
            return QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"));
        // In the Secret Service protocol the path "/" means that no collection has this alias.
        return QDBusObjectPath(QStringLiteral("/"));
    }

private:
    // Set before the thread starts and not changed afterwards, so the slot reads it without a
    // lock.
    Service kind_;
};

class FakeServiceOnBus {
public:
    // The connection name is shared by the whole process, so two of these objects must not exist
    // at once.
    FakeServiceOnBus(const std::string& address, Service kind)
        : bus_(QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("fake-secrets")))
    {
        // The private bus runs, but nobody owns the service name. The thread is not started, and
        // waiting for it in the destructor returns at once.
        if (kind == Service::None)
            return;
        service_ = std::make_unique<FakeService>(kind);
        // Qt delivers calls in the thread an object belongs to, so the fake can answer while the
        // test thread is blocked.
        service_->moveToThread(&thread_);
        collection_.moveToThread(&thread_);
        thread_.start();
        EXPECT_TRUE(bus_.registerObject(QStringLiteral("/org/freedesktop/secrets"), service_.get(),
                                        QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(bus_.registerObject(QStringLiteral("/org/freedesktop/secrets/collection/login"), &collection_,
                                        QDBusConnection::ExportAllProperties));
        // The name is claimed last, so that whoever sees the service finds its objects in place.
        EXPECT_TRUE(bus_.registerService(QStringLiteral("org.freedesktop.secrets")));
    }
    ~FakeServiceOnBus()
    {
        // Frees the connection name for the next case; the thread must then end before its members
        // are destroyed.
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

// Gives the text of the exception that Write throws. If it throws none, "no failure" contains none
// of the expected reasons, so the comparison fails.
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
    // The fake connects to the bus, so it is declared after it and destroyed before it.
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
