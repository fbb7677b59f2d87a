// The user's certificate store of the desktop (the NSS database in
// ~/.pki/nssdb that Chromium-based browsers read for locally added roots).
#pragma once

#include <string>

namespace platform
{
class CertStore
{
public:
    // The default database folder: $HOME/.pki/nssdb.
    static std::string defaultDatabaseFolder();

    explicit CertStore(std::string databaseFolder);

    // True when the certificate `der` is stored under `nickname` and trusted
    // as an SSL certificate authority.
    bool isInstalled(const std::string& nickname, const std::string& der) const;

    // Stores `der` under `nickname` (a different certificate under that
    // nickname is removed first). Returns 0 on success, else an NSS error code.
    int importCertificate(const std::string& nickname, const std::string& der);

    // Trusts `der` as an SSL certificate authority only ("C,,"). 0 or an NSS error code.
    int trustAsSslAuthority(const std::string& der);

private:
    std::string m_folder;
};
} // namespace platform
