// identity.h - a station's identity on the network: the certificate that the
// network's authority signed for it names its node number in the subject's
// common name, "kezo station N" (N decimal, 1..255). The peer's node is read
// from its verified certificate, never from anything it sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct x509_st X509;

namespace kezo::net {

inline constexpr char kAuthorityName[] = "kezo network authority";

std::string StationCommonName(uint32_t node);
// The node a common name names, or 0 when it is not exactly a station's
// name (no leading zeros, no sign, no trailing text).
uint32_t NodeOfCommonName(const char *text, size_t length);
// The node that a station certificate names: 0 when it has no such name,
// more than one common name, or is an authority's certificate.
uint32_t NodeOfCertificate(X509 *certificate);

}  // namespace kezo::net
