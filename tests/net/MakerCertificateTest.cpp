#include "net/MakerCertificate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "net/Download.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPki.h"

namespace {

class MakerCertificateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki.Ok());
        ASSERT_TRUE(pki.MakeServer("web", "localhost", "DNS:localhost"));
        server = std::make_unique<HttpsTestServer>(pki.CertFile("web"), pki.KeyFile("web"));
        server->Server().Get("/quvelt-ca.crt", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            if (missing)
                res.status = 404;
            else
                res.set_content("NEW CERTIFICATE", "application/x-x509-ca-cert");
        });
        ASSERT_TRUE(server->Start());
        options.port = server->Port();
        options.caFile = pki.CaFile();
        file = folder.Path("quvelt-ca.crt");
    }
    void Age(int64_t seconds) {
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds));
    }

    TempFolder folder;
    TestPki pki{folder};
    std::unique_ptr<HttpsTestServer> server;
    HttpsOptions_t options;
    std::string file;
    std::atomic<int> requests{0};
    bool missing = false;
};

TEST_F(MakerCertificateTest, FetchedWhenMissingOrOlderThanFourteenDays) {
    Network::UpdateMakerCertificate("https://localhost/games/", options, file);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(folder.Get("quvelt-ca.crt"), "NEW CERTIFICATE");

    folder.Put("quvelt-ca.crt", "OLD");
    Age(13 * 86400);
    Network::UpdateMakerCertificate("https://localhost/games/", options, file);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(folder.Get("quvelt-ca.crt"), "OLD");

    Age(15 * 86400);
    Network::UpdateMakerCertificate("https://localhost/games/", options, file);
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(folder.Get("quvelt-ca.crt"), "NEW CERTIFICATE");
}

TEST_F(MakerCertificateTest, NotFoundAndNoHostLeaveTheOldFile) {
    folder.Put("quvelt-ca.crt", "OLD");
    Age(20 * 86400);
    missing = true;
    Network::UpdateMakerCertificate("https://localhost", options, file);
    EXPECT_EQ(requests, 1);
    Network::UpdateMakerCertificate("", options, file);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(folder.Get("quvelt-ca.crt"), "OLD");
}

} // namespace
