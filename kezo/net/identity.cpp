/*
 * Turns a node number into the common name that stands for it in a certificate, and back. Writing
 * is plain concatenation; reading is strict, and 0 stands for failure throughout. The certificate
 * reader checks the certificate's shape and leaves the text to the name parser. No signature is
 * checked here, so a caller must have verified the certificate first.
 */
#include "identity.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>

namespace kezo::net {
namespace {
constexpr char kStationPrefix[] = "kezo station ";
}  // namespace

std::string StationCommonName(uint32_t node) { return kStationPrefix + std::to_string(node); }

uint32_t NodeOfCommonName(const char *text, size_t length) {
    constexpr size_t prefix = sizeof kStationPrefix - 1;
    // One to three digits may follow the prefix, so number stays within 999. "kezo station 256"
    // passes here and becomes 0 at the final range test.
    if (length <= prefix || length > prefix + 3) return 0;
    if (std::memcmp(text, kStationPrefix, prefix) != 0) return 0;
    if (text[prefix] == '0') return 0;
    uint32_t node = 0;
    for (size_t i = prefix; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        node = node * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    return node <= 255 ? node : 0;
}

uint32_t NodeOfCertificate(X509 *certificate) {
    if (certificate == nullptr) return 0;
    // An authority (or any CA) certificate never stands for a station.
    if (X509_check_ca(certificate) != 0) return 0;
    X509_NAME *subject = X509_get_subject_name(certificate);
    if (subject == nullptr) return 0;
    const int first = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    // The second search starts after the first hit; finding another common name makes the identity
    // ambiguous.
    if (first < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, first) >= 0) return 0;
    const ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, first));
    if (value == nullptr) return 0;
    const int length = ASN1_STRING_length(value);
    if (length <= 0) return 0;
    return NodeOfCommonName(reinterpret_cast<const char *>(ASN1_STRING_get0_data(value)),
                            static_cast<size_t>(length));
}

}  // namespace kezo::net
