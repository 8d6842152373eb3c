#include "services/Smtp.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>

#include "core/DebugOutput.h"
#include "core/GlobalObjects.h"
#include "core/MathHelpers.h"
#include "core/TextEncoding.h"
#include "core/TlsPeer.h"
#include "core/Time.h"
#include "platform/LocalTime.h"
#include "platform/NameLookup.h"

// Error codes of ECSmtp:
//  102 a send failed or sent nothing        103 a receive failed
//  104 connect failed                       105 the server name did not resolve
//  107 reading the local host name failed   108 non-blocking mode failed
//  109 a wait failed, or the connect reported an error
//  201 no sender address   203 no To recipient   204 no login   205 no password
//  207 a DIGEST-MD5 challenge without nonce or with an unclosed quote
//  208 no server address for DIGEST-MD5
//  300-310 a command answered with an unexpected code (see kSteps)
//  400 the server closed the connection     402 a time-out, or a greeting other than 220
//  403 the connect did not complete in time
//  406 the last authentication line refused 407 the user name refused
//  408 a reply larger than the receive buffer
//  409 the clock gave no time for the Date header
//  413 STARTTLS refused   414 a TLS failure (context, certificate, handshake, read, write)
//  416 no STARTTLS offered   417 none of the four authentication mechanisms offered

enum CSmtp::EStep : uint8_t {
    STEP_GREETING, STEP_EHLO, STEP_AUTH_PLAIN, STEP_AUTH_LOGIN, STEP_AUTH_CRAM_MD5, STEP_AUTH_DIGEST_MD5,
    STEP_DIGEST_RESPONSE, STEP_USER_NAME, STEP_LAST_AUTH_LINE, STEP_MAIL_FROM, STEP_RCPT_TO, STEP_DATA,
    STEP_MESSAGE_DATA, STEP_END_OF_DATA, STEP_QUIT, STEP_STARTTLS,
};

namespace {

constexpr uint32_t kNoWait = 0;
constexpr uint32_t kConnectSeconds = 180;
constexpr size_t kReplyLimit = CSmtp::kBufferSize - 1;

// One row per protocol step, in step order: time-outs in seconds, the expected reply code and
// the error thrown on another one; `secret` steps carry credentials and are traced hidden.
struct SmtpCommand_t {
    uint32_t sendSeconds;
    uint32_t receiveSeconds;
    int expectedReply;
    int32_t error;
    bool secret;
};
constexpr SmtpCommand_t SmtpCommandTable[] = {
    {0, 300, 220, 402, false},   // greeting
    {300, 300, 250, 301, false}, // EHLO
    {300, 300, 235, 302, true},  // AUTH PLAIN
    {300, 300, 334, 303, false}, // AUTH LOGIN
    {300, 300, 334, 304, false}, // AUTH CRAM-MD5
    {300, 300, 334, 305, false}, // AUTH DIGEST-MD5
    {300, 300, 334, 306, true},  // digest response
    {300, 300, 334, 407, true},  // user name
    {300, 300, 235, 406, true},  // last authentication line
    {300, 300, 250, 300, false}, // MAIL FROM
    {300, 300, 250, 309, false}, // RCPT TO
    {300, 120, 354, 307, false}, // DATA
    {180, kNoWait, 0, 0, false}, // message data: no reply read
    {180, 600, 250, 310, false}, // end of data
    {300, 300, 221, 308, false}, // QUIT
    {300, 300, 220, 413, false}, // STARTTLS
};

[[noreturn]] void Fail(int32_t code) {
    ERR_clear_error();
    throw ECSmtp{code};
}

std::string Hex(const uint8_t* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(length * 2, '0');
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return text;
}

std::string Md5Hex(std::string_view text) {
    MD5 md5;
    md5.update(text);
    md5.finalize();
    return md5.hex_digest();
}

// The word stands in the reply as a capability: behind a blank, "-" or "=" and before a blank,
// "=" or the line end. The whole reply is searched, not only the AUTH line.
bool OffersWord(std::string_view reply, std::string_view word) {
    for (size_t at = 1; at + word.size() <= reply.size(); ++at) {
        if (!EqualsIgnoringAsciiCase(reply.substr(at, word.size()), word))
            continue;
        const char before = reply[at - 1];
        if (before != ' ' && before != '-' && before != '=')
            continue;
        const std::string_view after = reply.substr(at + word.size());
        if (after.starts_with(' ') || after.starts_with('=') || after.starts_with("\r\n"))
            return true;
    }
    return false;
}

// The end of the final line of a reply (a line of at least three digits and a blank or the
// line end), or npos while it has not fully arrived; continuation lines ("250-") are skipped.
size_t FinalLineStart(std::string_view text) {
    size_t start = 0;
    for (;;) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos)
            return std::string_view::npos;
        const std::string_view line = text.substr(start, end - start);
        if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
            std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
            (line.size() == 3 || line[3] == ' '))
            return start;
        start = end + 2;
    }
}

