#include "Platform/Host/Security/CertStore.h"
#include "Platform/Host/Security/TlsMaterial.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <memory>

namespace
{
std::unique_ptr<X509, decltype(&X509_free)> readCertificates(const std::string& pem, int index)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = nullptr;
    for (int i = 0; i <= index; ++i)
    {
        X509_free(cert);
        cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    }
    BIO_free(bio);
    return {cert, X509_free};
}

std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> readKey(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return {key, EVP_PKEY_free};
}
} // namespace

TEST(TlsMaterialTest, MakesAConstrainedRootAndAServerCertificateSignedByIt)
{
    TempDir dir;
    platform::TlsMaterial material(dir.file("tls"));
    ASSERT_TRUE(material.ensure());
    EXPECT_FALSE(material.ensure()); // usable: kept

    struct stat info = {};
    ASSERT_EQ(stat(material.keyPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(material.folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const std::string chain = readFile(material.chainPath());
    auto leaf = readCertificates(chain, 0);
    auto root = readCertificates(readFile(material.rootCertificatePath()), 0);
    ASSERT_TRUE(leaf && root);
    EXPECT_EQ(X509_cmp(root.get(), readCertificates(chain, 1).get()), 0);
    EXPECT_EQ(X509_verify(leaf.get(), X509_get0_pubkey(root.get())), 1);
    EXPECT_EQ(X509_check_ip_asc(leaf.get(), "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_check_host(leaf.get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_host(leaf.get(), "example.com", 0, 0, nullptr), 0);

    // The root is a CA that may only vouch for loopback names.
    EXPECT_EQ(X509_check_ca(root.get()), 1);
    int critical = 0;
    auto* constraints =
        static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(root.get(), NID_name_constraints, &critical, nullptr));
    ASSERT_NE(constraints, nullptr);
    EXPECT_EQ(critical, 1);
    EXPECT_EQ(sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees), 2);
    NAME_CONSTRAINTS_free(constraints);

    // The only private key on disk belongs to the server certificate.
    auto key = readKey(readFile(material.keyPath()));
    ASSERT_TRUE(key);
    EXPECT_EQ(X509_check_private_key(leaf.get(), key.get()), 1);
    EXPECT_NE(EVP_PKEY_eq(X509_get0_pubkey(root.get()), key.get()), 1);
    for (const auto& entry : boost::filesystem::directory_iterator(material.folder()))
    {
        EXPECT_EQ(readFile(entry.path().string()).find("PRIVATE KEY") == std::string::npos,
                  entry.path().string() != material.keyPath());
    }
}

TEST(TlsMaterialTest, DamagedMaterialIsMadeAnew)
{
    TempDir dir;
    platform::TlsMaterial material(dir.file("tls"));
    material.ensure();
    const std::string firstRoot = material.rootCertificateDer();
    writeFile(material.keyPath(), "garbage");
    EXPECT_FALSE(material.isUsable());
    EXPECT_TRUE(material.ensure());
    EXPECT_TRUE(material.isUsable());
    EXPECT_NE(material.rootCertificateDer(), firstRoot);
}

TEST(CertStoreTest, InstallsTheRootTrustedForServersAndReplacesAnOlderOne)
{
    TempDir dir;
    platform::TlsMaterial first(dir.file("tls1")), second(dir.file("tls2"));
    first.ensure();
    second.ensure();
    platform::CertStore store(dir.file("nssdb"));
    const std::string der = first.rootCertificateDer();

    EXPECT_FALSE(store.isInstalled("127.0.0.1", der));
    ASSERT_EQ(store.importCertificate("127.0.0.1", der), 0);
    EXPECT_FALSE(store.isInstalled("127.0.0.1", der)); // present, but not trusted yet
    ASSERT_EQ(store.trustAsSslAuthority(der), 0);
    EXPECT_TRUE(store.isInstalled("127.0.0.1", der));

    const std::string newer = second.rootCertificateDer();
    EXPECT_FALSE(store.isInstalled("127.0.0.1", newer));
    ASSERT_EQ(store.importCertificate("127.0.0.1", newer), 0);
    ASSERT_EQ(store.trustAsSslAuthority(newer), 0);
    EXPECT_TRUE(store.isInstalled("127.0.0.1", newer));
    EXPECT_FALSE(store.isInstalled("127.0.0.1", der));
}
