// Certificate material of the HTTPS endpoint, made per installation.
//
// A root certificate name-constrained to IP 127.0.0.1 and DNS localhost signs
// one server certificate for 127.0.0.1/localhost; the root's private key is
// discarded right after signing, so no key on disk can issue anything else.
// Files in the folder: wsx.cer (root, PEM, so that tools such as curl accept
// it as a trust anchor), wsx.crt (server and root, PEM), wsx.key (server key,
// PEM, mode 0600).
#pragma once

#include <string>

namespace platform
{
class TlsMaterial
{
public:
    // Days before expiry at which the material is made anew.
    static constexpr int kRenewalDays = 30;
    static constexpr int kValidityDays = 397;

    explicit TlsMaterial(std::string folder);

    // Makes the material when a file is missing, unreadable, inconsistent or
    // within kRenewalDays of expiry. Returns true when new material was made.
    // Throws std::runtime_error when it cannot be made or written.
    bool ensure();

    // True when the files form a usable set (what ensure() checks).
    bool isUsable() const;

    // The root certificate in DER form, "" when it cannot be read.
    std::string rootCertificateDer() const;

    const std::string& folder() const { return m_folder; }
    std::string rootCertificatePath() const { return m_folder + "/wsx.cer"; }
    std::string chainPath() const { return m_folder + "/wsx.crt"; }
    std::string keyPath() const { return m_folder + "/wsx.key"; }

private:
    void generate();

    std::string m_folder;
};

// Reads a whole file; "" when it cannot be read.
std::string readWholeFile(const std::string& path);
} // namespace platform