// The quoted value behind `name=` in a DIGEST-MD5 challenge; 207 when the quote is not closed.
std::string QuotedValue(const std::string& challenge, size_t nameAt, size_t nameLength) {
    const size_t valueAt = nameAt + nameLength + 2; // behind `="`
    if (valueAt > challenge.size())
        Fail(207);
    const size_t close = challenge.find('"', valueAt);
    if (close == std::string::npos)
        Fail(207);
    return challenge.substr(valueAt, close - valueAt);
}

} // namespace

// ---- MD5 and base64 ---------------------------------------------------------------------------

MD5::MD5() : context_(EVP_MD_CTX_new()) {
    if (context_ != nullptr && EVP_DigestInit_ex(context_, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(context_);
        context_ = nullptr;
    }
}

MD5::~MD5() { EVP_MD_CTX_free(context_); }

void MD5::update(const void* bytes, size_t length) {
    if (context_ != nullptr)
        EVP_DigestUpdate(context_, bytes, length);
}

void MD5::finalize() {
    unsigned int length = 0;
    if (context_ == nullptr || EVP_DigestFinal_ex(context_, digest_.data(), &length) != 1 || length != 16)
        digest_.fill(0);
}

std::string MD5::hex_digest() const { return Hex(digest_.data(), digest_.size()); }

std::string Base64Encode(const void* bytes, size_t length) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    std::string text;
    text.reserve(DivideRoundUp(length, 3) * 4);
    for (size_t i = 0; i < length; i += 3) {
        const uint32_t n = uint32_t(in[i]) << 16 | (i + 1 < length ? uint32_t(in[i + 1]) << 8 : 0) |
                           (i + 2 < length ? uint32_t(in[i + 2]) : 0);
        text += kBase64Alphabet[n >> 18 & 63];
        text += kBase64Alphabet[n >> 12 & 63];
        text += i + 1 < length ? kBase64Alphabet[n >> 6 & 63] : '=';
        text += i + 2 < length ? kBase64Alphabet[n & 63] : '=';
    }
    return text;
}

std::string Base64Decode(std::string_view text) {
    std::string bytes;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const char* at = c == '\0' ? nullptr : std::strchr(kBase64Alphabet, c);
        if (at == nullptr)
            break;
        bits = bits << 6 | uint32_t(at - kBase64Alphabet);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += char(bits >> count & 0xFF);
        }
    }
    return bytes;
}

// ---- The session --------------------------------------------------------------------------------

CSmtp::CSmtp() {
    if (!platform::LocalHostName(localHostName_))
        throw ECSmtp{107};
    sendBuffer_.reserve(kBufferSize);
    receiveBuffer_.reserve(kBufferSize);
}

CSmtp::~CSmtp() {
    CloseQuietly();
    FreeTls();
    OPENSSL_cleanse(password_.data(), password_.size());
}

