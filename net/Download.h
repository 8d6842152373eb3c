#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// HTTPS downloads from the maker's hosts and the file digest of the update manifests.
// The HTTPS client verifies the server's certificate chain against a CA file and the server's
// host name with OpenSSL's own check (no partial-label wildcards such as "w*.example.org").
// Nothing here logs: a failure is only the false result. Safe to call from any thread; each
// call makes its own client.

/// How the HTTPS helpers connect. The defaults are the server's: port 443 of the host, the CA
/// file "ca-bundle.crt" of the working folder (written at start-up), the library's default
/// time-outs. Tests name a loopback port and a CA file of their own.
struct HttpsOptions_t {
    uint16_t port = 443;
    std::string caFile = "ca-bundle.crt";
    /// 0: the library's default.
    uint32_t connectTimeoutSeconds = 0;
    uint32_t readTimeoutSeconds = 0;
    /// Called while the body arrives with the bytes so far and the total (0 when unknown);
    /// returning false aborts the transfer (the request then fails).
    std::function<bool(uint64_t received, uint64_t total)> progress;
};

/// The parts of a download URL that are used: the host (the text after "://" up to the next
/// "/" or ":") and the path (from that "/" up to a "?" or the end; "/" when there is none).
/// A port written in the URL and the query are not used.
struct DownloadUrl_t {
    std::string host;
    std::string path;
};
DownloadUrl_t SplitDownloadUrl(std::string_view url);

/// GET `path` from `host` over HTTPS ("Accept-Encoding: gzip, deflate"; compressed bodies are
/// decoded; redirects are not followed). True only for an answer of status 200, whose body is
/// then in `body`; `body` is cleared first.
bool HttpsGet(const std::string& host, const std::string& path, std::string& body, const HttpsOptions_t& options = {});

/// Fetches `url` (see SplitDownloadUrl) into the file `path`. True when an answer of status
/// 200 arrived and its body replaced the file whole (through a temporary file and a rename);
/// false for anything else, which leaves the file as it was.
bool DownloadFile(std::string_view url, const std::string& path, const HttpsOptions_t& options = {});

/// The digest that update manifests carry: SHA-512 of the byte-wise sum (modulo 256) of all
/// 64 KiB blocks of the file, as 128 lowercase hexadecimal characters. A block read short adds
/// the rest of the block before once more (the manifests were made so). Never fails: a file
/// that cannot be opened gives the digest of 65536 zero bytes; a read error ends the sum.
std::string ComputeFileHash(const std::string& path);

/// The text after the last "." of `path` (the search does not stop at "/"), in lower case
/// (ASCII letters; other bytes are kept); empty when there is no ".".
std::string GetFileExtensionLower(std::string_view path);
