/*
 * Turns a station's three PEM files into an Asio TLS context and, once a handshake is over, reads
 * the peer's node number from its certificate. MakeTlsContext checks the files one at a time
 * before it builds the context, so that a wrong set-up fails at start with a message naming the
 * file, not later in a handshake. Nothing is kept here between calls; the caller owns the context.
 */
#include "tls.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>

#include "credentials.h"
#include "identity.h"

namespace kezo::net {
namespace {

struct CertFree {
    void operator()(X509 *cert) const { X509_free(cert); }
};
using Cert = std::unique_ptr<X509, CertFree>;

// Null both when the file cannot be opened and when it holds no PEM certificate. Only the first
// certificate in the file is read.
Cert ReadCert(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return nullptr;
    Cert cert(PEM_read_X509(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    return cert;
}

// Whether the authority's certificate signed cert.
bool SignedBy(X509 *cert, X509 *authority) {
    // The key is borrowed from the authority's certificate and must not be freed. X509_verify
    // gives 0 for a wrong signature and a negative value for an error, hence the comparison with
    // 1; it checks the signature alone, not the dates.
    EVP_PKEY *key = X509_get0_pubkey(authority);
    return key != nullptr && X509_verify(cert, key) == 1;
}

}  // namespace

void KeepTlsLibraryUntilExit() { OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr); }

std::unique_ptr<asio::ssl::context> MakeTlsContext(const TlsFiles &files, uint32_t own_node,
                                                   std::string *error) {
    // Must precede ReadCert, whose PEM parsing could otherwise initialise OpenSSL with its exit
    // handler.
    KeepTlsLibraryUntilExit();
    if (files.authority.empty() || files.certificate.empty() || files.key.empty()) {
        *error = "no credentials configured: " + CredentialsHowTo();
        return nullptr;
    }
    Cert authority = ReadCert(files.authority);
    if (authority == nullptr) {
        *error = files.authority + ": not a readable certificate (" + CredentialsHowTo() + ")";
        return nullptr;
    }
    Cert own = ReadCert(files.certificate);
    if (own == nullptr) {
        *error = files.certificate + ": not a readable certificate (" + CredentialsHowTo() + ")";
        return nullptr;
    }
    if (!SignedBy(own.get(), authority.get())) {
        *error = files.certificate + " was not signed by the authority " + files.authority;
        return nullptr;
    }
    // With own_node 5 and a certificate for station 6, the start fails here; 0 means the
    // certificate names no station.
    const uint32_t node = NodeOfCertificate(own.get());
    if (node != own_node) {
        *error = files.certificate + " is the certificate of " +
                 (node == 0 ? std::string("no station") : "station " + std::to_string(node)) +
                 ", not of station " + std::to_string(own_node);
        return nullptr;
    }
    if (!CheckPrivateKeyFile(files.key, error)) return nullptr;

    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls);
    SSL_CTX *ctx = context->native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_num_tickets(ctx, 0);  // no resumption: every connection shows its certificate
    // The second flag matters only when accepting: without it, a client that sends no certificate
    // would complete the handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_set_verify_depth(ctx, 1);  // the station's certificate, then the authority
    if (SSL_CTX_load_verify_locations(ctx, files.authority.c_str(), nullptr) != 1 ||
        SSL_CTX_use_certificate_file(ctx, files.certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, files.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        *error = "the credentials " + files.certificate + " and " + files.key +
                 " could not be loaded, or the key does not belong to the certificate";
        return nullptr;
    }
    return context;
}

uint32_t VerifiedPeerNode(SSL *ssl) {
    // The verify result is also X509_V_OK when the peer sent no certificate, so the null test
    // below is needed too.
    if (ssl == nullptr || SSL_get_verify_result(ssl) != X509_V_OK) return 0;
    X509 *peer = SSL_get0_peer_certificate(ssl);
    return peer != nullptr ? NodeOfCertificate(peer) : 0;
}

}  // namespace kezo::net
