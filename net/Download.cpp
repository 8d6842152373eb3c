/*
 * Fetches files over verified HTTPS and computes the digest used to compare files with an update
 * manifest. DownloadFile splits the URL, lets HttpsGet collect the whole body in memory and writes
 * the file only after that succeeded. The functions share no state.
 */
#include "net/Download.h"

#include "core/AtomicFile.h"
#include "core/File.h"
#include "core/TlsPeer.h"
#include "platform/FileSystem.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <memory>
#include <span>

namespace {

constexpr uint32_t kHashBlockSize = 65536;

} // namespace

DownloadUrl_t SplitDownloadUrl(std::string_view url) {
    DownloadUrl_t result;
    size_t scheme = url.find("://");
    size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    // The host ends at a port as well as at a slash: "h:8443/a/b?x" gives host "h" and path
    // "/a/b".
    size_t hostEnd = url.find_first_of("/:", hostStart);
    result.host = std::string(url.substr(hostStart, hostEnd == std::string_view::npos ? url.npos : hostEnd - hostStart));
    size_t pathStart = url.find('/', hostStart);
    if (pathStart == std::string_view::npos) {
        result.path.assign(1, '/');
        return result;
    }
    size_t pathEnd = url.find('?', pathStart);
    result.path = std::string(url.substr(pathStart, pathEnd == std::string_view::npos ? url.npos : pathEnd - pathStart));
    return result;
}

bool HttpsGet(const std::string& host, const std::string& path, std::string& body, const HttpsOptions_t& options) {
    body.clear();
    if (host.empty())
        return false;
    httplib::SSLClient client(host, options.port);
    client.set_ca_cert_path(options.caFile);
    client.enable_server_certificate_verification(true);
    // A redirect therefore arrives as its own status and fails the test for 200 below.
    client.set_follow_location(false);
    client.set_default_headers({{"Accept-Encoding", "gzip, deflate"}});
    if (options.connectTimeoutSeconds != 0)
        client.set_connection_timeout(options.connectTimeoutSeconds, 0);
    if (options.readTimeoutSeconds != 0)
        client.set_read_timeout(options.readTimeoutSeconds, 0);
    // httplib's own host check accepts partial-label wildcards; the shared check on the context
    // every connection is made from refuses them, so a certificate must pass both.
    if (!RequirePeerName(client.ssl_context(), host))
        return false;

    httplib::Result result = options.progress ? client.Get(path.c_str(), options.progress) : client.Get(path.c_str());
    // The result is empty when no answer arrived, so it must be tested before the status is read.
    // The body stays empty on both failures.
    if (!result || result->status != 200)
        return false;
    body = std::move(result->body);
    return true;
}

bool DownloadFile(std::string_view url, const std::string& path, const HttpsOptions_t& options) {
    DownloadUrl_t parts = SplitDownloadUrl(url);
    std::string body;
    if (!HttpsGet(parts.host, parts.path, body, options))
        return false;
    // A write that fails (a full disk) must not count as a download, nor leave half a file.
    return WriteFileAtomically(path, std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
}

std::string ComputeFileHash(const std::string& path) {
    // The two 64 KiB blocks live on the heap to keep them off the caller's stack.
    auto readBuffer = std::make_unique<std::array<uint8_t, kHashBlockSize>>();
    auto sum = std::make_unique<std::array<uint8_t, kHashBlockSize>>();
    readBuffer->fill(0);
    sum->fill(0);

    File_t file;
    if (file.Open(path, platform::FileOpenOptions{}) == 0) {
        // The size is taken once, so bytes appended during the sum are not counted.
        uint64_t size = file.GetSize();
        uint64_t done = 0; // 64 bits wide, so files of 4 GiB and more are summed whole
        while (done < size) {
            uint32_t got = 0;
            if (file.Read(readBuffer->data(), kHashBlockSize, got) != 0 || got == 0)
                break; // a failed read ends the sum rather than looping forever
            done += got;
            // The loop runs over the whole block, not just the bytes read, and the manifests
            // depend on that. For a file of 65537 bytes the second read replaces one byte, and the
            // other 65535 from the first block are added again.
            for (uint32_t i = 0; i < kHashBlockSize; ++i)
                (*sum)[i] = uint8_t((*sum)[i] + (*readBuffer)[i]);
        }
    }

    std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    // Hashes the sum block, not the file, so the input is always 65536 bytes long.
    EVP_Digest(sum->data(), sum->size(), digest.data(), &digestLength, EVP_sha512(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(digestLength * 2);
    for (unsigned int i = 0; i < digestLength; ++i) {
        // The high half of each byte comes first: 0xAF becomes "af".
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 15]);
    }
    return text;
}

std::string GetFileExtensionLower(std::string_view path) {
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    // A path ending in a dot gives an empty text, just like one without a dot.
    std::string extension(path.substr(dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return extension;
}
