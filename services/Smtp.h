#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Socket.h"

// OpenSSL's types, declared as OpenSSL declares them, so that this header stays light.
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct evp_md_ctx_st EVP_MD_CTX;

/// The SMTP client's one failure report: a numeric error code (see the table in Smtp.cpp).
/// Thrown by value, caught by reference.
struct ECSmtp {
    int32_t code = 0;
};

/// How a session is protected. `Keep` leaves the object's choice as it is.
enum class ESmtpSecurity : int32_t { None = 0, StartTls = 1, ImplicitTls = 2, Keep = 3 };

/// An MD5 digest (RFC 1321) fed in pieces. `finalize` once, then read the digest.
class MD5 {
public:
    MD5();
    ~MD5();
    MD5(const MD5&) = delete;
    MD5& operator=(const MD5&) = delete;

    void update(const void* bytes, size_t length);
    void update(std::string_view text) { update(text.data(), text.size()); }
    void finalize();
    /// The 16 digest bytes; all zero before `finalize`.
    const std::array<uint8_t, 16>& raw_digest() const { return digest_; }
    /// The digest as 32 lower-case hexadecimal digits.
    std::string hex_digest() const;

private:
    EVP_MD_CTX* context_ = nullptr;
    std::array<uint8_t, 16> digest_{};
};

/// Base64 (RFC 4648, "=" padding) of `length` bytes.
std::string Base64Encode(const void* bytes, size_t length);
/// The bytes of a base64 text, up to the first "=" or the first character outside the
/// alphabet.
std::string Base64Decode(std::string_view text);

/// A mail client for one SMTP server: opens a session (plain, STARTTLS or implicit TLS, the
/// server's certificate verified against a CA file and its name checked), authenticates with the
/// first of LOGIN, PLAIN, CRAM-MD5 and DIGEST-MD5 the server offers, and delivers the mail it
/// holds. Every failure throws ECSmtp after closing the session; nothing is logged. Each sent
/// text and received reply goes to the debug output channel, credentials replaced by "****".
/// Belongs to the thread that uses it; its waits block that thread (up to 600 s).
class CSmtp {
public:
    static constexpr size_t kBufferSize = 10240;

    /// Reads the local host name (107 when it cannot be read).
    CSmtp();
    /// Says QUIT when one is owed (a failure of that exchange is ignored), then frees the TLS
    /// session and context and closes the socket.
    virtual ~CSmtp();
    CSmtp(const CSmtp&) = delete;
    CSmtp& operator=(const CSmtp&) = delete;

    void SetSenderAddress(std::string address) { senderAddress_ = std::move(address); }
    void SetSenderName(std::string name) { senderName_ = std::move(name); }
    void SetSubject(std::string subject) { subject_ = std::move(subject); }
    void SetServer(std::string name, uint16_t port) { server_ = std::move(name); port_ = port; }
    void SetLogin(std::string login) { login_ = std::move(login); }
    void SetPassword(std::string password);
    void SetAuthenticate(bool on) { authenticate_ = on; }
    /// 2 high, 3 normal, 4 low.
    void SetPriority(int32_t priority) { priority_ = priority; }
    void SetSecurity(ESmtpSecurity security) { if (security != ESmtpSecurity::Keep) security_ = security; }
    /// The PEM file of the certificate authorities a TLS server's certificate must chain to
    /// ("ca-bundle.crt" in the working folder unless set).
    void SetCaFile(std::string path) { caFile_ = std::move(path); }
    void AddRecipient(std::string name, std::string address) { recipients_.emplace_back(std::move(name), std::move(address)); }
    void AddMessageLine(std::string line) { messageLines_.push_back(std::move(line)); }

    /// Connects and prepares the session: TLS, greeting, EHLO, authentication when asked and
    /// offered. Returns true or throws ECSmtp (the session is then closed).
    bool OpenSession(const std::string& server, uint16_t port, ESmtpSecurity security, bool authenticate);
    /// Sends the mail held: opens the session first when none is open. Throws ECSmtp after
    /// closing the session. The session stays open afterwards.
    void Deliver();
    /// Says QUIT when greeted, then closes the socket. Throws ECSmtp when the QUIT fails (the
    /// socket is closed either way).
    void CloseSession();

    /// The header block of the mail held, each line ending in CR LF, closed by an empty line.
    /// Throws 409 (no clock), 201 (no sender), 203 (no recipient).
    std::string BuildHeader() const;

    /// The last reply received, all its lines.
    const std::string& LastReply() const { return receiveBuffer_; }

private:
    enum EStep : uint8_t;
    void Wait(int16_t events, uint32_t seconds);
    void SendText(EStep step);
    void SendCommand(EStep step, std::string text);
    void ReceiveSome(EStep step, std::string& reply);
    void ReadReply(EStep step);
    void Command(EStep step, std::string text);
    void UpgradeToTls();
    void CreateTlsContext();
    void TlsHandshake();
    void Authenticate();
    void SendMail();
    void CloseQuietly();
    void FreeTls();

    std::string localHostName_;
    std::string senderAddress_;
    std::string senderName_;
    std::string subject_;
    std::string charSet_ = "US-ASCII";
    std::string server_, login_, password_;
    std::string caFile_ = "ca-bundle.crt";
    std::string serverAddressText_; ///< the connected server's dotted address
    uint16_t port_ = 0;
    bool authenticate_ = true;
    int32_t priority_ = 3;
    std::string sendBuffer_;
    std::string receiveBuffer_;
    platform::Socket_t socket_;
    bool greeted_ = false;
    std::vector<std::pair<std::string, std::string>> recipients_;
    std::vector<std::string> messageLines_;
    ESmtpSecurity security_ = ESmtpSecurity::None;
    SSL_CTX* tlsContext_ = nullptr;
    SSL* tls_ = nullptr;
};
