/*
 * Runs the update downloader, and the whole update check built on it, against an HTTPS host on
 * loopback. A test puts files on the host, lists them in a manifest signed with a key made for
 * that test, runs the downloader to its end, and then compares its error code, the files in the
 * working folder and the number of requests per path. Building a manifest entry also serves its
 * content, so a test that wants the host to answer differently changes it afterwards. The tests of
 * the whole check add a version file, a mirror list and a shell script as updater, and reset the
 * process-wide stop state and automatic-update setting around each test.
 */
#include "services/Update.h"

#include <gtest/gtest.h>

#include <regex>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "core/ServerStop.h"
#include "core/Settings.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPki.h"

namespace {

namespace fs = std::filesystem;

// The new version must be the greater one. Both numbers also stand written out in paths such as
// "/games/tessaroth/101/info.xml" and in the expected updater arguments, so they change together.
constexpr uint32_t kOwnVersion = 100;
constexpr uint32_t kNewVersion = 101;

// The version file's format: four bytes, highest first, so 101 is 00 00 00 65 in hexadecimal. The
// braces build the string from single characters, which keeps the zero bytes.
std::string VersionBytes(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A download host on loopback (certificate for "localhost" and 127.0.0.1 from a test CA) that
// serves what the test puts into it and counts the requests per path. A path may be made to
// answer with wrong bytes for its first few requests.
class UpdateHost {
public:
    // Makes the certificate, registers the handler and then starts the server. Any failure shows
    // in Ok(), which must be checked first: without a certificate there is no server object for
    // Options() to ask.
    explicit UpdateHost(const TempFolder& folder) : pki_(folder) {
        ok_ = pki_.Ok() && pki_.MakeServer("web", "localhost", "DNS:localhost,IP:127.0.0.1");
        if (!ok_)
            return;
        server_ = std::make_unique<HttpsTestServer>(pki_.CertFile("web"), pki_.KeyFile("web"));
        // One handler answers every GET path. It runs on the server's threads while the test uses
        // the methods below, so both sides take the lock.
        server_->Server().Get("(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard guard(lock_);
            // Counted before the lookup, so requests answered with 404 or with wrong bytes count
            // as well; the retry test depends on that.
            ++requests_[req.path];
            // A later request for the same path replaces the name, so HostOf() tells about the
            // latest one.
            hosts_[req.path] = req.get_header_value("Host");
            auto it = files_.find(req.path);
            if (it == files_.end()) {
                res.status = 404;
                return;
            }
            // A path never marked gets an entry of 0 here and is served unchanged. After
            // Corrupt(path, 1) the first request gets wrong bytes and the second the right ones.
            if (corrupt_[req.path] > 0) {
                --corrupt_[req.path];
                // The extra character changes the length as well as the digests.
                res.set_content(it->second + "?", "application/octet-stream");
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        ok_ = server_->Start();
    }
    bool Ok() const { return ok_; }
    void Put(const std::string& path, const std::string& content) {
        std::lock_guard guard(lock_);
        files_[path] = content;
    }
    void Remove(const std::string& path) {
        std::lock_guard guard(lock_);
        files_.erase(path);
    }
    // Sets how many of the next requests get wrong bytes. It has no effect on a path without a
    // file, as the 404 is decided first.
    void Corrupt(const std::string& path, int times) {
        std::lock_guard guard(lock_);
        corrupt_[path] = times;
    }
    // 0 for a path that was never asked for: the lookup creates the entry, which is why this
    // method is not const.
    int Requests(const std::string& path) {
        std::lock_guard guard(lock_);
        return requests_[path];
    }
    std::string HostOf(const std::string& path) {
        std::lock_guard guard(lock_);
        return hosts_[path];
    }
    // The port is known once the server has started. The test CA is passed along because no system
    // store knows it.
    HttpsOptions_t Options() const {
        HttpsOptions_t o;
        o.port = server_->Port();
        o.caFile = pki_.CaFile();
        return o;
    }

private:
    TestPki pki_;
    std::unique_ptr<HttpsTestServer> server_;
    bool ok_ = false;
    // Guards the four maps below.
    std::mutex lock_;
    std::map<std::string, std::string> files_;
    std::map<std::string, int> corrupt_;
    std::map<std::string, int> requests_;
    std::map<std::string, std::string> hosts_;
};

// The command goes through the shell, so callers put paths in single quotes. Its output is thrown
// away, and any status but 0 is a failure.
bool RunTool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The working folder of a server (its "Downloads/" area and installed files) and the signing
// key of the update manifests, made with the openssl tool.
class UpdateTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so tests may rely on the host and the
    // key "sign". The manifest signature check is left at its default.
    void SetUp() override {
        ASSERT_TRUE(host.Ok());
        fs::create_directories(folder.Path("work"));
        ASSERT_TRUE(MakeKey("sign"));
        settings.https = host.Options();
        settings.workingFolder = folder.Path("work") + "/";
        settings.manifestKeyFile = folder.Path("sign.pub");
    }

    // Writes a P-256 key pair as "<name>.key" and "<name>.pub". The public half is derived from
    // the private file, so the second command runs only if the first succeeded.
    bool MakeKey(const std::string& name) {
        return RunTool("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + folder.Path(name + ".key") +
                   "'") &&
               RunTool("openssl pkey -in '" + folder.Path(name + ".key") + "' -pubout -out '" + folder.Path(name + ".pub") + "'");
    }

    // Serves `manifest` as version `version`'s "info.xml", signed by the key `key`.
    void PublishManifest(uint32_t version, const std::string& manifest, const std::string& key = "sign") {
        const std::string base = "/games/tessaroth/" + std::to_string(version) + "/";
        // The tool signs a file, so the manifest is written out first. The same string goes to the
        // host, so that the signature covers exactly the bytes served.
        folder.Put("manifest.xml", manifest);
        ASSERT_TRUE(RunTool("openssl dgst -sha256 -sign '" + folder.Path(key + ".key") + "' -out '" +
                        folder.Path("manifest.sig") + "' '" + folder.Path("manifest.xml") + "'"));
        // Replaces what an earlier call published for this version. Tests that tamper with the
        // manifest or its signature must do so after this call.
        host.Put(base + "info.xml", manifest);
        host.Put(base + "info.xml.sig", folder.Get("manifest.sig"));
    }

    // A manifest entry for `content`, served under `path` of version `version`.
    std::string File(uint32_t version, const std::string& path, const std::string& content, const std::string& extra = "") {
        // Besides returning the entry, this serves the content. Replacing or removing it on the
        // host afterwards gives a file that doesn't match its entry.
        host.Put("/games/tessaroth/" + std::to_string(version) + "/" + path, content);
        // The digest functions take a path, so the content passes through a scratch file that the
        // next call overwrites.
        folder.Put("digest.tmp", content);
        // The entry holds the last part of the path alone: "sub/big.bin" gives "big.bin", and the
        // caller has to put it inside the folder element for "sub". Without a slash, rfind's npos
        // plus 1 wraps to 0 and the whole path is the name.
        const std::string name = path.substr(path.rfind('/') + 1);
        return "<file name=\"" + name + "\" size=\"" + std::to_string(content.size()) + "\" hash=\"" +
               ComputeFileHash(folder.Path("digest.tmp")) + "\" sha256=\"" + ComputeFileSha256(folder.Path("digest.tmp")) +
               "\"" + extra + "/>";
    }
    // The start of a manifest describing `version`, up to its file tree.
    static std::string Head(uint32_t version) { return "<info version=\"" + std::to_string(version) + "\"><files>"; }

    // The same entry with its size written as " 0x..." (white space and hexadecimal allowed).
    static std::string HexSize(const std::string& entry) {
        // Skips the six characters of `size="` to reach the number. For the 12 bytes of "already
        // here" the entry then reads size=" 0xc".
        const size_t at = entry.find("size=\"") + 6;
        const size_t end = entry.find('"', at);
        char hex[32];
        std::snprintf(hex, sizeof hex, " 0x%llx", std::stoull(entry.substr(at, end - at)));
        return entry.substr(0, at) + hex + entry.substr(end);
    }
    std::string Work(const std::string& path) const { return folder.Path("work/" + path); }
    // Relative to the working folder, so it goes through Work(), PutWork() or GetWork(): Area(7)
    // is "Downloads/Server/7/".
    std::string Area(uint32_t version) const { return "Downloads/Server/" + std::to_string(version) + "/"; }
    void PutWork(const std::string& path, const std::string& content) const {
        fs::create_directories(fs::path(Work(path)).parent_path());
        folder.Put("work/" + path, content);
    }
    std::string GetWork(const std::string& path) const { return folder.Get("work/" + path); }

    // Runs one download to its end and returns the finished object for its error code and
    // progress. It reads `settings` as they are at the call, so a test changes them before.
    SharedPointer<Downloader> RunDownloader(bool downloadMode, uint32_t version) {
        auto d = SharedPointer<Downloader>(new Downloader(downloadMode, "https://localhost/games/tessaroth/", "Server/",
                                                          nullptr, version, {"Server"}, settings));
        Downloader::Start(d);
        // Up to 3000 steps of 10 ms, 30 seconds. A download still running then is recorded as a
        // failure before Join() is called.
        for (int i = 0; i < 3000 && !d->IsFinished(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(d->IsFinished());
        d->Join();
        return d;
    }

    TempFolder folder;
    // Takes `folder` in its initializer, so it must stay declared after it.
    UpdateHost host{folder};
    DownloaderSettings_t settings;
};

TEST_F(UpdateTest, DownloadsSelectedFilesSkipsCurrentCopiesAndClearsTheArea) {
    const uint32_t v = 7;
    const std::string big(200000, 'b');
    // Seven entries in all. One is meant for "Client" and is left out, since the downloader is
    // started with the selector "Server"; entries without a selector are for everyone.
    const std::string manifest =
        Head(v) + File(v, "new.dat", "fresh") + File(v, "client.dat", "not ours", " selector=\"Client\"") +
        File(v, "server.dat", "ours", " selector=\"Server\"") + HexSize(File(v, "kept.dat", "already here")) +
        "<folder name=\"sub\">" + File(v, "sub/installed.dat", "installed") + File(v, "sub/big.bin", big) +
        File(v, "sub/Case.dat", "case") + "</folder></files></info>";
    PublishManifest(v, manifest);
    // In the area: a current copy, a stale file the manifest does not list, and a copy of a
    // file that is current in the working folder. Installed: one current copy, and one whose
    // name differs in letter case only.
    PutWork(Area(v) + "kept.dat", "already here");
    // Not in the manifest, so download mode must delete it.
    PutWork(Area(v) + "old.exe", "left over");
    // A copy in the area that is no longer needed, because the next line installs the same
    // content.
    PutWork(Area(v) + "sub/installed.dat", "installed");
    PutWork("sub/installed.dat", "installed");
    // Same content as the listed "sub/Case.dat" but another name: letter case counts, so the
    // listed file must still be downloaded.
    PutWork("sub/case.dat", "case");

    auto d = RunDownloader(true, v);
    EXPECT_EQ(d->GetError(), DOWNLOADER_OK);
    const std::string base = "/games/tessaroth/7/";
    EXPECT_EQ(GetWork(Area(v) + "new.dat"), "fresh");
    EXPECT_EQ(GetWork(Area(v) + "server.dat"), "ours");
    EXPECT_EQ(GetWork(Area(v) + "sub/big.bin"), big);
    EXPECT_EQ(GetWork(Area(v) + "sub/Case.dat"), "case");
    // The manifest itself stays in the area although no entry lists it.
    EXPECT_EQ(GetWork(Area(v) + "info.xml"), manifest);
    EXPECT_EQ(GetWork(Area(v) + "kept.dat"), "already here");
    // No request means that the hexadecimal size was read as 12 and the copy in the area was found
    // current.
    EXPECT_EQ(host.Requests(base + "kept.dat"), 0);
    EXPECT_EQ(host.Requests(base + "sub/installed.dat"), 0);
    EXPECT_EQ(host.Requests(base + "client.dat"), 0);
    EXPECT_FALSE(fs::exists(Work(Area(v) + "sub/installed.dat"))) << "the installed copy is current";
    EXPECT_FALSE(fs::exists(Work(Area(v) + "client.dat")));
    EXPECT_FALSE(fs::exists(Work(Area(v) + "old.exe"))) << "not listed by the verified manifest";

    // The moment is an argument, so progress can be asked for a later time without waiting.
    const DownloadProgress_t p = d->Progress(TIME(TIME::Now().ticks + 10000000));
    // Seven entries less the client's. The two files that were already current count as done.
    EXPECT_EQ(p.filesInManifest, 6u);
    EXPECT_EQ(p.filesDone, 6u);
    // Only the downloaded files count: "fresh" 5, "ours" 4, the big file 200000 and "case" 4,
    // together 200013 bytes.
    EXPECT_EQ(p.bytesToDownload, 5u + 4u + big.size() + 4u);
    EXPECT_EQ(p.bytesDone, p.bytesToDownload);
}

TEST_F(UpdateTest, CheckOnlyDownloadsButDeletesNothing) {
    const uint32_t v = 8;
    PublishManifest(v, Head(v) + File(v, "a.dat", "alpha") + "</files></info>");
    PutWork(Area(v) + "old.exe", "left over");
    // With download mode off, missing files are still fetched, but the unlisted "old.exe" stays,
    // unlike in the test above.
    auto d = RunDownloader(false, v);
    EXPECT_EQ(d->GetError(), DOWNLOADER_OK);
    EXPECT_EQ(GetWork(Area(v) + "a.dat"), "alpha");
    EXPECT_EQ(GetWork(Area(v) + "old.exe"), "left over");
}

TEST_F(UpdateTest, BadFilesAreRetriedABoundedNumberOfTimes) {
    const uint32_t v = 9;
    // Set here so that the request counts below follow from this test: 3 attempts for a file that
    // never comes right.
    settings.maxAttemptsPerFile = 3;
    std::string manifest = Head(v) + File(v, "flaky.dat", "second time right") + File(v, "bad.dat", "right") +
                           File(v, "missing.dat", "gone") + "</files></info>";
    host.Put("/games/tessaroth/9/bad.dat", "wrong"); // never matches its digest
    host.Remove("/games/tessaroth/9/missing.dat");    // answered with 404
    PublishManifest(v, manifest);
    // One wrong answer, then the right one, which makes the two requests expected below.
    host.Corrupt("/games/tessaroth/9/flaky.dat", 1);
    auto d = RunDownloader(true, v);
    // One file that can't be had fails the whole run, yet a file that did arrive, such as
    // "flaky.dat", is kept.
    EXPECT_EQ(d->GetError(), DOWNLOADER_FILE_FAILED);
    EXPECT_EQ(GetWork(Area(v) + "flaky.dat"), "second time right");
    EXPECT_EQ(host.Requests("/games/tessaroth/9/flaky.dat"), 2);
    EXPECT_EQ(host.Requests("/games/tessaroth/9/bad.dat"), 3);
    EXPECT_EQ(host.Requests("/games/tessaroth/9/missing.dat"), 3);
    EXPECT_FALSE(fs::exists(Work(Area(v) + "bad.dat"))) << "a file that failed its digest is not left for use";
}

TEST_F(UpdateTest, TheManifestMustBeFetchedAndSigned) {
    const uint32_t v = 11;
    // No manifest at all.
    auto missing = RunDownloader(true, 12);
    EXPECT_EQ(missing->GetError(), DOWNLOADER_MANIFEST_FAILED);

    // A valid key pair, just not the one whose public half is configured.
    ASSERT_TRUE(MakeKey("other"));
    const std::string manifest = Head(v) + File(v, "a.dat", "alpha") + "</files></info>";
    struct Case {
        const char* what;
        // Run right before the download; it may change the host or the settings.
        std::function<void()> prepare;
        uint32_t want;
    };
    const std::string base = "/games/tessaroth/11/";
    for (const Case& c : std::initializer_list<Case>{
             {"signed by another key", [&] { PublishManifest(v, manifest, "other"); }, DOWNLOADER_SIGNATURE_FAILED},
             {"tampered after signing",
              [&] {
                  PublishManifest(v, manifest);
                  // A space after the end leaves the XML as readable as before, so the changed
                  // bytes are all the signature check has to go by.
                  host.Put(base + "info.xml", manifest + " ");
              },
              DOWNLOADER_SIGNATURE_FAILED},
             {"no signature", [&] {
                  PublishManifest(v, manifest);
                  host.Put(base + "info.xml.sig", "");
              }, DOWNLOADER_SIGNATURE_FAILED},
             {"no key configured",
              [&] {
                  PublishManifest(v, manifest);
                  settings.manifestKeyFile.clear();
              },
              DOWNLOADER_SIGNATURE_FAILED},
             {"not parseable", [&] { PublishManifest(v, Head(v)); }, DOWNLOADER_MANIFEST_FAILED}}) {
        // Restored for each row because "no key configured" clears it; the row after that would
        // otherwise end in the signature error.
        settings.manifestKeyFile = folder.Path("sign.pub");
        c.prepare();
        // Compared as a difference, since the host and its counters are shared by all rows.
        const int before = host.Requests(base + "a.dat");
        auto d = RunDownloader(true, v);
        EXPECT_EQ(d->GetError(), c.want) << c.what;
        EXPECT_EQ(host.Requests(base + "a.dat"), before) << c.what << ": nothing is fetched on its word";
    }

    // With the check switched off the HTTPS check alone decides.
    settings.manifestKeyFile = folder.Path("sign.pub");
    settings.checkManifestSignature = false;
    PublishManifest(v, manifest);
    host.Put(base + "info.xml.sig", "");
    // The signature on the host is empty, which was refused above; with the check off the same
    // manifest is accepted and its file fetched.
    auto d = RunDownloader(true, v);
    EXPECT_EQ(d->GetError(), DOWNLOADER_OK);
    EXPECT_EQ(GetWork(Area(v) + "a.dat"), "alpha");
}

// Two files whose blocks hold the same bytes in another order have equal block sums, and so the
// same "hash": only the SHA-256 tells the listed one from the other, on the host and installed.
TEST_F(UpdateTest, AFileWithTheSameBlockSumsIsNotTheListedOne) {
    const uint32_t v = 14;
    // Blocks of 64 KiB, so exchanging a and b swaps whole blocks and leaves the sum over them
    // unchanged.
    const std::string a(65536, 'a'), b(65536, 'b');
    const std::string listed = a + b, swapped = b + a;
    folder.Put("listed.tmp", listed);
    folder.Put("swapped.tmp", swapped);
    // The premise of the test: if the two hashes differed, the rest would say nothing about the
    // SHA-256.
    ASSERT_EQ(ComputeFileHash(folder.Path("listed.tmp")), ComputeFileHash(folder.Path("swapped.tmp")));
    // A file that can't be read gives an empty string, not the digest of empty content.
    EXPECT_EQ(ComputeFileSha256(folder.Path("missing.tmp")), "");
    folder.Put("abc.tmp", "abc");
    // The SHA-256 standard's own example, which ties the function to the real algorithm.
    EXPECT_EQ(ComputeFileSha256(folder.Path("abc.tmp")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    const std::string path = "/games/tessaroth/14/swap.dat";
    PublishManifest(v, Head(v) + File(v, "swap.dat", listed) + "</files></info>");
    // After publishing, so that the entry describes `listed` while the host sends `swapped`, equal
    // in size and block sums.
    host.Put(path, swapped);
    PutWork("swap.dat", swapped); // installed, of the listed size and block sums
    auto d = RunDownloader(true, v);
    EXPECT_EQ(d->GetError(), DOWNLOADER_FILE_FAILED);
    // Three is the default number of attempts, as this test doesn't set it. None at all would mean
    // that the installed file had passed for the listed one.
    EXPECT_EQ(host.Requests(path), 3) << "the installed copy is not taken for current";
    EXPECT_FALSE(fs::exists(Work(Area(v) + "swap.dat")));

    // The manifest is unchanged. With the listed bytes on the host the same download now succeeds,
    // so the content alone was the cause.
    host.Put(path, listed);
    d = RunDownloader(true, v);
    EXPECT_EQ(d->GetError(), DOWNLOADER_OK);
    EXPECT_EQ(GetWork(Area(v) + "swap.dat"), listed);
}

// A signed manifest stands only for the version it names, and only with a SHA-256 for each file.
TEST_F(UpdateTest, AManifestIsUsedOnlyForTheVersionItDescribes) {
    const uint32_t v = 16;
    const std::string entry = File(v, "a.dat", "alpha");
    // Takes out the attribute together with the space before it, which leaves a well-formed entry.
    const std::string noSha = std::regex_replace(entry, std::regex(" sha256=\"[0-9a-f]*\""), "");
    // Drops the first digit, leaving 63 of the 64 a SHA-256 has in hexadecimal.
    const std::string shortSha = std::regex_replace(entry, std::regex("sha256=\"[0-9a-f]"), "sha256=\"");
    struct Case {
        const char* what;
        std::string manifest;
        uint32_t want;
    };
    // Each manifest is correctly signed and served under version 16, so a refusal can only come
    // from what it says. The accepted one stands last: once "a.dat" is in the area, a further
    // accepted row would find it current and make no request.
    for (const Case& c : std::initializer_list<Case>{
             {"signed for the version before", Head(15) + entry + "</files></info>", DOWNLOADER_MANIFEST_FAILED},
             {"no version", "<info><files>" + entry + "</files></info>", DOWNLOADER_MANIFEST_FAILED},
             {"version with trailing text", "<info version=\"16x\"><files>" + entry + "</files></info>", DOWNLOADER_MANIFEST_FAILED},
             {"file without SHA-256", Head(v) + noSha + "</files></info>", DOWNLOADER_MANIFEST_FAILED},
             {"SHA-256 too short", Head(v) + shortSha + "</files></info>", DOWNLOADER_MANIFEST_FAILED},
             {"this version", Head(v) + entry + "</files></info>", DOWNLOADER_OK}}) {
        PublishManifest(v, c.manifest);
        const int before = host.Requests("/games/tessaroth/16/a.dat");
        auto d = RunDownloader(true, v);
        EXPECT_EQ(d->GetError(), c.want) << c.what;
        EXPECT_EQ(host.Requests("/games/tessaroth/16/a.dat"), before + (c.want == DOWNLOADER_OK ? 1 : 0)) << c.what;
    }
}

TEST_F(UpdateTest, HostileNamesRefuseTheWholeManifest) {
    const uint32_t v = 13;
    // Stands before the bad entry in each manifest. That it is never requested shows that the
    // whole manifest is judged before the first download.
    const std::string good = File(v, "good.dat", "good");
    PutWork("victim.dat", "precious");
    // Seen from the area "Downloads/Server/13/", the name "../victim.dat" would be this file.
    PutWork("Downloads/Server/victim.dat", "precious");
    for (const char* entry : {"<file name=\"../victim.dat\" size=\"1\" hash=\"x\"/>",
                              "<file name=\"../../victim.dat\" size=\"1\" hash=\"x\"/>",
                              "<file name=\"a/b\" size=\"1\"/>",
                              "<file name=\"a\\b\" size=\"1\"/>",
                              "<file name=\".\" size=\"1\"/>",
                              "<file name=\"..\" size=\"1\"/>",
                              "<file name=\"\" size=\"1\"/>",
                              "<file size=\"1\"/>",
                              "<file name=\".\xC0.\" size=\"1\"/>", // ".." once the malformed byte is dropped
                              "<folder name=\"..\"><file name=\"victim.dat\"/></folder>",
                              "<folder name=\"x/..\"><file name=\"y\"/></folder>"}) {
        // Signed with the right key, so the names are what gets the manifest refused, as the error
        // code confirms.
        PublishManifest(v, Head(v) + good + entry + "</files></info>");
        const int before = host.Requests("/games/tessaroth/13/good.dat");
        auto d = RunDownloader(true, v);
        EXPECT_EQ(d->GetError(), DOWNLOADER_MANIFEST_FAILED) << entry;
        EXPECT_EQ(host.Requests("/games/tessaroth/13/good.dat"), before) << entry;
    }
    EXPECT_EQ(GetWork("victim.dat"), "precious");
    EXPECT_EQ(GetWork("Downloads/Server/victim.dat"), "precious");
    // Nor did the harmless entry of a refused manifest leave a file behind.
    EXPECT_FALSE(fs::exists(Work("Downloads/Server/13/good.dat")));
}

TEST(DownloadProgress, SizesAndLine) {
    // Units change at powers of 1024 and show one decimal. The unit is chosen before rounding:
    // 1048575 is still below a megabyte and prints as "1024.0 KB". GB is the largest unit, so
    // three terabytes print as "3072.0 GB".
    struct Case { uint64_t bytes; const char* want; };
    for (const Case& c : std::initializer_list<Case>{{0, "0 B"},
                                                     {1023, "1023 B"},
                                                     {1024, "1.0 KB"},
                                                     {1536, "1.5 KB"},
                                                     {1048575, "1024.0 KB"},
                                                     {1048576, "1.0 MB"},
                                                     {5u << 20, "5.0 MB"},
                                                     {1073741824, "1.0 GB"},
                                                     {uint64_t(3) << 40, "3072.0 GB"}})
        EXPECT_EQ(FormatDownloadSize(c.bytes), c.want) << c.bytes;
    // The values in order: bytes done, bytes in total, bytes per second, files done, files in
    // total.
    EXPECT_EQ(FormatDownloadProgress({2048, 1048576, 512, 3, 10}),
              "Downloading: 2.0 KB / 1.0 MB (512 B/s) - 3/10 files.");
}

// The whole check, against the same host, with a stand-in updater that records its arguments.
class CheckForUpdateTest : public UpdateTest {
protected:
    // Leaves a host on which an update from 100 to 101 is due and complete. The updater is not
    // there yet; tests that need it call InstallUpdater().
    void SetUp() override {
        UpdateTest::SetUp();
        update.downloadBaseUrl = "https://localhost/";
        // A copy, taken after the base class has filled in the host and the key. Later changes to
        // `settings` don't reach it, so tests change `update.downloader`.
        update.downloader = settings;
        update.ownVersion = kOwnVersion;
        update.updaterPath = folder.Path("updater.sh");
        update.print = [this](const std::string& line) { printed.push_back(line); };
        // A list without a known mirror, so the files come from the download host itself.
        host.Put("/mirror", "<mirrors><mirror>https://unknown.example/</mirror></mirrors>");
        host.Put("/games/tessaroth/version.dat", VersionBytes(kNewVersion));
        PublishManifest(kNewVersion, Head(kNewVersion) + File(kNewVersion, "server.bin", "new server") + "</files></info>");
        ResetStopState();
        ServerSettings::AutomaticUpdate() = true;
    }
    // A handover leaves the stop state at stop and the automatic update off. Both belong to the
    // process, not to the fixture, and would reach the next test.
    void TearDown() override {
        ResetStopState();
        ServerSettings::AutomaticUpdate() = true;
    }

    // Installs a script that writes each of its arguments in brackets, so that their borders can
    // be checked. It writes to "args.tmp" and then renames it: "args.txt" appears complete, and
    // waiting for it to exist is enough.
    void InstallUpdater() {
        folder.Put("updater.sh", "#!/bin/sh\nprintf '[%s]' \"$@\" > '" + folder.Path("args.tmp") + "' && mv '" +
                                     folder.Path("args.tmp") + "' '" + folder.Path("args.txt") + "'\n");
        // The script needs the right to execute; the next test but one shows what happens without
        // an updater that has it.
        fs::permissions(folder.Path("updater.sh"), fs::perms::owner_all);
    }
    std::string UpdaterArguments() {
        // The updater is a process of its own and may still be running when the check returns, so
        // this waits up to 600 times 20 ms, 12 seconds.
        for (int i = 0; i < 600 && !fs::exists(folder.Path("args.txt")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return folder.Get("args.txt");
    }

    UpdateSettings_t update;
    std::vector<std::string> printed;
};

TEST_F(CheckForUpdateTest, HandOverStartsTheUpdaterWithTheVersionAndTheKeptArguments) {
    InstallUpdater();
    ASSERT_TRUE(CheckForUpdate(update, EUpdateAction::HandOver, false, {"--port", "12000", "two words"}));
    // The version comes first, then the kept arguments unchanged: "two words" arrives as one
    // argument and is not split at the space.
    EXPECT_EQ(UpdaterArguments(), "[--version][101][--port][12000][two words]");
    EXPECT_EQ(GetWork(Area(kNewVersion) + "server.bin"), "new server");
    // A started updater means that this server is to stop and must not look for updates again.
    EXPECT_EQ(GetStopState(), STOP_STATE_STOP);
    EXPECT_FALSE(ServerSettings::AutomaticUpdate());
    ASSERT_GE(printed.size(), 2u);
    // rfind with position 0 looks at the start alone, so 0 means that the line begins with this
    // text.
    EXPECT_EQ(printed.front().rfind("Downloading: ", 0), 0u) << printed.front();
    EXPECT_NE(printed.front().find(" files."), std::string::npos);
    EXPECT_EQ(printed.back(), "Download complete!");
}

TEST_F(CheckForUpdateTest, AMissingOrBrokenUpdaterKeepsTheServerRunning) {
    // No updater exists in this part of the test. Even a mere check is then false, although it
    // would start nothing.
    EXPECT_FALSE(CheckForUpdate(update, EUpdateAction::HandOver, false, {}));
    EXPECT_FALSE(CheckForUpdate(update, EUpdateAction::CheckOnly, false, {}));
    // Now the file exists but may only be read, so starting it fails, which must end like a
    // missing one.
    folder.Put("updater.sh", "not a program");
    fs::permissions(folder.Path("updater.sh"), fs::perms::owner_read);
    EXPECT_FALSE(CheckForUpdate(update, EUpdateAction::HandOver, false, {}));
    // The stop is tied to an updater that did start; after a failed handover the server goes on
    // and may try again.
    EXPECT_EQ(GetStopState(), STOP_STATE_RUNNING);
    EXPECT_TRUE(ServerSettings::AutomaticUpdate());
    EXPECT_EQ(GetWork(Area(kNewVersion) + "server.bin"), "new server") << "the files wait for the next try";
}

TEST_F(CheckForUpdateTest, CheckOnlyPrintsNothingAndStartsNothing) {
    InstallUpdater();
    EXPECT_TRUE(CheckForUpdate(update, EUpdateAction::CheckOnly, false, {}));
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(GetStopState(), STOP_STATE_RUNNING);
    EXPECT_EQ(GetWork(Area(kNewVersion) + "server.bin"), "new server");
    // Gives an updater started by mistake time to write its file; without the pause the next check
    // could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(folder.Path("args.txt")));
}

TEST_F(CheckForUpdateTest, VersionFileDecidesWhetherAnUpdateIsDue) {
    InstallUpdater();
    const std::string manifest = "/games/tessaroth/101/info.xml";
    struct Case {
        const char* what;
        std::string versionFile;
        EUpdateAction action;
        bool want;
    };
    // An update is due if the version file names a greater version. Fewer than four bytes name
    // none, and bytes after the fourth are ignored. An older version is refused even for a first
    // install.
    for (const Case& c : std::initializer_list<Case>{
             {"the same version", VersionBytes(kOwnVersion), EUpdateAction::CheckOnly, false},
             {"an older version", VersionBytes(kOwnVersion - 1), EUpdateAction::FirstInstall, false},
             {"three bytes", VersionBytes(kNewVersion).substr(0, 3), EUpdateAction::CheckOnly, false},
             {"five bytes, the first four count", VersionBytes(kNewVersion) + "x", EUpdateAction::CheckOnly, true}}) {
        host.Put("/games/tessaroth/version.dat", c.versionFile);
        const int before = host.Requests(manifest);
        EXPECT_EQ(CheckForUpdate(update, c.action, false, {}), c.want) << c.what;
        // The manifest is asked for once if an update is due and otherwise not at all, so the
        // version file alone settles it.
        EXPECT_EQ(host.Requests(manifest) - before, c.want ? 1 : 0) << c.what;
    }

    // Installing fetches the version the server runs already; the test branch has its own
    // version file, the files come from the same tree.
    host.Put("/games/tessaroth/version.dat", VersionBytes(kOwnVersion));
    host.Put("/games/tessaroth/version_dev.dat", VersionBytes(kNewVersion));
    PublishManifest(kOwnVersion, Head(kOwnVersion) + File(kOwnVersion, "server.bin", "same server") + "</files></info>");
    // The version equals the server's own, which a plain check refused in the table's first row; a
    // first install takes it.
    EXPECT_TRUE(CheckForUpdate(update, EUpdateAction::FirstInstall, false, {}));
    EXPECT_EQ(UpdaterArguments(), "[--version][100]");
    ResetStopState();
    // UpdaterArguments() waits for this file to exist, so a leftover would be read at once in
    // place of the second updater's.
    fs::remove(folder.Path("args.txt"));
    // `true` selects the test branch: "version_dev.dat" names 101 while "version.dat" still says
    // 100, so the updater's argument tells which one was read.
    EXPECT_TRUE(CheckForUpdate(update, EUpdateAction::HandOver, true, {}));
    EXPECT_EQ(UpdaterArguments(), "[--version][101]");
}

TEST_F(CheckForUpdateTest, MirrorListChoosesTheFilesHostAndNothingIsAskedWithoutAHost) {
    InstallUpdater();
    // Both bases reach the test host; the Host header tells which one was used.
    update.mirrorBaseUrl = "https://127.0.0.1/";
    // An unknown host, then the known mirror without and with its final slash.
    host.Put("/mirror", "<mirrors><mirror>https://elsewhere.example/</mirror><mirror>https://127.0.0.1</mirror>"
                        "<mirror>https://127.0.0.1/</mirror></mirrors>");
    EXPECT_TRUE(CheckForUpdate(update, EUpdateAction::CheckOnly, false, {}));
    EXPECT_EQ(host.HostOf("/games/tessaroth/101/info.xml").rfind("127.0.0.1", 0), 0u);
    // The mirror serves the files alone; the version file still comes from the download host.
    EXPECT_EQ(host.HostOf("/games/tessaroth/version.dat").rfind("localhost", 0), 0u);

    // The choice stays, also when a later list names no known mirror.
    host.Put("/mirror", "not xml");
    const int before = host.Requests("/games/tessaroth/101/info.xml");
    EXPECT_TRUE(CheckForUpdate(update, EUpdateAction::CheckOnly, false, {}));
    // The earlier files are already in the area, but the manifest is fetched anew, so its Host
    // header belongs to this check.
    EXPECT_EQ(host.Requests("/games/tessaroth/101/info.xml"), before + 1);
    EXPECT_EQ(host.HostOf("/games/tessaroth/101/info.xml").rfind("127.0.0.1", 0), 0u);

    // An unreachable mirror list ends the check before the version file.
    host.Put("/mirror", "");
    // A copy, so that the CA file that doesn't exist spoils the connection for this one check and
    // `update` stays usable.
    UpdateSettings_t unreachable = update;
    unreachable.downloader.https.caFile = folder.Path("no-ca.crt");
    EXPECT_FALSE(CheckForUpdate(unreachable, EUpdateAction::CheckOnly, false, {}));

    const int requests = host.Requests("/mirror");
    // Without a download host the check ends before its first request, the mirror list, whose
    // count therefore stays the same.
    update.downloadBaseUrl.clear();
    EXPECT_FALSE(CheckForUpdate(update, EUpdateAction::HandOver, false, {}));
    EXPECT_EQ(host.Requests("/mirror"), requests);
}

} // namespace
