// credentials.h - the files a station network needs, made with OpenSSL: the
// network's authority (a key and a self-signed certificate, made once), and
// for each station a key and a certificate that the authority signs with the
// station's node number in it. Keys are written readable by their owner
// only, and a key file that others may read is refused when loaded.
#pragma once

#include <cstdint>
#include <string>

namespace kezo::net {

inline constexpr char kAuthorityKeyFile[] = "authority.key";
inline constexpr char kAuthorityCertFile[] = "authority.crt";
std::string StationKeyFile(uint32_t node);   // "station-N.key"
std::string StationCertFile(uint32_t node);  // "station-N.crt"

// Makes folder/authority.key (mode 0600) and folder/authority.crt. Never
// overwrites a file. False with a message in *error.
bool MakeAuthority(const std::string &folder, uint32_t days, std::string *error);
// Makes folder/station-N.key (mode 0600) and folder/station-N.crt, signed by
// the authority whose files are in authority_folder. Never overwrites a file.
bool MakeStation(const std::string &authority_folder, uint32_t node, const std::string &folder,
                 uint32_t days, std::string *error);

// A private key file must be a regular file that neither its group nor
// others may read or write. False with a message saying how to mend it.
bool CheckPrivateKeyFile(const std::string &path, std::string *error);

// How a user makes the credentials, for the messages that find them missing.
std::string CredentialsHowTo();

}  // namespace kezo::net
