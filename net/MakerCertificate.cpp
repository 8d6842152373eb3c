#include "net/MakerCertificate.h"

#include "net/Download.h"
#include "core/File.h"
#include "core/Time.h"

namespace Network {

void UpdateMakerCertificate(std::string_view webHostUrl, const HttpsOptions_t& options, const std::string& file) {
    const int64_t now = WallClockSeconds();
    if (now - GetFileModificationTime(file) <= kMakerCertificateMaxAgeSeconds)
        return;
    const std::string host = SplitDownloadUrl(webHostUrl).host;
    if (host.empty())
        return;
    DownloadFile("https://" + host + "/" + kMakerCertificateFile, file, options);
}

void UpdateMakerCertificate(std::string_view webHostUrl) { UpdateMakerCertificate(webHostUrl, HttpsOptions_t{}); }

} // namespace Network
