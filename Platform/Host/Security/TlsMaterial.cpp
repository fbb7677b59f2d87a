#include "Platform/Host/Security/TlsMaterial.h"

#include "Platform/Host/App/AtomicFile.h"
#include "Platform/Host/App/UserFolders.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace platform
{
namespace
{
struct Deleter
{
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509_NAME* p) const { X509_NAME_free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter>;
using BioPtr = std::unique_ptr<BIO, Deleter>;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error("TLS material: " + what);
}

KeyPtr newP256Key()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        fail("cannot generate a key");
    return key;
}

void setRandomSerial(X509* cert)
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        fail("no random serial");
    bytes[0] &= 0x7f; // positive
    BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
    BN_free(number);
    if (!serial)
        fail("no serial");
}

void setName(X509* cert, const char* commonName, bool issuerToo)
{
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("wsx scanning agent"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    if (issuerToo)
        X509_set_issuer_name(cert, name);
}

void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value)
{
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    if (!extension || !X509_add_ext(cert, extension, -1))
    {
        X509_EXTENSION_free(extension);
        fail(std::string("cannot add extension ") + OBJ_nid2sn(nid));
    }
    X509_EXTENSION_free(extension);
}

X509Ptr newCertificate(EVP_PKEY* key, long validSeconds)
{
    X509Ptr cert(X509_new());
    if (!cert)
        fail("out of memory");
    X509_set_version(cert.get(), 2);
    setRandomSerial(cert.get());
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validSeconds);
    X509_set_pubkey(cert.get(), key);
    return cert;
}

std::string toPem(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string toDer(X509* cert)
{
    unsigned char* data = nullptr;
    const int size = i2d_X509(cert, &data);
    if (size <= 0)
        fail("cannot encode certificate");
    std::string der(reinterpret_cast<char*>(data), static_cast<std::size_t>(size));
    OPENSSL_free(data);
    return der;
}

std::string keyToPem(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}
} // namespace

std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TlsMaterial::TlsMaterial(std::string folder) : m_folder(std::move(folder)) {}

namespace
{
X509Ptr readPemCertificate(const std::string& path)
{
    const std::string pem = readWholeFile(path);
    if (pem.empty())
        return nullptr;
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}
} // namespace

std::string TlsMaterial::rootCertificateDer() const
{
    X509Ptr root = readPemCertificate(rootCertificatePath());
    return root ? toDer(root.get()) : std::string();
}

bool TlsMaterial::isUsable() const
{
    const std::string chain = readWholeFile(chainPath());
    const std::string keyPem = readWholeFile(keyPath());
    if (chain.empty() || keyPem.empty())
        return false;

    X509Ptr root = readPemCertificate(rootCertificatePath());
    BioPtr chainBio(BIO_new_mem_buf(chain.data(), static_cast<int>(chain.size())));
    X509Ptr leaf(PEM_read_bio_X509(chainBio.get(), nullptr, nullptr, nullptr));
    X509Ptr chainRoot(PEM_read_bio_X509(chainBio.get(), nullptr, nullptr, nullptr));
    BioPtr keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!root || !leaf || !chainRoot || !key)
        return false;
    if (X509_cmp(root.get(), chainRoot.get()) != 0)
        return false;
    if (X509_check_private_key(leaf.get(), key.get()) != 1)
        return false;
    EVP_PKEY* rootKey = X509_get0_pubkey(root.get());
    if (!rootKey || X509_verify(leaf.get(), rootKey) != 1)
        return false;

    // Still valid kRenewalDays from now, for both certificates.
    std::time_t horizon = std::time(nullptr) + static_cast<std::time_t>(kRenewalDays) * 86400;
    if (X509_cmp_time(X509_get0_notAfter(leaf.get()), &horizon) <= 0 ||
        X509_cmp_time(X509_get0_notAfter(root.get()), &horizon) <= 0)
        return false;
    return true;
}

bool TlsMaterial::ensure()
{
    if (isUsable())
        return false;
    generate();
    if (!isUsable())
        fail("generated material does not verify");
    return true;
}

void TlsMaterial::generate()
{
    const long validSeconds = static_cast<long>(kValidityDays) * 86400;

    // Root: a CA that may only vouch for the loopback names.
    KeyPtr rootKey = newP256Key();
    X509Ptr root = newCertificate(rootKey.get(), validSeconds);
    setName(root.get(), "wsx local root 127.0.0.1", true);
    {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, root.get(), root.get(), nullptr, nullptr, 0);
        addExtension(root.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(root.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(root.get(), &ctx, NID_subject_key_identifier, "hash");
        addExtension(root.get(), &ctx, NID_name_constraints,
                     "critical,permitted;IP:127.0.0.1/255.255.255.255,permitted;DNS:localhost");
    }
    if (X509_sign(root.get(), rootKey.get(), EVP_sha256()) <= 0)
        fail("cannot sign the root");

    // Server certificate for the endpoint.
    KeyPtr leafKey = newP256Key();
    X509Ptr leaf = newCertificate(leafKey.get(), validSeconds);
    setName(leaf.get(), "localhost", false);
    X509_set_issuer_name(leaf.get(), X509_get_subject_name(root.get()));
    {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, root.get(), leaf.get(), nullptr, nullptr, 0);
        addExtension(leaf.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(leaf.get(), &ctx, NID_key_usage, "critical,digitalSignature");
        addExtension(leaf.get(), &ctx, NID_ext_key_usage, "serverAuth");
        addExtension(leaf.get(), &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        addExtension(leaf.get(), &ctx, NID_subject_key_identifier, "hash");
        addExtension(leaf.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    }
    if (X509_sign(leaf.get(), rootKey.get(), EVP_sha256()) <= 0)
        fail("cannot sign the server certificate");
    rootKey.reset(); // the root's private key never leaves this function

    createFolder(m_folder, 0700);
    try
    {
        writeFileAtomically(keyPath(), keyToPem(leafKey.get()), 0600);
        writeFileAtomically(chainPath(), toPem(leaf.get()) + toPem(root.get()), 0644);
        writeFileAtomically(rootCertificatePath(), toPem(root.get()), 0644);
    }
    catch (const std::exception& e)
    {
        fail(e.what());
    }
}
} // namespace platform
