#include "Platform/Host/Security/CertStore.h"

#include "Platform/Host/App/UserFolders.h"

#include <cert.h>
#include <certdb.h>
#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace platform
{
namespace
{
// NSS keeps process-wide state; one store operation at a time.
std::mutex g_nssLock;

class NssContext
{
public:
    explicit NssContext(const std::string& folder)
    {
        createFolder(folder, 0700);
        const std::string config = "sql:" + folder;
        m_context = NSS_InitContext(config.c_str(), "", "", "", nullptr, NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE);
        if (!m_context)
            return;
        // A database made just now has an uninitialised key store; give it
        // the empty password as the browser does.
        PK11SlotInfo* slot = PK11_GetInternalKeySlot();
        if (slot)
        {
            if (PK11_NeedUserInit(slot))
                PK11_InitPin(slot, "", "");
            PK11_FreeSlot(slot);
        }
    }
    ~NssContext()
    {
        if (m_context)
            NSS_ShutdownContext(m_context);
    }
    NssContext(const NssContext&) = delete;
    NssContext& operator=(const NssContext&) = delete;

    bool ok() const { return m_context != nullptr; }

private:
    NSSInitContext* m_context = nullptr;
};

bool sameDer(const CERTCertificate* cert, const std::string& der)
{
    return cert->derCert.len == der.size() && std::memcmp(cert->derCert.data, der.data(), der.size()) == 0;
}

SECItem asItem(const std::string& der)
{
    SECItem item{};
    item.type = siBuffer;
    item.data = reinterpret_cast<unsigned char*>(const_cast<char*>(der.data()));
    item.len = static_cast<unsigned>(der.size());
    return item;
}

int lastError()
{
    const int error = PORT_GetError();
    return error != 0 ? error : -1;
}

bool trustedAsSslAuthority(CERTCertificate* cert)
{
    CERTCertTrust trust{};
    if (CERT_GetCertTrust(cert, &trust) != SECSuccess)
        return false;
    return (trust.sslFlags & CERTDB_TRUSTED_CA) != 0;
}
} // namespace

std::string CertStore::defaultDatabaseFolder()
{
    return homeFolder() + "/.pki/nssdb";
}

CertStore::CertStore(std::string databaseFolder) : m_folder(std::move(databaseFolder)) {}

bool CertStore::isInstalled(const std::string& nickname, const std::string& der) const
{
    std::lock_guard<std::mutex> lock(g_nssLock);
    NssContext context(m_folder);
    if (!context.ok())
        return false;
    CERTCertificate* cert = CERT_FindCertByNickname(CERT_GetDefaultCertDB(), nickname.c_str());
    if (!cert)
        return false;
    const bool installed = sameDer(cert, der) && trustedAsSslAuthority(cert);
    CERT_DestroyCertificate(cert);
    return installed;
}

int CertStore::importCertificate(const std::string& nickname, const std::string& der)
{
    std::lock_guard<std::mutex> lock(g_nssLock);
    NssContext context(m_folder);
    if (!context.ok())
        return lastError();

    // An older root under the same nickname is replaced.
    while (CERTCertificate* old = CERT_FindCertByNickname(CERT_GetDefaultCertDB(), nickname.c_str()))
    {
        if (sameDer(old, der))
        {
            CERT_DestroyCertificate(old);
            return 0;
        }
        const SECStatus removed = SEC_DeletePermCertificate(old);
        CERT_DestroyCertificate(old);
        if (removed != SECSuccess)
            return lastError();
    }

    PK11SlotInfo* slot = PK11_GetInternalKeySlot();
    if (!slot)
        return lastError();
    SECItem item = asItem(der);
    std::vector<char> name(nickname.begin(), nickname.end());
    name.push_back('\0');
    const SECStatus status = PK11_ImportDERCert(slot, &item, CK_INVALID_HANDLE, name.data(), PR_FALSE);
    PK11_FreeSlot(slot);
    return status == SECSuccess ? 0 : lastError();
}

int CertStore::trustAsSslAuthority(const std::string& der)
{
    std::lock_guard<std::mutex> lock(g_nssLock);
    NssContext context(m_folder);
    if (!context.ok())
        return lastError();
    SECItem item = asItem(der);
    CERTCertificate* cert = CERT_FindCertByDERCert(CERT_GetDefaultCertDB(), &item);
    if (!cert)
        return lastError();
    CERTCertTrust trust{};
    CERT_DecodeTrustString(&trust, "C,,");
    const SECStatus status = CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), cert, &trust);
    CERT_DestroyCertificate(cert);
    return status == SECSuccess ? 0 : lastError();
}
} // namespace platform