void CSmtp::SetPassword(std::string password) {
    OPENSSL_cleanse(password_.data(), password_.size());
    password_ = std::move(password);
}

void CSmtp::FreeTls() {
    if (tls_ != nullptr) {
        SSL_shutdown(tls_);
        SSL_free(tls_);
        tls_ = nullptr;
    }
    if (tlsContext_ != nullptr) {
        SSL_CTX_free(tlsContext_);
        tlsContext_ = nullptr;
    }
    ERR_clear_error();
}

void CSmtp::CloseQuietly() {
    try {
        CloseSession();
    } catch (const ECSmtp&) {
    }
}

void CSmtp::Wait(int16_t events, uint32_t seconds) {
    platform::PollEntry_t entry(socket_, events);
    const int ready = platform::Poll(std::span<platform::PollEntry_t>(&entry, 1), int(seconds * 1000));
    if (ready < 0)
        Fail(109);
    if (ready == 0)
        Fail(402);
}

bool CSmtp::OpenSession(const std::string& server, uint16_t port, ESmtpSecurity security, bool authenticate) {
    try {
        if (port == 0)
            port = platform::ServiceTcpPort("mail", 25);
        const std::optional<platform::SocketAddress_t> address = platform::ResolveIPv4(server, port);
        if (!address)
            Fail(105);
        switch (platform::Connect(*address, kConnectSeconds * 1000, socket_)) {
        case platform::ESocketError::None: break;
        case platform::ESocketError::TimedOut: Fail(403);
        case platform::ESocketError::NotSupported:
        case platform::ESocketError::InvalidArgument: Fail(104);
        default: Fail(109);
        }
        if (platform::SetNonBlocking(socket_, true) != platform::ESocketError::None)
            Fail(108);
        serverAddressText_ = address->ToString();
        serverAddressText_.erase(serverAddressText_.rfind(':'));
        server_ = server;
        SetSecurity(security);
        if (security_ == ESmtpSecurity::StartTls || security_ == ESmtpSecurity::ImplicitTls)
            CreateTlsContext();
        if (security_ == ESmtpSecurity::ImplicitTls)
            TlsHandshake();
        ReadReply(STEP_GREETING);
        Command(STEP_EHLO, "EHLO " + localHostName_ + "\r\n");
        greeted_ = true;
        if (security_ == ESmtpSecurity::StartTls) {
            UpgradeToTls();
            Command(STEP_EHLO, "EHLO " + localHostName_ + "\r\n");
        }
        if (authenticate && OffersWord(receiveBuffer_, "AUTH"))
            Authenticate();
    } catch (const ECSmtp&) {
        // A server that refuses the session (530) is not owed a QUIT.
        if (receiveBuffer_.starts_with("530"))
            greeted_ = false;
        CloseQuietly();
        throw;
    }
    return true;
}

void CSmtp::CreateTlsContext() {
    FreeTls();
    tlsContext_ = SSL_CTX_new(TLS_client_method());
    if (tlsContext_ == nullptr || SSL_CTX_set_min_proto_version(tlsContext_, TLS1_2_VERSION) != 1 ||
        SSL_CTX_load_verify_locations(tlsContext_, caFile_.c_str(), nullptr) != 1 ||
        !RequirePeerName(tlsContext_, server_))
        Fail(414);
    SSL_CTX_set_verify(tlsContext_, SSL_VERIFY_PEER, nullptr);
}

void CSmtp::TlsHandshake() {
    tls_ = SSL_new(tlsContext_);
    if (tls_ == nullptr || SSL_set_fd(tls_, socket_.NativeHandle()) != 1 || !SendServerName(tls_, server_))
        Fail(414);
    SSL_set_mode(tls_, SSL_MODE_AUTO_RETRY);
    for (;;) {
        const int result = SSL_connect(tls_);
        if (result == 1)
            return;
        switch (SSL_get_error(tls_, result)) {
        case SSL_ERROR_WANT_READ: Wait(platform::POLL_READ, kConnectSeconds); break;
        case SSL_ERROR_WANT_WRITE: Wait(platform::POLL_WRITE, kConnectSeconds); break;
        default: Fail(414);
        }
    }
}

