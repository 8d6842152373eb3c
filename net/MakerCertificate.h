#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct HttpsOptions_t;

namespace Network {

/// The maker's CA certificate in the working folder, kept for the maker's tools; the server's
/// own TLS clients trust "ca-bundle.crt" only.
inline constexpr const char* kMakerCertificateFile = "quvelt-ca.crt";
/// How old the copy may grow before it is fetched again: 14 days.
inline constexpr int64_t kMakerCertificateMaxAgeSeconds = 1209600;

/// Fetches "/quvelt-ca.crt" from the web host that `webHostUrl` names (its host part, over
/// HTTPS) into `file` when `file` is missing or older than 14 days. Returns when the check and
/// any download are over. An empty URL contacts nothing. Any failure (no host, a refused
/// certificate, a status other than 200, a failed write) leaves the file as it was and is not
/// reported; the next start tries again.
void UpdateMakerCertificate(std::string_view webHostUrl, const HttpsOptions_t& options,
                            const std::string& file = kMakerCertificateFile);
/// The same with the server's HTTPS settings (port 443, "ca-bundle.crt").
void UpdateMakerCertificate(std::string_view webHostUrl);

} // namespace Network
