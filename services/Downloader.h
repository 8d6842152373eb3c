#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "net/Download.h"
#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Time.h"

// Fetches one version of a product from the maker's download host: its manifest "info.xml",
// then every selected file of it that is not already present with the right size and digest,
// on four worker threads. Everything it writes or deletes lies under "Downloads/" of its
// working folder.
//
// The manifest is trusted only when its detached signature "info.xml.sig" (fetched beside it)
// verifies under the configured public key: the files' digests come from it, so nothing
// downloaded is accepted on the host's word alone. The file names it carries must be single
// path components. Its root element names the version it describes ("version"), which must be
// the one asked for, so that a manifest signed for another version cannot be served in its
// place; each file carries, beside the block-sum digest ("hash", compared too but never trusted
// alone: two files with equal block sums share it), its SHA-256 ("sha256", 64 hexadecimal
// characters), which alone decides whether a copy is the one the manifest lists.

/// Why a Downloader ended without its files.
enum EDownloaderError : uint32_t {
    DOWNLOADER_OK = 0,
    /// The manifest could not be fetched or read, names a file or folder unsafely, describes
    /// another version than the one asked for, or lists a file without its SHA-256.
    DOWNLOADER_MANIFEST_FAILED = 1,
    /// A file did not arrive with its manifest digest within the allowed attempts.
    DOWNLOADER_FILE_FAILED = 2,
    /// The manifest's signature is missing or does not verify (or no key is configured).
    DOWNLOADER_SIGNATURE_FAILED = 5,
};

/// How a Downloader reaches the host and checks what it gets.
struct DownloaderSettings_t {
    /// Port, CA file and time-outs of the HTTPS requests (the progress callback is its own).
    HttpsOptions_t https;
    /// Prefix of every local path: empty for the process's working folder, else ending in "/".
    std::string workingFolder;
    /// PEM file of the public key the manifest's signature must verify under (RSA or EC with
    /// SHA-256, or Ed25519).
    std::string manifestKeyFile;
    /// Off ("--disable_signature_check"): the manifest is trusted on the HTTPS check alone.
    bool checkManifestSignature = true;
    /// Fetches of one file before the Downloader gives up with DOWNLOADER_FILE_FAILED.
    uint32_t maxAttemptsPerFile = 3;
};

/// One file to fetch: where from, where to and the digests it must have.
struct DownloadTask {
    std::string url;
    std::string localPath;
    std::string expectedDigest;
    std::string expectedSha256;
    uint64_t size = 0;
    uint32_t attempts = 0;
};

/// The counters a progress line shows.
struct DownloadProgress_t {
    uint64_t bytesDone = 0;
    uint64_t bytesToDownload = 0;
    uint64_t speed = 0; ///< bytes per second
    uint64_t filesDone = 0;
    uint64_t filesInManifest = 0;
};

/// Held by SharedPointer; its threads hold references too. The owner starts it (Start), polls
/// IsFinished and then calls Join once. Counters are read under its lock through Progress.
class Downloader {
public:
    static constexpr unsigned kWorkers = 4;
    using CompletionAction = std::function<void(Downloader&)>;

    /// Creates the directories of the download area "Downloads/" folder version "/" and queues
    /// the manifest. `baseUrl` ends with "/"; `folder` is relative and ends with "/". An empty
    /// selector set selects every file.
    Downloader(bool downloadMode, std::string baseUrl, std::string folder, CompletionAction completion,
               uint32_t version, std::set<std::string> selectors, DownloaderSettings_t settings = {});
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    /// Resets the owner's display sample and starts the coordinator thread of `self`.
    static void Start(const SharedPointer<Downloader>& self);
    /// Waits for the coordinator and the workers; call once the finished flag is set.
    void Join();

    bool IsFinished() const { return finished_.load(); }
    /// An EDownloaderError; final once IsFinished.
    uint32_t GetError() const { return error_.load(); }
    bool IsDownloadMode() const { return downloadMode_; }
    uint32_t GetVersion() const { return version_; }
    /// The download area: working folder, "Downloads/", folder, version and "/".
    const std::string& GetDownloadArea() const { return area_; }

    /// The owner's view of the counters, under the lock. Bytes done and speed are sampled anew
    /// only when 750 ms passed since the last sample; in between the last sample repeats.
    DownloadProgress_t Progress(TIME now);

    /// The coordinator: fetches and checks the manifest, queues the files, starts the workers.
    static void MainThread(SharedPointer<Downloader> self);
    /// Worker `index` (0 to 3): takes tasks from the queue until it is empty.
    static void DownloadThread(SharedPointer<Downloader>& self, unsigned short index);

private:
    struct WorkerCounters_t {
        uint64_t received = 0;
        uint64_t currentLength = 0;
        uint64_t speed = 0;
        uint64_t sinceSample = 0;
        TIME sampleTime;
    };

    bool ReadManifest(const std::string& text) EXCLUDES(lock_);
    void UpdateProgress(unsigned short index, uint64_t received, uint64_t total, uint64_t& lastReported)
        EXCLUDES(lock_);
    void Finish() EXCLUDES(lock_);
    void RemoveUnlistedFiles();

    uint64_t bytesDone_ GUARDED_BY(lock_) = 0;
    uint64_t bytesToDownload_ GUARDED_BY(lock_) = 0;
    uint64_t filesInManifest_ GUARDED_BY(lock_) = 0;
    uint64_t filesDone_ GUARDED_BY(lock_) = 0;
    uint64_t bytesInManifest_ GUARDED_BY(lock_) = 0;
    uint64_t bytesUpToDate_ GUARDED_BY(lock_) = 0;
    std::array<WorkerCounters_t, kWorkers> workers_ GUARDED_BY(lock_){};
    MUTEX lock_;
    std::thread coordinator_;
    std::array<std::thread, kWorkers> workerThreads_;
    std::deque<DownloadTask> queue_ GUARDED_BY(lock_);
    std::atomic<bool> finished_{false};
    const bool downloadMode_;
    uint16_t activeWorkers_ GUARDED_BY(lock_) = 0;
    TIME displayTime_ GUARDED_BY(lock_);
    uint64_t displaySpeed_ GUARDED_BY(lock_) = 0;
    uint64_t displayBytesDone_ GUARDED_BY(lock_) = 0;
    const std::string baseUrl_;
    const std::string folder_;
    std::string area_;
    std::atomic<uint32_t> error_{DOWNLOADER_OK};
    CompletionAction completion_;
    const std::set<std::string> selectors_;
    const uint32_t version_;
    const DownloaderSettings_t settings_;
    /// Relative paths (folders end with "/") the manifest lists and selects; written by the
    /// coordinator before the workers start, read by the last worker.
    std::set<std::string> listed_;
};

/// A byte count as the progress line writes it: "512 B", "1.5 KB", "2.0 MB", "3.2 GB".
std::string FormatDownloadSize(uint64_t bytes);

/// "Downloading: <done> / <total> (<speed>/s) - <files done>/<files> files."
std::string FormatDownloadProgress(const DownloadProgress_t& progress);

/// `name` as the file system will see it (through the lenient text conversion), when that is a
/// single path component: not empty, not "." or "..", without "/", "\\" or NUL. False otherwise.
bool SafeManifestName(const std::string& name, std::string& converted);

/// The SHA-256 of the file at `path` in lowercase hexadecimal (64 characters); empty when the
/// file cannot be read whole.
std::string ComputeFileSha256(const std::string& path);

/// Whether `signature` is a valid signature of `data` under the PEM public key in `keyFile`.
bool VerifyDetachedSignature(const std::string& data, const std::string& signature, const std::string& keyFile);
