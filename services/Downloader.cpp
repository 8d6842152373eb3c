/*
 * Fetches one version's file tree over HTTPS into a download area, guided by a manifest that is
 * read before the rest. The constructor prepares the folders and queues the manifest. Start
 * launches a coordinator thread, which checks the manifest, queues the files that are missing or
 * differ, and then starts the workers that drain the queue. Queue, counters and progress figures
 * are shared under one lock, while the network and disk work of the workers runs outside it.
 * Either the coordinator, on a manifest failure, or the last worker to end calls Finish, which
 * publishes the result and runs the completion action.
 */
#include "services/Downloader.h"

#include "core/AtomicFile.h"
#include "core/File.h"
#include "core/TextEncoding.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <pugixml.hpp>

#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <span>

namespace {

constexpr char kManifestName[] = "info.xml";
constexpr char kSignatureName[] = "info.xml.sig";
constexpr char kDownloadRoot[] = "Downloads/";
constexpr int64_t kSpeedSampleMs = 500;
constexpr int64_t kDisplaySampleTicks = 7500000; // 750 ms

bool IsFolder(const pugi::xml_node& node) { return std::string_view(node.name()) == "folder"; }

constexpr size_t kSha256HexLength = 64;

// A "sha256" attribute a file can be checked against: 64 hexadecimal characters, lowercased.
bool ManifestSha256(const pugi::xml_node& node, std::string& out) {
    out = node.attribute("sha256").value();
    // A missing attribute reads as empty text and is refused here as well.
    if (out.size() != kSha256HexLength)
        return false;
    for (char& c : out) {
        // Lowercase matches what ComputeFileSha256 produces, so the two can be compared as plain
        // strings.
        if (c >= 'A' && c <= 'F')
            c = char(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// A view without a copy: the string must outlive the span and stay unchanged meanwhile.
std::span<const uint8_t> Bytes(const std::string& text) {
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

} // namespace

// Accepts a single path component and leaves the converted form in `converted`, which is the form
// callers must use. "data.bin" passes, while "a/b", ".." and an empty name are refused.
bool SafeManifestName(const std::string& name, std::string& converted) {
    // The check runs on the converted text, since the conversion drops malformed bytes and
    // could join what is left into "..".
    converted = Utf16ToUtf8(Utf8ToUtf16(name));
    if (converted.empty() || converted == "." || converted == "..")
        return false;
    // The explicit length of 3 makes the NUL part of the search set; without it the view would end
    // before the NUL and such names would pass.
    return converted.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

// Returns 64 lowercase hexadecimal characters, or an empty string on failure. ManifestSha256
// accepts 64 characters only, so a failed read cannot match a manifest entry. An empty file skips
// the loop and still gets the regular digest of no data.
std::string ComputeFileSha256(const std::string& path) {
    File_t file;
    if (file.Open(path, platform::FileOpenOptions{}) != 0)
        return {};
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    constexpr uint32_t kChunk = 65536;
    // The buffer is on the heap to keep 64 KiB off the thread's stack.
    auto buffer = std::make_unique<std::array<uint8_t, kChunk>>();
    const uint64_t size = file.GetSize();
    for (uint64_t done = 0; done < size;) {
        uint32_t got = 0;
        if (file.Read(buffer->data(), kChunk, got) != 0 || got == 0)
            return {}; // a file that cannot be read whole has no digest
        if (EVP_DigestUpdate(context.get(), buffer->data(), got) != 1)
            return {};
        done += got;
    }
    std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xAF becomes "af".
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 15]);
    }
    return text;
}

// Checks `signature` over exactly the bytes of `data` with the PEM public key in `keyFile`. A
// missing key file, an unreadable key or an OpenSSL error counts as a failed check, the same as a
// wrong signature.
bool VerifyDetachedSignature(const std::string& data, const std::string& signature, const std::string& keyFile) {
    if (keyFile.empty() || signature.empty())
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(keyFile.c_str(), "rb"), std::fclose);
    if (!file)
        return false;
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_PUBKEY(file.get(), nullptr, nullptr, nullptr),
                                                       EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context)
        return false;
    // Ed25519 and Ed448 sign the message itself; the other key types a SHA-256 digest of it.
    const int type = EVP_PKEY_get_base_id(key.get());
    // OpenSSL requires a null digest for the two Edwards curve types; naming one would make the
    // initialisation fail.
    const EVP_MD* digest = (type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448) ? nullptr : EVP_sha256();
    if (EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match. A mismatch gives 0 and some errors are negative, so testing for
    // non-zero would accept errors.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

// Picks the first unit whose upper limit lies above the size: 1536 gives "1.5 KB", and 1048576 is
// no longer below the first limit and gives "1.0 MB". Rounding comes after the choice, so 1048575
// shows as "1024.0 KB". Sizes beyond the table stay in GB.
std::string FormatDownloadSize(uint64_t bytes) {
    struct Unit { uint64_t below; float divisor; const char* name; };
    static constexpr Unit kUnits[] = {{1048576, 1024.0f, "KB"}, {1073741824, 1048576.0f, "MB"}};
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    float divisor = 1073741824.0f;
    const char* name = "GB";
    for (const Unit& unit : kUnits) {
        if (bytes < unit.below) {
            divisor = unit.divisor;
            name = unit.name;
            break;
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", double(float(bytes) / divisor), name);
    return text;
}

std::string FormatDownloadProgress(const DownloadProgress_t& p) {
    return "Downloading: " + FormatDownloadSize(p.bytesDone) + " / " + FormatDownloadSize(p.bytesToDownload) + " (" +
           FormatDownloadSize(p.speed) + "/s) - " + std::to_string(p.filesDone) + "/" +
           std::to_string(p.filesInManifest) + " files.";
}

// Only prepares: folders are made and the manifest is queued, but no request goes out before
// Start. With folder "server/" and version 12 the area is "Downloads/server/12/" below the working
// folder.
Downloader::Downloader(bool downloadMode, std::string baseUrl, std::string folder, CompletionAction completion,
                       uint32_t version, std::set<std::string> selectors, DownloaderSettings_t settings)
    : downloadMode_(downloadMode), baseUrl_(std::move(baseUrl)), folder_(std::move(folder)),
      completion_(std::move(completion)), selectors_(std::move(selectors)), version_(version),
      settings_(std::move(settings)) {
    const std::string root = settings_.workingFolder + kDownloadRoot;
    // The trailing slash lets relative paths be appended directly everywhere below.
    area_ = root + folder_ + std::to_string(version_) + "/";
    // Every level of the area, "Downloads" first; a level that exists already is fine.
    MakeDirectory(root.substr(0, root.size() - 1));
    // Each slash ends one level, so "a/b/" makes "a" and then "a/b", parents before children.
    for (size_t slash = folder_.find('/'); slash != std::string::npos; slash = folder_.find('/', slash + 1))
        MakeDirectory(root + folder_.substr(0, slash));
    MakeDirectory(area_.substr(0, area_.size() - 1));

    LOCK guard(lock_);
    // The manifest has no digest to check against: its signature vouches for it.
    queue_.push_back(DownloadTask{.url = baseUrl_ + std::to_string(version_) + "/" + kManifestName,
                                  .localPath = area_ + kManifestName,
                                  .expectedDigest = {},
                                  .expectedSha256 = {}});
}

Downloader::~Downloader() {
    // The owner joins; should the last reference go on one of the threads themselves, that
    // thread is let go instead of joining itself.
    auto release = [](std::thread& thread) {
        // Covers threads that were never started and those Join has already collected.
        if (!thread.joinable())
            return;
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    };
    release(coordinator_);
    for (std::thread& worker : workerThreads_)
        release(worker);
}

// The new thread receives its own reference to the object, so the downloader stays alive while it
// runs even if the owner lets go.
void Downloader::Start(const SharedPointer<Downloader>& self) {
    {
        LOCK guard(self->lock_);
        self->displayTime_ = TIME::Now();
        self->displaySpeed_ = 0;
        self->displayBytesDone_ = 0;
        self->bytesToDownload_ = 0;
    }
    // Both are reset before the thread exists; a later reset could wipe out a result the thread
    // had already stored.
    self->error_ = DOWNLOADER_OK;
    self->finished_ = false;
    self->coordinator_ = std::thread(&Downloader::MainThread, self);
}

// Waits for the coordinator first, because it is the one that fills workerThreads_. The completion
// action runs on one of these threads, so calling this from there would make a thread wait for
// itself.
void Downloader::Join() {
    if (coordinator_.joinable())
        coordinator_.join();
    // The workers were made by the coordinator, which has ended.
    for (std::thread& worker : workerThreads_)
        if (worker.joinable())
            worker.join();
}

DownloadProgress_t Downloader::Progress(TIME now) {
    LOCK guard(lock_);
    // Byte count and speed are resampled at most every 750 ms to keep the display steady; calls in
    // between repeat the last sample. The file counts and the total to download are current on
    // each call.
    if (now.ticks - displayTime_.ticks >= kDisplaySampleTicks) {
        displayTime_ = now;
        displayBytesDone_ = bytesDone_;
        displaySpeed_ = 0;
        // Finished files plus transfers under way: 1000 bytes done and two workers at 200 and 300
        // show 1500. The speeds of the workers add up likewise.
        for (const WorkerCounters_t& w : workers_) {
            displayBytesDone_ += w.received;
            displaySpeed_ += w.speed;
        }
    }
    return DownloadProgress_t{displayBytesDone_, bytesToDownload_, displaySpeed_, filesDone_, filesInManifest_};
}

// Handles the manifest alone on the coordinator thread, so the workers start with a complete queue
// and a final listed_ set.
void Downloader::MainThread(SharedPointer<Downloader> self) {
    Downloader& d = *self;
    DownloadTask manifest;
    {
        LOCK guard(d.lock_);
        // Set to the full number before any worker starts. Counting up as they start would let a
        // quick first worker reach zero and finish the run early.
        d.activeWorkers_ = kWorkers;
        const TIME now = TIME::Now();
        for (WorkerCounters_t& w : d.workers_)
            w = WorkerCounters_t{0, 0, 0, 0, now};
        d.bytesDone_ = 0;
        // A copy, so the entry stays at the front while ReadManifest appends behind it; the later
        // pop_front then removes exactly this one.
        manifest = d.queue_.front();
    }

    const DownloadUrl_t url = SplitDownloadUrl(manifest.url);
    std::string text;
    std::string signature;
    if (!HttpsGet(url.host, url.path, text, d.settings_.https)) {
        // The first failing step decides the error. A signature that cannot be fetched counts as a
        // signature failure, not a manifest failure.
        d.error_ = DOWNLOADER_MANIFEST_FAILED;
    } else if (d.settings_.checkManifestSignature &&
               (!HttpsGet(url.host, url.path + ".sig", signature, d.settings_.https) ||
                !VerifyDetachedSignature(text, signature, d.settings_.manifestKeyFile))) {
        d.error_ = DOWNLOADER_SIGNATURE_FAILED;
    } else {
        // The bytes that were verified are the ones read; the copy on disk is for the updater.
        WriteFileAtomically(manifest.localPath, Bytes(text));
        if (!signature.empty())
            WriteFileAtomically(d.area_ + kSignatureName, Bytes(signature));
        if (!d.ReadManifest(text))
            d.error_ = DOWNLOADER_MANIFEST_FAILED;
    }

    {
        LOCK guard(d.lock_);
        d.queue_.pop_front();
    }
    if (d.error_ != DOWNLOADER_OK) {
        // Nothing of an untrusted or unreadable manifest is fetched.
        LOCK guard(d.lock_);
        d.queue_.clear();
        // Released before Finish, which calls out to the completion action; that action gets this
        // object and may ask for Progress, which takes the lock.
        guard.Unlock();
        d.Finish();
        return;
    }
    // Workers start even when no file was queued: each one then ends at once and the last still
    // calls Finish. Each holds its own reference to the downloader.
    for (unsigned short k = 0; k < kWorkers; ++k)
        d.workerThreads_[k] = std::thread([self, k]() mutable { DownloadThread(self, k); });
}

// Works in three steps: the version must match, the whole tree must pass the check, and only then
// are folders made and files queued. A false return becomes DOWNLOADER_MANIFEST_FAILED.
bool Downloader::ReadManifest(const std::string& text) {
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size()))
        return false;
    // A manifest signed for another version must not stand in for this one's.
    uint32_t describedVersion = 0;
    const std::string versionText = doc.document_element().attribute("version").value();
    // The number must fill the whole attribute: "12" passes, while "12a", " 12" and an empty text
    // fail.
    const auto [end, error] = std::from_chars(versionText.data(), versionText.data() + versionText.size(), describedVersion);
    if (versionText.empty() || error != std::errc() || end != versionText.data() + versionText.size() ||
        describedVersion != version_)
        return false;
    pugi::xml_node files = doc.child("files");
    // A document whose first element is the file tree has no "files" child of the document.
    if (!files)
        files = doc.document_element().child("files");
    if (!files)
        return true; // lists no files: nothing to fetch

    // A file without a selector belongs to every selection, and an empty selector set takes all
    // files. With the set {"a"}, a file marked "b" is left out.
    auto selected = [this](const pugi::xml_node& node) {
        pugi::xml_attribute selector = node.attribute("selector");
        return !selector || selectors_.empty() || selectors_.count(selector.value()) != 0;
    };

    // Names are checked first, the whole tree, so that a manifest naming anything outside the
    // download area is refused before a single file is queued.
    std::function<bool(const pugi::xml_node&, uint64_t&, uint64_t&)> check =
        [&](const pugi::xml_node& element, uint64_t& count, uint64_t& bytes) {
            for (pugi::xml_node child : element.children()) {
                // Skips comments and text between the elements.
                if (child.type() != pugi::node_element)
                    continue;
                std::string name;
                if (!SafeManifestName(child.attribute("name").value(), name))
                    return false;
                std::string sha256;
                // The digest is checked before the selection, so even an unselected file without a
                // usable one refuses the manifest. Folders have no selector test and are always
                // entered.
                if (IsFolder(child)) {
                    if (!check(child, count, bytes))
                        return false;
                } else if (!ManifestSha256(child, sha256)) {
                    return false; // a file that could not be checked is never used
                } else if (selected(child)) {
                    ++count;
                    bytes += child.attribute("size").as_ullong();
                }
            }
            return true;
        };
    uint64_t count = 0, bytes = 0;
    if (!check(files, count, bytes))
        return false;
    {
        LOCK guard(lock_);
        filesInManifest_ = count;
        bytesInManifest_ = bytes;
    }

    const std::string installed = settings_.workingFolder;
    // `relative` is empty or ends with a slash, and names the same folder in the installation and
    // in the download area.
    std::function<void(const pugi::xml_node&, const std::string&)> walk = [&](const pugi::xml_node& element,
                                                                                const std::string& relative) {
        // Reads a folder's file sizes once, so files that are absent or differ in size are ruled
        // out without hashing. An empty path stands for the current folder.
        auto names = [](const std::string& path) {
            std::map<std::string, uint64_t> sizes;
            FileList_t list(path.empty() ? "." : path);
            for (const FileList_t::FileDesc_t& f : list.files)
                if (!f.isDirectory)
                    sizes.emplace(f.name, f.size);
            return sizes;
        };
        const auto downloaded = names(area_ + relative);
        const auto present = names(installed + relative);
        for (pugi::xml_node child : element.children()) {
            if (child.type() != pugi::node_element)
                continue;
            std::string name;
            // The result can be ignored since the check above has passed every name; only the
            // converted text is needed.
            SafeManifestName(child.attribute("name").value(), name);
            if (IsFolder(child)) {
                // The trailing slash keeps folders apart from files of the same name;
                // RemoveUnlistedFiles looks them up in this form.
                listed_.insert(relative + name + "/");
                // Made before the files below are queued, so the workers find the folder when they
                // write.
                MakeDirectory(area_ + relative + name);
                walk(child, relative + name + "/");
                continue;
            }
            // A name listed twice is fetched once.
            if (!selected(child) || !listed_.insert(relative + name).second)
                continue;
            const uint64_t size = child.attribute("size").as_ullong();
            const std::string digest = child.attribute("hash").value();
            std::string sha256;
            ManifestSha256(child, sha256);
            // The installed copy first: when it is current, the downloaded one is not needed.
            auto passes = [&](const std::map<std::string, uint64_t>& where, const std::string& path) {
                auto it = where.find(name);
                // Cheapest tests first: the two digests read the whole file and are computed only
                // when name and size agree.
                return it != where.end() && it->second == size && ComputeFileHash(path) == digest &&
                       ComputeFileSha256(path) == sha256;
            };
            const std::string downloadedPath = area_ + relative + name;
            const bool installedCurrent = passes(present, installed + relative + name);
            if (installedCurrent || passes(downloaded, downloadedPath)) {
                // A copy left in the area by an earlier run is dropped when the installed file is
                // already current.
                if (installedCurrent)
                    DeleteFile(downloadedPath);
                LOCK guard(lock_);
                // Current files count as done, but their bytes stay out of the amount to download.
                // With 4 of 10 files current, progress starts at "4/10 files" and zero bytes of
                // the other six.
                ++filesDone_;
                bytesUpToDate_ += size;
                continue;
            }
            LOCK guard(lock_);
            queue_.push_back(DownloadTask{baseUrl_ + std::to_string(version_) + "/" + relative + name, downloadedPath,
                                          digest, sha256, size, 0});
            bytesToDownload_ += size;
        }
    };
    walk(files, "");
    return true;
}

// `received` is the running total of one transfer, and `lastReported` remembers the previous one
// so that only the new bytes enter the speed sample. Each attempt starts with `lastReported` at
// zero.
void Downloader::UpdateProgress(unsigned short index, uint64_t received, uint64_t total, uint64_t& lastReported) {
    LOCK guard(lock_);
    WorkerCounters_t& w = workers_[index];
    w.currentLength = total;
    w.sinceSample += received - lastReported;
    lastReported = received;
    w.received = received;
    const TIME now = TIME::Now();
    const int64_t elapsedMs = (now.ticks - w.sampleTime.ticks) / 10000;
    // The minimum interval also rules out a division by zero. While no bytes arrive the sample
    // stays open, so a pause lowers the next speed.
    if (w.sinceSample != 0 && elapsedMs >= kSpeedSampleMs) {
        // Bytes per second: 300000 bytes in 600 ms give 500000.
        w.speed = uint32_t(w.sinceSample * 1000 / uint64_t(elapsedMs));
        w.sampleTime = now;
        w.sinceSample = 0;
    }
}

// Takes tasks until the queue is empty, holding the lock except during transfer, writing and
// hashing. A worker that leaves early strands no retry: a failed task is put back by the worker
// that failed, which then looks at the queue again.
void Downloader::DownloadThread(SharedPointer<Downloader>& self, unsigned short index) {
    Downloader& d = *self;
    LOCK guard(d.lock_);
    while (!d.queue_.empty()) {
        DownloadTask task = std::move(d.queue_.front());
        d.queue_.pop_front();
        guard.Unlock();

        uint64_t lastReported = 0;
        // A copy for this transfer, because the callback refers to this iteration's
        // `lastReported`.
        HttpsOptions_t options = d.settings_.https;
        options.progress = [&d, index, &lastReported](uint64_t received, uint64_t total) {
            d.UpdateProgress(index, received, total, lastReported);
            return true;
        };
        const DownloadUrl_t url = SplitDownloadUrl(task.url);
        std::string body;
        bool good = false;
        if (HttpsGet(url.host, url.path, body, options)) {
            // Reports the full length once more, so bytes that arrived after the last callback
            // still enter the figures.
            d.UpdateProgress(index, body.size(), body.size(), lastReported);
            // The digests are taken from the file read back, so they cover what reached the disk
            // as well as what came over the network.
            good = WriteFileAtomically(task.localPath, Bytes(body)) && ComputeFileHash(task.localPath) == task.expectedDigest &&
                   ComputeFileSha256(task.localPath) == task.expectedSha256;
            // A file that failed its digest is not left under its name for anyone to use.
            if (!good)
                DeleteFile(task.localPath);
        }

        guard.Relock();
        WorkerCounters_t& w = d.workers_[index];
        if (good) {
            // Adding the bytes here and clearing `received` below happen under one hold of the
            // lock, so Progress cannot count the file twice or miss it.
            d.bytesDone_ += body.size();
            ++d.filesDone_;
        } else if (++task.attempts < d.settings_.maxAttemptsPerFile) {
            // Goes to the back, behind the files still waiting. With a limit of 3, the first two
            // failures requeue the task and the third gives it up.
            d.queue_.push_back(std::move(task));
        } else {
            // Replaces only DOWNLOADER_OK, so an error already recorded stays. The workers carry
            // on with the remaining files, and those that pass their digests are kept.
            uint32_t none = DOWNLOADER_OK;
            d.error_.compare_exchange_strong(none, DOWNLOADER_FILE_FAILED);
        }
        // After a failed attempt this also takes its bytes back out of the displayed progress.
        w.received = 0;
        w.currentLength = 0;
    }
    // Decremented under the lock, so exactly one worker sees zero and calls Finish.
    const bool last = --d.activeWorkers_ == 0;
    guard.Unlock();
    if (last)
        d.Finish();
}

// Relies on listed_ being final and on no worker still writing; Finish calls it only after the
// last worker has left the queue.
void Downloader::RemoveUnlistedFiles() {
    // In place of a signature check of every program in the area: whatever the verified
    // manifest does not list (left from earlier runs, or no longer part of the product) goes,
    // so the updater finds only verified files here. Folders the manifest names are entered;
    // others (and links) are left as they are.
    std::function<void(const std::string&)> prune = [&](const std::string& relative) {
        FileList_t list(area_ + relative);
        for (const FileList_t::FileDesc_t& f : list.files) {
            if (f.name == "." || f.name == "..")
                continue;
            const std::string path = relative + f.name;
            if (f.isDirectory) {
                platform::FileStatus status;
                // The link test keeps the deletion inside the area, as a linked folder could lead
                // elsewhere.
                if (listed_.count(path + "/") != 0 && platform::GetFileStatus(area_ + path, status) == 0 &&
                    !status.isSymbolicLink)
                    prune(path + "/");
            } else if (listed_.count(path) == 0 && !(relative.empty() && (f.name == kManifestName || f.name == kSignatureName))) {
                // The manifest and its signature are spared at the top level only; an unlisted
                // "info.xml" in a subfolder is deleted.
                DeleteFile(area_ + path);
            }
        }
    };
    prune("");
}

// Runs once per start, on the coordinator or the last worker, without the lock held.
void Downloader::Finish() {
    // After an error the area keeps its files, so those already fetched can pass the check of a
    // later run.
    if (error_ == DOWNLOADER_OK && downloadMode_)
        RemoveUnlistedFiles();
    // Set after the clean-up, so whoever polls this flag finds the area in its final state, and
    // before the completion action, which therefore sees the run as finished.
    finished_.exchange(true);
    if (completion_)
        completion_(*this);
}
