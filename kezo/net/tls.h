// tls.h - the TLS set-up of a station: TLS 1.3 only, and both ends present a
// certificate that the network's authority signed (mutual authentication).
// The handshake and the cryptography are OpenSSL's, through Asio.
#pragma once

#include <asio/ssl.hpp>
#include <cstdint>
#include <memory>
#include <string>

namespace kezo::net {

struct TlsFiles {
    std::string authority;    // the authority's certificate (PEM)
    std::string certificate;  // this station's certificate (PEM)
    std::string key;          // this station's private key (PEM, mode 0600)
};

// Tells OpenSSL not to free itself when the process exits: the network's
// threads are never stopped at exit (like the stations, they may be in the
// middle of a dial or a handshake then) and must find it intact. Called
// before anything else of OpenSSL, since only the first initialisation
// decides; MakeTlsContext and the transport call it themselves.
void KeepTlsLibraryUntilExit();

// The context for both directions of a station's connections. Null, with a
// message in *error, when a file is missing, a key is readable by others,
// the key does not belong to the certificate, the certificate is not the
// authority's, or it names a node other than own_node.
std::unique_ptr<asio::ssl::context> MakeTlsContext(const TlsFiles &files, uint32_t own_node,
                                                   std::string *error);

// After a handshake: the node of the peer whose certificate chain verified,
// or 0.
uint32_t VerifiedPeerNode(SSL *ssl);

}  // namespace kezo::net
