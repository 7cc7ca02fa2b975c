/*
 * Reads the keyring through the secret-tool program and manages the session bus that keyring
 * access goes through. ScopedBusAddress swaps the bus address in the environment and puts it back,
 * so such objects must end in the reverse order of their making. AddressOfNoBus gives an address
 * to swap in, and PrivateSessionBus runs its own dbus-daemon, whose printed address can be used in
 * the same way.
 */
#include "tests/settings/Keyring.h"

#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace keyring {
namespace {

constexpr int kChildWaitMs = 10000;

std::string BusConfig(const std::string& socketFolder)
{
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type>"
           "<listen>unix:dir=" + socketFolder + "</listen>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
}

std::string SocketFolder()
{
    // One folder for the whole process, made at the first call and removed at exit.
    static QTemporaryDir folder;
    return folder.path().toStdString();
}

} // namespace

std::optional<std::string> LookUp(const std::string& key)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("user"),
                                               QString::fromStdString(key), QStringLiteral("server"),
                                               QStringLiteral("Velmora Postvane")});
    EXPECT_TRUE(tool.waitForFinished(kChildWaitMs)) << "secret-tool did not finish";
    // A missing entry ends the tool with a failure code and gives nothing, while an entry holding
    // an empty password gives an empty string.
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput().toStdString();
}

ScopedBusAddress::ScopedBusAddress(const std::string& address)
{
    // Copied before setenv, which may make the pointer from getenv invalid. When the variable was
    // not set, previous_ stays empty and the destructor unsets it again.
    if (const char* current = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        previous_ = current;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

ScopedBusAddress::~ScopedBusAddress()
{
    if (previous_)
        setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

std::string AddressOfNoBus()
{
    return "unix:path=" + SocketFolder() + "/no-bus-here";
}

PrivateSessionBus::PrivateSessionBus() : configPath_(SocketFolder() + "/bus.conf")
{
    std::ofstream(configPath_) << BusConfig(SocketFolder());
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                   QStringLiteral("--config-file=") + QString::fromStdString(configPath_)});
    // The address is ready once a whole line has come. The loop also ends when the daemon stops or
    // stays silent for 10 seconds, and the empty address is then reported below.
    while (daemon_.state() != QProcess::NotRunning && !daemon_.canReadLine())
        if (!daemon_.waitForReadyRead(kChildWaitMs))
            break;
    address_ = daemon_.readLine().trimmed().toStdString();
    EXPECT_FALSE(address_.empty()) << "dbus-daemon gave no address: " << daemon_.readAllStandardError().toStdString();
}

PrivateSessionBus::~PrivateSessionBus()
{
    daemon_.kill();
    daemon_.waitForFinished(kChildWaitMs);
}

} // namespace keyring