void CSmtp::UpgradeToTls() {
    if (!OffersWord(receiveBuffer_, "STARTTLS"))
        Fail(416);
    Command(STEP_STARTTLS, "STARTTLS\r\n");
    TlsHandshake();
}

void CSmtp::SendText(EStep step) {
    const SmtpCommand_t& row = SmtpCommandTable[step];
    size_t done = 0;
    while (done < sendBuffer_.size()) {
        const std::span<const uint8_t> rest(reinterpret_cast<const uint8_t*>(sendBuffer_.data()) + done,
                                            sendBuffer_.size() - done);
        if (tls_ == nullptr) {
            Wait(platform::POLL_WRITE, row.sendSeconds);
            size_t sent = 0;
            const platform::ESocketError e = platform::Send(socket_, rest, sent);
            if (e == platform::ESocketError::WouldBlock)
                continue;
            if (e != platform::ESocketError::None || sent == 0)
                Fail(102);
            done += sent;
            continue;
        }
        size_t sent = 0;
        const int result = SSL_write_ex(tls_, rest.data(), rest.size(), &sent);
        if (result == 1) {
            done += sent;
            continue;
        }
        switch (SSL_get_error(tls_, result)) {
        case SSL_ERROR_WANT_READ: Wait(platform::POLL_READ, row.sendSeconds); break;
        case SSL_ERROR_WANT_WRITE: Wait(platform::POLL_WRITE, row.sendSeconds); break;
        default: Fail(414);
        }
    }
    DebugOutput(row.secret ? std::string_view(step == STEP_AUTH_PLAIN ? "AUTH PLAIN ****\r\n" : "****\r\n")
                           : std::string_view(sendBuffer_));
    if (row.secret)
        OPENSSL_cleanse(sendBuffer_.data(), sendBuffer_.size());
}

void CSmtp::SendCommand(EStep step, std::string text) {
    OPENSSL_cleanse(sendBuffer_.data(), sendBuffer_.size());
    sendBuffer_ = std::move(text);
    SendText(step);
}

void CSmtp::ReceiveSome(EStep step, std::string& reply) {
    const uint32_t seconds = SmtpCommandTable[step].receiveSeconds;
    if (tls_ == nullptr) {
        for (;;) {
            Wait(platform::POLL_READ, seconds);
            uint8_t piece[1024];
            size_t received = 0;
            switch (platform::Receive(socket_, piece, received)) {
            case platform::ESocketError::None: break;
            case platform::ESocketError::WouldBlock: continue;
            case platform::ESocketError::Closed: Fail(400);
            default: Fail(103);
            }
            if (reply.size() + received > kReplyLimit)
                Fail(408);
            reply.append(reinterpret_cast<const char*>(piece), received);
            return;
        }
    }
    const size_t before = reply.size();
    if (SSL_pending(tls_) == 0)
        Wait(platform::POLL_READ, seconds);
    for (;;) {
        char piece[1024];
        size_t received = 0;
        const int result = SSL_read_ex(tls_, piece, sizeof piece, &received);
        if (result == 1) {
            if (reply.size() + received > kReplyLimit)
                Fail(408);
            reply.append(piece, received);
            if (SSL_pending(tls_) > 0)
                continue;
            return;
        }
        switch (SSL_get_error(tls_, result)) {
        case SSL_ERROR_ZERO_RETURN:
            if (reply.size() == before)
                Fail(400);
            return;
        case SSL_ERROR_WANT_READ:
            if (reply.size() != before)
                return;
            Wait(platform::POLL_READ, seconds);
            break;
        case SSL_ERROR_WANT_WRITE: Wait(platform::POLL_READ | platform::POLL_WRITE, seconds); break;
        default: Fail(reply.size() == before && ERR_peek_error() == 0 ? 400 : 414);
        }
    }
}

