// Concern: the TLS endpoint: the same service over HTTPS, presenting the
// certificate chain made for this installation.
#include "WsxService/WsxHttpsService.h"

#include "WsxService/Configuration.h"
#include "Platform/Host/Security/TlsMaterial.h"

#include <boost/asio/buffer.hpp>

WsxHttpsService::WsxHttpsService(const std::string& url, const std::string& version) : WsxHttpService(url, version) {}

std::string WsxHttpsService::tlsFolder()
{
    return Configuration::getAppDataFolder() + "/tls";
}

std::unique_ptr<HttpListener> WsxHttpsService::CreateListener(const std::string& url)
{
    return makeListener(url, [this](boost::asio::ssl::context& context) { OpensslContextCallback(context); });
}

void WsxHttpsService::Open()
{
    const platform::TlsMaterial material(tlsFolder());
    m_chainPem = platform::readWholeFile(material.chainPath());
    m_keyPem = platform::readWholeFile(material.keyPath());
    // A throw-away context with the same calls: a missing or unusable chain or
    // key fails here, which the start-up treats as fatal.
    boost::asio::ssl::context probe(boost::asio::ssl::context::tls_server);
    OpensslContextCallback(probe);
    if (SSL_CTX_check_private_key(probe.native_handle()) != 1)
        throw std::runtime_error("The TLS private key does not match the certificate chain");
    WsxHttpService::Open();
}

void WsxHttpsService::OpensslContextCallback(boost::asio::ssl::context& context) const
{
    context.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                        boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                        boost::asio::ssl::context::no_tlsv1_1);
    context.use_certificate_chain(boost::asio::buffer(m_chainPem.data(), m_chainPem.size()));
    context.use_private_key(boost::asio::buffer(m_keyPem.data(), m_keyPem.size()), boost::asio::ssl::context::pem);
}
