// credentials_fixture.h - a temporary folder holding a network's authority
// and the credentials of some of its stations, made as a user makes them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "net/credentials.h"
#include "net/tls.h"
#include "support/temp_folder.h"

namespace vorn::testing {

class Credentials {
public:
    explicit Credentials(const std::string &prefix = "vorn-creds")
        : folder_(MakeTempFolder(prefix)) {
        std::string error;
        made_ = !folder_.empty() && kezo::net::MakeAuthority(folder_, 30, &error);
        EXPECT_TRUE(made_) << error;
    }
    ~Credentials() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    Credentials(const Credentials &) = delete;
    Credentials &operator=(const Credentials &) = delete;

    const std::string &Folder() const { return folder_; }
    std::string Path(const std::string &name) const { return folder_ + "/" + name; }

    // Makes a station's key and certificate (once per node).
    void AddStation(uint32_t node) {
        std::string error;
        EXPECT_TRUE(kezo::net::MakeStation(folder_, node, folder_, 30, &error)) << error;
    }
    kezo::net::TlsFiles Files(uint32_t node) const {
        return {Path(kezo::net::kAuthorityCertFile), Path(kezo::net::StationCertFile(node)),
                Path(kezo::net::StationKeyFile(node))};
    }

private:
    std::string folder_;
    bool made_ = false;
};

}  // namespace vorn::testing
