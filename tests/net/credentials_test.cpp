// Making the credentials: the authority and a station's key and certificate,
// keys private from the start, nothing overwritten, the node in the
// certificate, and key files that others may read refused.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "credentials_fixture.h"
#include "net/identity.h"

namespace {

using vorn::testing::Credentials;

// Checks what making credentials leaves on disk: file modes, key contents before and after a
// refused second attempt, and the node read back from a certificate. Tests that need files build a
// Credentials fixture, whose constructor makes the authority in a new folder, and then add
// stations to that same folder, so the authority is there before a station is signed. The last
// test works on common names alone, where 0 stands for every name that does not match exactly.
uint32_t Mode(const std::string &path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Gives 1000 when the file cannot be opened and 1001 when it holds no readable certificate. Both
// lie outside 1..255 and differ from 0, the answer for a certificate that stands for no station,
// so a failed read cannot pass for a real result.
uint32_t NodeOfFile(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return 1000;
    X509 *cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (cert == nullptr) return 1001;
    const uint32_t node = kezo::net::NodeOfCertificate(cert);
    X509_free(cert);
    return node;
}

std::string Contents(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Credentials, KeysArePrivateAndTheCertificateNamesTheNode) {
    const mode_t previous = ::umask(0);  // a careless umask must not widen a key's mode
    Credentials creds;
    creds.AddStation(5);
    ::umask(previous);
    EXPECT_EQ(Mode(creds.Path(kezo::net::kAuthorityKeyFile)), 0600u);
    EXPECT_EQ(Mode(creds.Path(kezo::net::StationKeyFile(5))), 0600u);
    EXPECT_EQ(NodeOfFile(creds.Path(kezo::net::StationCertFile(5))), 5u);
    // The authority's certificate stands for no station.
    EXPECT_EQ(NodeOfFile(creds.Path(kezo::net::kAuthorityCertFile)), 0u);
}

TEST(Credentials, NothingIsOverwritten) {
    Credentials creds;
    creds.AddStation(7);
    // Both keys are read before the second attempts, so the comparison at the end catches a file
    // that was rewritten even though the call reported failure.
    const std::string key = Contents(creds.Path(kezo::net::StationKeyFile(7)));
    const std::string authority = Contents(creds.Path(kezo::net::kAuthorityKeyFile));
    std::string error;
    EXPECT_FALSE(kezo::net::MakeAuthority(creds.Folder(), 30, &error));
    EXPECT_NE(error.find("exists already"), std::string::npos) << error;
    EXPECT_FALSE(kezo::net::MakeStation(creds.Folder(), 7, creds.Folder(), 30, &error));
    EXPECT_NE(error.find("exists already"), std::string::npos) << error;
    EXPECT_EQ(Contents(creds.Path(kezo::net::StationKeyFile(7))), key);
    EXPECT_EQ(Contents(creds.Path(kezo::net::kAuthorityKeyFile)), authority);
}

TEST(Credentials, NothingSecretIsPrinted) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    {
        // The inner block destroys the fixture before the captured text is fetched, so output from
        // its clean-up counts as well.
        Credentials creds;
        creds.AddStation(9);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(Credentials, StationNodeMustBeInRange) {
    Credentials creds;
    std::string error;
    // These are the values just outside either end of the range 1..255.
    for (uint32_t node : {0u, 256u}) {
        EXPECT_FALSE(kezo::net::MakeStation(creds.Folder(), node, creds.Folder(), 30, &error));
        EXPECT_NE(error.find("1..255"), std::string::npos);
    }
}

TEST(Credentials, KeyFileReadableByOthersIsRefused) {
    Credentials creds;
    const std::string key = creds.Path(kezo::net::kAuthorityKeyFile);
    struct Case {
        mode_t mode;
        bool accepted;
    };
    // Any access for group or others is enough to refuse the key: 0620 lets the group write but
    // not read, and fails like 0640. The owner's own bits may be fewer, so 0400 passes.
    for (const Case c : {Case{0600, true}, Case{0400, true}, Case{0640, false}, Case{0604, false},
                         Case{0644, false}, Case{0620, false}}) {
        ASSERT_EQ(::chmod(key.c_str(), c.mode), 0);
        std::string error;
        EXPECT_EQ(kezo::net::CheckPrivateKeyFile(key, &error), c.accepted) << std::oct << c.mode;
        if (!c.accepted) {
            EXPECT_NE(error.find("chmod 600 " + key), std::string::npos) << error;
        }
    }
    // Signing with an authority key that others may read is refused too.
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    std::string error;
    EXPECT_FALSE(kezo::net::MakeStation(creds.Folder(), 3, creds.Folder(), 30, &error));
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    // The refusal must also leave no key file behind for station 3.
    EXPECT_FALSE(std::filesystem::exists(creds.Path(kezo::net::StationKeyFile(3))));
}

TEST(Credentials, MissingKeyFileIsNamed) {
    std::string error;
    EXPECT_FALSE(kezo::net::CheckPrivateKeyFile("no-such-folder/station-1.key", &error));
    EXPECT_NE(error.find("no-such-folder/station-1.key"), std::string::npos);
}

TEST(Identity, CommonNameNamesANodeExactly) {
    struct Case {
        const char *text;
        uint32_t node;
    };
    // Only the exact text that StationCommonName would write is accepted: 05 fails for its leading
    // zero, "5 " for the trailing space, +5 for the sign, and Kezo for its capital. 1 and 255 are
    // the ends of the range, with 0 and 256 just beyond them.
    const Case cases[] = {
        {"kezo station 1", 1},    {"kezo station 255", 255}, {"kezo station 42", 42},
        {"kezo station 0", 0},    {"kezo station 256", 0},   {"kezo station 05", 0},
        {"kezo station ", 0},     {"kezo station 5 ", 0},    {"kezo station +5", 0},
        {"kezo station 1000", 0}, {"Kezo station 5", 0},     {"kezo network authority", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kezo::net::NodeOfCommonName(c.text, std::strlen(c.text)), c.node) << c.text;
    EXPECT_EQ(kezo::net::StationCommonName(17), "kezo station 17");
}

}  // namespace