void CSmtp::ReadReply(EStep step) {
    std::string reply;
    size_t finalLine;
    while ((finalLine = FinalLineStart(reply)) == std::string::npos)
        ReceiveSome(step, reply);
    receiveBuffer_ = reply;
    DebugOutput(receiveBuffer_);
    const int code = (reply[finalLine] - '0') * 100 + (reply[finalLine + 1] - '0') * 10 + (reply[finalLine + 2] - '0');
    if (code != SmtpCommandTable[step].expectedReply)
        Fail(SmtpCommandTable[step].error);
}

void CSmtp::Command(EStep step, std::string text) {
    SendCommand(step, std::move(text));
    ReadReply(step);
}

void CSmtp::Authenticate() {
    if (login_.empty())
        Fail(204);
    if (password_.empty())
        Fail(205);
    const std::string offered = receiveBuffer_;
    if (OffersWord(offered, "LOGIN")) {
        Command(STEP_AUTH_LOGIN, "AUTH LOGIN\r\n");
        Command(STEP_USER_NAME, Base64Encode(login_.data(), login_.size()) + "\r\n");
        Command(STEP_LAST_AUTH_LINE, Base64Encode(password_.data(), password_.size()) + "\r\n");
    } else if (OffersWord(offered, "PLAIN")) {
        std::string token = login_ + '\0' + login_ + '\0' + password_;
        std::string line = "AUTH PLAIN " + Base64Encode(token.data(), token.size()) + "\r\n";
        OPENSSL_cleanse(token.data(), token.size());
        Command(STEP_AUTH_PLAIN, std::move(line));
    } else if (OffersWord(offered, "CRAM-MD5")) {
        Command(STEP_AUTH_CRAM_MD5, "AUTH CRAM-MD5\r\n");
        const std::string challenge = Base64Decode(std::string_view(receiveBuffer_).substr(4));
        uint8_t mac[EVP_MAX_MD_SIZE];
        unsigned int macLength = 0;
        // HMAC replaces a key longer than the block by its digest, as the mechanism asks.
        if (HMAC(EVP_md5(), password_.data(), int(password_.size()), reinterpret_cast<const uint8_t*>(challenge.data()),
                 challenge.size(), mac, &macLength) == nullptr)
            Fail(414);
        const std::string answer = login_ + ' ' + Hex(mac, macLength);
        Command(STEP_LAST_AUTH_LINE, Base64Encode(answer.data(), answer.size()) + "\r\n");
    } else if (OffersWord(offered, "DIGEST-MD5")) {
        Command(STEP_AUTH_DIGEST_MD5, "AUTH DIGEST-MD5\r\n");
        const std::string challenge = Base64Decode(std::string_view(receiveBuffer_).substr(4));
        const size_t nonceAt = challenge.find("nonce");
        if (nonceAt == std::string::npos)
            Fail(207);
        const std::string nonce = QuotedValue(challenge, nonceAt, 5);
        const size_t realmAt = challenge.find("realm");
        const std::string realm = realmAt == std::string::npos ? std::string() : QuotedValue(challenge, realmAt, 5);
        char cnonce[32];
        std::snprintf(cnonce, sizeof cnonce, "%llx", static_cast<unsigned long long>(WallClockSeconds()));
        const std::string nc = "00000001", qop = "auth";
        if (serverAddressText_.empty())
            Fail(208);
        const std::string digestUri = "smtp/" + serverAddressText_;

        MD5 secret;
        secret.update(login_ + ':' + realm + ':' + password_);
        secret.finalize();
        MD5 a1;
        a1.update(secret.raw_digest().data(), secret.raw_digest().size());
        a1.update(":" + nonce + ":" + cnonce);
        a1.finalize();
        const std::string ha2 = Md5Hex("AUTHENTICATE:" + digestUri);
        const std::string response = Md5Hex(a1.hex_digest() + ':' + nonce + ':' + nc + ':' + cnonce + ':' + qop + ':' + ha2);

        std::string text = challenge.find("charset") != std::string::npos ? "charset=utf-8,username=\"" : "username=\"";
        text += login_ + '"';
        if (!realm.empty())
            text += ",realm=\"" + realm + '"';
        text += ",nonce=\"" + nonce + "\",nc=" + nc + ",cnonce=\"" + cnonce + "\",digest-uri=\"" + digestUri +
                "\",response=" + response + ",qop=" + qop;
        Command(STEP_DIGEST_RESPONSE, Base64Encode(text.data(), text.size()) + "\r\n");
        Command(STEP_LAST_AUTH_LINE, "\r\n");
    } else {
        Fail(417);
    }
}

