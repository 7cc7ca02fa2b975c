#pragma once
// The per-user secret store of the desktop: the Secret Service on the session bus
// (gnome-keyring, KWallet), reached through QtKeychain. One entry per key, under the
// program's own service name.
//
// A locked or missing keyring can make the store open a prompt that nobody answers,
// and its jobs have no time-out, so every use first asks the service over D-Bus, with
// short call time-outs, whether it answers, has a default collection and that one is
// unlocked; a job that still does not finish in a few seconds counts as unavailable.
#include <string>

namespace platform {

class SecretStore {
public:
    // The entry name; it should name the kind of secret, never hold user data.
    explicit SecretStore(std::string key);

    // The secret kept under the key, byte for byte as written; empty when there is
    // none or the store is unavailable.
    std::string Read() const;
    // Replaces the entry (an empty secret leaves an empty entry). Throws
    // platform::Exception saying why when the store is unavailable or refuses.
    void Write(const std::string& secret) const;

    static bool Available();

private:
    std::string key_;
};

} // namespace platform
