#pragma once
// Looking at the real keyring from outside the program, and session buses without one.
#include <QProcess>
#include <optional>
#include <string>

namespace keyring {

// The program's entry under `key` as the desktop's own secret-tool finds it; nothing
// when there is no entry.
std::optional<std::string> LookUp(const std::string& key);

// Points the session bus address at another bus for the life of the object.
class ScopedBusAddress {
public:
    explicit ScopedBusAddress(const std::string& address);
    ~ScopedBusAddress();
    ScopedBusAddress(const ScopedBusAddress&) = delete;
    ScopedBusAddress& operator=(const ScopedBusAddress&) = delete;

private:
    std::optional<std::string> previous_;
};

// An address where no bus listens.
std::string AddressOfNoBus();

// A session bus of our own, a dbus-daemon child that starts no services on demand, so
// nothing answers for the Secret Service unless a test registers it.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& Address() const { return address_; }

private:
    std::string configPath_;
    QProcess daemon_;
    std::string address_;
};

} // namespace keyring