std::string CSmtp::BuildHeader() const {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int64_t now = WallClockSeconds();
    if (now < 1)
        Fail(409);
    const std::tm t = platform::LocalTime(now);
    char date[96];
    std::snprintf(date, sizeof date, "Date: %d %s %d %d:%d:%d\r\n", t.tm_mday, kMonths[std::clamp(t.tm_mon, 0, 11)],
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    if (senderAddress_.empty())
        Fail(201);
    if (recipients_.empty())
        Fail(203);
    std::string header = date;
    header += "From: " + senderName_ + " <" + senderAddress_ + ">\r\n";
    header += priority_ == 2 ? "X-Priority: 2 (High)\r\n" : priority_ == 4 ? "X-Priority: 4 (Low)\r\n" : "X-Priority: 3 (Normal)\r\n";
    header += "To: ";
    for (size_t i = 0; i < recipients_.size(); ++i) {
        if (i > 0)
            header += ',';
        header += recipients_[i].first + '<' + recipients_[i].second + '>';
    }
    header += "\r\nSubject: " + subject_ + "\r\n";
    header += "MIME-Version: 1.0\r\n";
    header += "Content-type: text/plain; charset=\"" + charSet_ + "\"\r\n";
    header += "Content-Transfer-Encoding: 7bit\r\n\r\n";
    return header;
}

void CSmtp::Deliver() {
    if (!socket_.IsValid())
        OpenSession(server_, port_, security_, authenticate_);
    try {
        SendMail();
    } catch (const ECSmtp&) {
        CloseQuietly();
        throw;
    }
}

void CSmtp::SendMail() {
    if (senderAddress_.empty())
        Fail(201);
    Command(STEP_MAIL_FROM, "MAIL FROM:<" + senderAddress_ + ">\r\n");
    if (recipients_.empty())
        Fail(203);
    for (const auto& [name, address] : recipients_)
        Command(STEP_RCPT_TO, "RCPT TO:<" + address + ">\r\n");
    Command(STEP_DATA, "DATA\r\n");
    SendCommand(STEP_MESSAGE_DATA, BuildHeader());
    if (messageLines_.empty())
        SendCommand(STEP_MESSAGE_DATA, " \r\n");
    for (const std::string& line : messageLines_)
        // A line starting with a dot gets a second one, or a line of one dot would end the mail.
        SendCommand(STEP_MESSAGE_DATA, (line.starts_with('.') ? "." : "") + line + "\r\n");
    Command(STEP_END_OF_DATA, "\r\n.\r\n");
}

void CSmtp::CloseSession() {
    struct CloseSocket {
        CSmtp& smtp;
        ~CloseSocket() {
            smtp.FreeTls();
            smtp.socket_.Close();
        }
    } closer{*this};
    if (greeted_ && socket_.IsValid()) {
        greeted_ = false;
        Command(STEP_QUIT, "QUIT\r\n");
    }
}
