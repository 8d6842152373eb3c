/*
 * Ties a TLS client's certificate check and SNI to one host, with a shared address-literal test
 * choosing the treatment.
 */
#include "core/TlsPeer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {

bool IsAddressLiteral(const std::string& host) {
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
    // Parsing an ordinary name fails and queues an error, which a later SSL_get_error on this
    // thread could misread.
    ERR_clear_error();
    const bool literal = address != nullptr;
    ASN1_OCTET_STRING_free(address);
    return literal;
}

} // namespace

bool RequirePeerName(SSL_CTX* context, const std::string& host) {
    if (context == nullptr || host.empty())
        return false;
    // Borrowed from the context, so not freed; SSL_new copies it, so set the host before creating
    // connections.
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const bool set = IsAddressLiteral(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                                            : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
    ERR_clear_error();
    return set;
}

bool SendServerName(SSL* tls, const std::string& host) {
    // Having nothing to send counts as success.
    if (IsAddressLiteral(host))
        return true;
    const bool set = tls != nullptr && SSL_set_tlsext_host_name(tls, host.c_str()) == 1;
    ERR_clear_error();
    return set;
}
