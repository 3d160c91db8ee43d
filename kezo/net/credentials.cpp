// The authority is an EC P-256 key with a self-signed CA certificate; a
// station's certificate carries its node in the common name and may serve
// both ends of a TLS connection. Nothing here prints or logs key material.
#include "credentials.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "identity.h"

namespace kezo::net {
namespace {

// Creates the key and certificate files of a private certificate authority and of the stations it
// vouches for, and checks that a key file is private to its owner. MakeAuthority and MakeStation
// follow the same path: refuse existing targets, generate a key, fill in a certificate, add the
// extensions, sign, then write the key and after it the certificate. MakeStation first loads the
// authority's pair back from disk and signs with it. No state is kept between calls; failures come
// back as false or a null pointer, with the reason in the caller's error string.
struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509 *cert) const { X509_free(cert); }
};
// Drops the result of fclose, which is harmless for files being read; written files are closed
// through Finish, which looks at it.
struct FileClose {
    void operator()(FILE *file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using File = std::unique_ptr<FILE, FileClose>;

// An empty folder gives the bare name, relative to the current folder, rather than "/name" in the
// root.
std::string Join(const std::string &folder, const std::string &name) {
    return folder.empty() ? name : folder + "/" + name;
}

Key NewKey() { return Key(EVP_EC_gen("P-256")); }

// The issuer matters for extensions derived from it, such as the authority key identifier; a
// self-signed certificate passes itself. The value uses OpenSSL's configuration syntax, where a
// leading "critical," sets the critical flag.
bool AddExtension(X509 *cert, X509 *issuer, int nid, const char *value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) return false;
    // X509_add_ext stores a copy, so the extension made here is freed whether or not it was added.
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for key with the given common name, valid from now for
// days, not yet signed. A random 159-bit serial number.
Cert NewCertificate(EVP_PKEY *key, const std::string &common_name, uint32_t days) {
    Cert cert(X509_new());
    // Version numbers count from zero: 2 means X.509 v3, which extensions require.
    if (cert == nullptr || X509_set_version(cert.get(), 2) != 1) return nullptr;
    unsigned char serial[20];
    if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
    // Clearing the top bit keeps the DER integer positive within 20 bytes, the most that RFC 5280
    // allows; with the bit set, a 21st zero byte would be needed.
    serial[0] &= 0x7F;
    BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
    // The number is written into the certificate's own serial field. BN_free accepts null, so one
    // call covers both outcomes before the result is tested.
    const bool serial_set = number != nullptr &&
                           BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr;
    BN_free(number);
    if (!serial_set) return nullptr;
    // The days are widened to long before multiplying: 365 days are 31,536,000 seconds, but from
    // 49,711 days on the product would no longer fit in 32 bits.
    if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), long{days} * 24 * 60 * 60) == nullptr)
        return nullptr;
    X509_NAME *name = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(common_name.c_str()), -1,
                                   -1, 0) != 1)
        return nullptr;
    if (X509_set_pubkey(cert.get(), key) != 1) return nullptr;
    return cert;
}

// Creates path for writing, failing when it exists; a key gets mode 0600
// from its creation on, so that it is never readable by others.
File CreateExclusive(const std::string &path, mode_t mode, std::string *error) {
    // O_EXCL makes the existence test and the creation one step, so a file that appears after
    // NoneExists looked is still not overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = path + ": " + (errno == EEXIST ? "exists already, not overwritten" : std::strerror(errno));
        return nullptr;
    }
    // The umask may have taken bits away, never added any; set the mode exactly.
    if (::fchmod(fd, mode) != 0) {
        *error = path + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return nullptr;
    }
    // On success the stream owns the descriptor and closes it; on failure the descriptor is still
    // open and has to be closed by hand.
    File file(::fdopen(fd, "w"));
    if (file == nullptr) {
        ::close(fd);
        ::unlink(path.c_str());
        *error = path + ": cannot write";
    }
    return file;
}

// Takes over the stream and removes the file unless both the writing and the closing succeeded.
bool Finish(File file, const std::string &path, bool written, std::string *error) {
    // Buffered data may reach the disk only here, so a full disk can show up first as a failed
    // close. release() keeps the deleter from closing the stream a second time.
    const bool closed = std::fclose(file.release()) == 0;
    if (written && closed) return true;
    ::unlink(path.c_str());
    *error = path + ": could not be written";
    return false;
}

bool WriteKey(EVP_PKEY *key, const std::string &path, std::string *error) {
    File file = CreateExclusive(path, 0600, error);
    if (file == nullptr) return false;
    const bool written =
        PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return Finish(std::move(file), path, written, error);
}

bool WriteCert(X509 *cert, const std::string &path, std::string *error) {
    File file = CreateExclusive(path, 0644, error);
    if (file == nullptr) return false;
    const bool written = PEM_write_X509(file.get(), cert) == 1;
    return Finish(std::move(file), path, written, error);
}

