#include "net/Download.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "tests/support/HttpsTestServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPki.h"

namespace {

std::string Sha512HexOfFile(const std::string& path) {
    std::string out;
    FILE* pipe = popen(("openssl dgst -sha512 -r '" + path + "'").c_str(), "r");
    if (!pipe)
        return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    pclose(pipe);
    return out.substr(0, out.find(' '));
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A web host on loopback whose certificate names "localhost" and 127.0.0.1, signed by a CA of
// the test; requests are recorded.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki.Ok());
        ASSERT_TRUE(pki.MakeServer("web", "localhost", "DNS:localhost,IP:127.0.0.1"));
        server = std::make_unique<HttpsTestServer>(pki.CertFile("web"), pki.KeyFile("web"));
        auto& s = server->Server();
        s.Get("/file.bin", [this](const httplib::Request& req, httplib::Response& res) {
            lastAcceptEncoding = req.get_header_value("Accept-Encoding");
            lastQueryCount = req.params.size();
            res.set_content(std::string("payload\0bytes", 13), "application/octet-stream");
        });
        s.Get("/packed.txt", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(gzipped, "application/octet-stream");
        });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/file.bin"); });
        ASSERT_TRUE(server->Start());
        options.port = server->Port();
        options.caFile = pki.CaFile();

        // The gzip tool makes the compressed body, so the client's decoder meets a real peer's.
        folder.Put("plain.txt", std::string(5000, 'z') + "end");
        ASSERT_EQ(std::system(("gzip -c '" + folder.Path("plain.txt") + "' > '" + folder.Path("plain.gz") + "'").c_str()), 0);
        gzipped = folder.Get("plain.gz");
    }

    TempFolder folder;
    TestPki pki{folder};
    std::unique_ptr<HttpsTestServer> server;
    HttpsOptions_t options;
    std::string gzipped;
    std::string lastAcceptEncoding;
    size_t lastQueryCount = 99;
};

TEST_F(DownloadTest, StatusOkWritesTheBodyAndTheUrlsPortAndQueryAreNotUsed) {
    // The URL names port 1 and a query: the client still goes to the configured port and asks
    // for the path alone.
    const std::string target = folder.Path("out.bin");
    ASSERT_TRUE(DownloadFile("https://localhost:1/file.bin?x=1&y=2", target, options));
    EXPECT_EQ(folder.Get("out.bin"), std::string("payload\0bytes", 13));
    EXPECT_EQ(lastAcceptEncoding, "gzip, deflate");
    EXPECT_EQ(lastQueryCount, 0u);
}

TEST_F(DownloadTest, GzipBodyIsDecoded) {
    ASSERT_TRUE(DownloadFile("https://127.0.0.1/packed.txt", folder.Path("out.txt"), options));
    EXPECT_EQ(folder.Get("out.txt"), folder.Get("plain.txt"));
}

TEST_F(DownloadTest, NotFoundRedirectAndUnreachableLeaveTheFileAlone) {
    folder.Put("keep.bin", "old");
    EXPECT_FALSE(DownloadFile("https://localhost/missing", folder.Path("keep.bin"), options));
    EXPECT_FALSE(DownloadFile("https://localhost/moved", folder.Path("keep.bin"), options));
    EXPECT_FALSE(DownloadFile("", folder.Path("keep.bin"), options));
    EXPECT_EQ(folder.Get("keep.bin"), "old");
}

