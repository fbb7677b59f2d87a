// The TLS endpoint: the same service over HTTPS, presenting the certificate
// chain made for this installation.
#pragma once

#include "WsxService/WsxHttpService.h"

#include <boost/asio/ssl/context.hpp>

class WsxHttpsService : public WsxHttpService
{
public:
    WsxHttpsService(const std::string& url, const std::string& version);

    // A TLS listener for the URL, its context prepared by OpensslContextCallback.
    std::unique_ptr<HttpListener> CreateListener(const std::string& url) override;

    // Loads and checks the chain and key first: an unusable pair is a start-up
    // failure (the listener would otherwise only drop each connection).
    void Open() override;

    void OpensslContextCallback(boost::asio::ssl::context& context) const;

    // Folder of wsx.crt and wsx.key; the application data folder's "tls" by default.
    static std::string tlsFolder();

private:
    // Kept in memory once checked.
    std::string m_chainPem;
    std::string m_keyPem;
};