// Any stat failure counts as absent, not just a missing file; CreateExclusive still has the last
// word.
bool Exists(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Refuses before anything is made, so that a half-made pair is never left.
bool NoneExists(const std::string &key_path, const std::string &cert_path, std::string *error) {
    for (const std::string *path : {&key_path, &cert_path}) {
        if (Exists(*path)) {
            *error = *path + ": exists already, not overwritten";
            return false;
        }
    }
    return true;
}

// The permission check comes first and leaves its own message; a file that cannot be opened and
// one that does not parse share the later one.
Key ReadKey(const std::string &path, std::string *error) {
    if (!CheckPrivateKeyFile(path, error)) return nullptr;
    File file(std::fopen(path.c_str(), "r"));
    Key key(file != nullptr ? PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr);
    if (key == nullptr) *error = path + ": not a readable private key";
    return key;
}

Cert ReadCert(const std::string &path, std::string *error) {
    File file(std::fopen(path.c_str(), "r"));
    Cert cert(file != nullptr ? PEM_read_X509(file.get(), nullptr, nullptr, nullptr) : nullptr);
    if (cert == nullptr) *error = path + ": not a readable certificate";
    return cert;
}

}  // namespace

std::string StationKeyFile(uint32_t node) { return "station-" + std::to_string(node) + ".key"; }
std::string StationCertFile(uint32_t node) { return "station-" + std::to_string(node) + ".crt"; }

// Self-signed: the issuer is the certificate's own subject and the signing key is its own.
// pathlen:0 lets it sign station certificates but no further authorities. The subject key
// identifier hashes the public key, which NewCertificate has already set, and MakeStation's
// authority key identifier refers to it. Signing comes last because the signature covers all the
// other fields.
bool MakeAuthority(const std::string &folder, uint32_t days, std::string *error) {
    const std::string key_path = Join(folder, kAuthorityKeyFile);
    const std::string cert_path = Join(folder, kAuthorityCertFile);
    if (!NoneExists(key_path, cert_path, error)) return false;
    Key key = NewKey();
    Cert cert = key != nullptr ? NewCertificate(key.get(), kAuthorityName, days) : nullptr;
    if (cert == nullptr || X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) != 1 ||
        !AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        *error = "the authority's key and certificate could not be made";
        return false;
    }
    return WriteKey(key.get(), key_path, error) && WriteCert(cert.get(), cert_path, error);
}

bool MakeStation(const std::string &authority_folder, uint32_t node, const std::string &folder,
                 uint32_t days, std::string *error) {
    // Checked before the node goes into file names and the common name; 0 and 256 are both
    // refused.
    if (node < 1 || node > 255) {
        *error = "a station's node is 1..255";
        return false;
    }
    const std::string key_path = Join(folder, StationKeyFile(node));
    const std::string cert_path = Join(folder, StationCertFile(node));
    if (!NoneExists(key_path, cert_path, error)) return false;
    Key authority_key = ReadKey(Join(authority_folder, kAuthorityKeyFile), error);
    if (authority_key == nullptr) return false;
    Cert authority = ReadCert(Join(authority_folder, kAuthorityCertFile), error);
    if (authority == nullptr) return false;
    // With a mismatched pair, the signature made below would not verify against the authority's
    // certificate.
    if (X509_check_private_key(authority.get(), authority_key.get()) != 1) {
        *error = "the authority's key does not belong to its certificate";
        return false;
    }
    Key key = NewKey();
    Cert cert = key != nullptr ? NewCertificate(key.get(), StationCommonName(node), days) : nullptr;
    if (cert == nullptr ||
        X509_set_issuer_name(cert.get(), X509_get_subject_name(authority.get())) != 1 ||
        !AddExtension(cert.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !AddExtension(cert.get(), authority.get(), NID_key_usage, "critical,digitalSignature") ||
        !AddExtension(cert.get(), authority.get(), NID_ext_key_usage, "serverAuth,clientAuth") ||
        !AddExtension(cert.get(), authority.get(), NID_authority_key_identifier, "keyid:always") ||
        X509_sign(cert.get(), authority_key.get(), EVP_sha256()) == 0) {
        *error = "the station's key and certificate could not be made";
        return false;
    }
    return WriteKey(key.get(), key_path, error) && WriteCert(cert.get(), cert_path, error);
}

bool CheckPrivateKeyFile(const std::string &path, std::string *error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        *error = "key file " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = "key file " + path + " is not a regular file";
        return false;
    }
    // Any group or other permission bit refuses the file: 0640 leaves 040 and fails, 0600 leaves 0
    // and passes. stat follows symbolic links, so the target's mode is what counts.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        *error = "key file " + path + " may be read or changed by others (mode " + mode +
                 "); refused. Make it private with: chmod 600 " + path;
        return false;
    }
    return true;
}

// The station file names in this text have to stay in step with StationKeyFile and
// StationCertFile.
std::string CredentialsHowTo() {
    return "make the network's authority once with `vorn credentials authority DIR`, then each "
           "station's key and certificate with `vorn credentials station NODE DIR --authority DIR`, "
           "and name the files in KEZO.INI: [Network] Authority=DIR/authority.crt, "
           "Certificate=DIR/station-NODE.crt, Key=DIR/station-NODE.key";
}

}  // namespace kezo::net