TEST_F(DownloadTest, CertificateAndHostNameFailuresAreRefused) {
    // Another CA, a missing CA file, and a host name the certificate does not carry.
    TempFolder otherFolder;
    TestPki other(otherFolder, "other");
    ASSERT_TRUE(other.Ok());
    HttpsOptions_t wrongCa = options;
    wrongCa.caFile = other.CaFile();
    HttpsOptions_t missingCa = options;
    missingCa.caFile = folder.Path("no-such-ca.crt");
    std::string body;
    EXPECT_FALSE(HttpsGet("localhost", "/file.bin", body, wrongCa));
    EXPECT_FALSE(HttpsGet("localhost", "/file.bin", body, missingCa));
    EXPECT_TRUE(HttpsGet("127.0.0.1", "/file.bin", body, options));

    // A certificate of the right CA for another name (its common name is the host, but the
    // alternative names take precedence).
    ASSERT_TRUE(pki.MakeServer("elsewhere", "localhost", "DNS:other.test"));
    HttpsTestServer otherServer(pki.CertFile("elsewhere"), pki.KeyFile("elsewhere"));
    otherServer.Server().Get("/file.bin", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("x", "text/plain");
    });
    ASSERT_TRUE(otherServer.Start());
    HttpsOptions_t otherPort = options;
    otherPort.port = otherServer.Port();
    EXPECT_FALSE(HttpsGet("localhost", "/file.bin", body, otherPort));
    EXPECT_FALSE(HttpsGet("127.0.0.1", "/file.bin", body, otherPort));
}

TEST(DownloadUrl, Split) {
    struct Case { const char* url; const char* host; const char* path; };
    for (const Case& c : std::initializer_list<Case>{
             {"https://host.example/a/b.dat", "host.example", "/a/b.dat"},
             {"https://host.example:8443/a?b=c/d", "host.example", "/a"},
             {"https://host.example", "host.example", "/"},
             {"host.example/x", "host.example", "/x"}}) {
        DownloadUrl_t parts = SplitDownloadUrl(c.url);
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
    }
}

TEST(ComputeFileHash, IsTheSha512OfTheBlockSum) {
    TempFolder folder;
    WriteBytes(folder.Path("zeros"), std::vector<uint8_t>(65536, 0));
    const std::string zeroDigest = Sha512HexOfFile(folder.Path("zeros"));
    ASSERT_EQ(zeroDigest.size(), 128u);
    EXPECT_EQ(ComputeFileHash(folder.Path("missing")), zeroDigest);
    folder.Put("empty", "");
    EXPECT_EQ(ComputeFileHash(folder.Path("empty")), zeroDigest);

    // One whole block: the digest of its content.
    std::vector<uint8_t> block(65536);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i * 7 + 3);
    WriteBytes(folder.Path("block"), block);
    EXPECT_EQ(ComputeFileHash(folder.Path("block")), Sha512HexOfFile(folder.Path("block")));

    // 65537 bytes: the second read brings one byte to the front of the buffer and the rest of
    // the first block is added a second time.
    std::vector<uint8_t> longer = block;
    longer.push_back(0x5A);
    WriteBytes(folder.Path("longer"), longer);
    std::vector<uint8_t> sum(65536);
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] = uint8_t(block[i] + (i == 0 ? 0x5A : block[i]));
    WriteBytes(folder.Path("sum"), sum);
    EXPECT_EQ(ComputeFileHash(folder.Path("longer")), Sha512HexOfFile(folder.Path("sum")));

    // Two blocks whose byte sums are the sum above give the same digest.
    std::vector<uint8_t> twoBlocks(sum.begin(), sum.end());
    twoBlocks.insert(twoBlocks.end(), 65536, 0);
    WriteBytes(folder.Path("two"), twoBlocks);
    EXPECT_EQ(ComputeFileHash(folder.Path("two")), ComputeFileHash(folder.Path("longer")));
}

TEST(GetFileExtensionLower, Cases) {
    struct Case { const char* path; const char* want; };
    for (const Case& c : std::initializer_list<Case>{{"Setup.EXE", "exe"},
                                                     {"dir.v2/readme", "v2/readme"},
                                                     {"noext", ""},
                                                     {"a/b.tar.Gz", "gz"},
                                                     {"trailing.", ""}})
        EXPECT_EQ(GetFileExtensionLower(c.path), c.want) << c.path;
}

} // namespace
