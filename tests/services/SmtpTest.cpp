/*
 * Drives the SMTP client against a real mail server in a child process, and checks header text,
 * Base64 and MD5 without one. A test that needs the server first probes for its Python package and
 * skips itself if that is absent. An SmtpPeer starts one server, learns its port from a file and
 * reads back the envelope and mail it stored; all peers of a run share one certificate folder. The
 * client's trace is gathered through a debug sink into a global string, which has to be cleared
 * before a send and searched after it. Failed deliveries are turned from exceptions into numbers
 * that tables can list.
 */
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/DebugOutput.h"
#include "core/Settings.h"
#include "services/Smtp.h"
#include "services/SmtpTestMail.h"
#include "platform/Process.h"
#include "platform/ProcessControl.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kUser = "tester";
// This pair is not handed to the peer on its command line, so the peer script has to accept it by
// itself for the deliveries to succeed.
constexpr const char* kPassword = "s3cret pass";

// Runs the interpreter with nothing but the import, so exit code 0 means the package is there. A
// failed start, a failed wait and a non-zero exit all count as absent, and the wait is not reached
// without a started process.
bool HavePeer() {
    int64_t pid = 0;
    int exitCode = -1;
    return platform::SpawnProcess(kPython, {kPython, "-c", "import aiosmtpd"}, pid) == 0 &&
           platform::WaitForProcess(pid, exitCode) == 0 && exitCode == 0;
}

// A macro because GTEST_SKIP returns from the function it is expanded in: inside a helper it would
// leave only the helper and the test would go on.
#define REQUIRE_SMTP_PEER()                                                                                    \
    if (!HavePeer())                                                                                           \
    GTEST_SKIP() << "python3-aiosmtpd is not installed (scripts/install-deps.sh installs it)"

// Appended to, since the trace arrives in pieces. It outlives a test, so it must be cleared before
// the next send or old text would satisfy or spoil the searches.
std::string gTrace;
void CollectTrace(std::string_view text) { gTrace += text; }

// The test CA and server certificate, made by the first peer of the process and kept for the
// others.
const TempFolder& CertificateFolder() {
    // Constructed on the first call and kept until the process ends, so later peers get the same
    // path and a CA made earlier stays valid for them.
    static const TempFolder folder("tessaroth-smtp-certs-");
    return folder;
}

// A real SMTP server (aiosmtpd) on loopback, trusting the test CA; see smtp_peer.py.
class SmtpPeer {
public:
    // Starts the peer and blocks until it is listening. Failure is not thrown: the port stays 0,
    // which callers check before they use the peer.
    explicit SmtpPeer(std::vector<std::string> options) {
        // The port, envelope and mail files go to this peer's own folder, the certificates to the
        // shared one, so results of two peers can't mix.
        std::vector<std::string> argv{kPython, TESSAROTH_SOURCE_DIR "/tests/core/smtp_peer.py", "--dir",
                                      folder_.Dir().string(), "--certs", CertificateFolder().Dir().string()};
        argv.insert(argv.end(), options.begin(), options.end());
        platform::SpawnOptions_t spawn;
        spawn.stdoutPath = folder_.Path("peer-output.txt");
        if (platform::SpawnProcess(kPython, argv, pid_, spawn) != 0)
            return;
        // The port file is the peer's sign that it is ready. 600 steps of 50 ms give it 30
        // seconds; after that the constructor goes on without it.
        for (int i = 0; i < 600 && !std::filesystem::exists(folder_.Path("port")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // atoi yields 0 for text without a number, which is the same "no peer" value as a failed
        // start.
        port_ = uint16_t(std::atoi(folder_.Get("port").c_str()));
    }
    // Waiting after the kill reaps the child. Both happen before the members are destroyed, so the
    // process has ended by the time its folder goes.
    ~SmtpPeer() {
        if (pid_ > 0) {
            platform::KillProcess(pid_);
            int exitCode = 0;
            platform::WaitForProcess(pid_, exitCode);
        }
    }
    uint16_t Port() const { return port_; }
    std::string CaFile() const { return CertificateFolder().Path("ca.crt"); }
    std::string Envelope() const { return folder_.Get("envelope.txt"); }
    std::string Mail() const { return folder_.Get("mail.eml"); }

private:
    TempFolder folder_{"tessaroth-smtp-"};
    int64_t pid_ = 0;
    uint16_t port_ = 0;
};

// The sender and recipient set here are the ones the envelope and the mail pattern below spell
// out, so they have to change together. `implicitTls` must fit the peer's "--tls" option.
FirstPassOptions TestMailOptions(const std::string& server, uint16_t port, bool implicitTls) {
    FirstPassOptions o;
    o.smtpServer = server;
    o.smtpPort = port;
    o.smtpUseSsl = implicitTls;
    o.smtpUser = kUser;
    o.smtpPassword = kPassword;
    o.smtpMail = "server@game.test";
    o.testSmtpMail = "operator@game.test";
    return o;
}

// Deliver() reports failure by throwing ECSmtp. 0 stands for a delivered mail; an exception of
// another type passes through and fails the test.
int32_t DeliveryError(CSmtp& mail) {
    try {
        mail.Deliver();
    } catch (const ECSmtp& e) {
        return e.code;
    }
    return 0;
}

} // namespace

// The test mail through each protection and each authentication mechanism the server offers:
// the exact mail arrives, the mechanism is the first of LOGIN, PLAIN, CRAM-MD5, DIGEST-MD5 on
// offer, and the trace shows every exchange but never the credentials.
TEST(Smtp, TestMailArrivesExactlyOverEachProtectionAndMechanism) {
    REQUIRE_SMTP_PEER();
    struct Case {
        const char* tls;
        const char* offered;
        const char* server;
        bool implicitTls;
        const char* tracedAuth; // the AUTH command the trace must show; empty: no AUTH
        const char* login;      // the login the server recorded
    };
    // Adding '\0' as a char keeps the zero bytes: 6 + 1 + 6 + 1 + 11 = 25 bytes. The token must
    // therefore be encoded with size(), as strlen would stop after the first "tester".
    const std::string plainToken = std::string(kUser) + '\0' + kUser + '\0' + kPassword;
    // The offers fix the order of preference: "LOGIN,PLAIN" must end in LOGIN and "PLAIN,CRAM-MD5"
    // in PLAIN. PLAIN carries its credentials in the AUTH line itself, hence the asterisks there.
    // With nothing offered the mail goes out without a login.
    for (const Case& c : std::initializer_list<Case>{
             {"starttls", "LOGIN,PLAIN", "localhost", false, "AUTH LOGIN\r\n", kUser},
             {"implicit", "LOGIN,PLAIN", "127.0.0.1", true, "AUTH LOGIN\r\n", kUser},
             {"starttls", "PLAIN,CRAM-MD5", "127.0.0.1", false, "AUTH PLAIN ****\r\n", kUser},
             {"implicit", "CRAM-MD5", "localhost", true, "AUTH CRAM-MD5\r\n", kUser},
             {"starttls", "DIGEST-MD5", "127.0.0.1", false, "AUTH DIGEST-MD5\r\n", kUser},
             {"starttls", "", "localhost", false, "", ""},
         }) {
        SCOPED_TRACE(std::string(c.tls) + " " + c.offered);
        SmtpPeer peer({"--tls", c.tls, "--mechanisms", c.offered});
        ASSERT_NE(peer.Port(), 0);
        gTrace.clear();
        SetDebugOutputSink(CollectTrace);
        const bool sent = SendSmtpTestMail(TestMailOptions(c.server, peer.Port(), c.implicitTls), peer.CaFile());
        // Taken out before the assertion, which returns from the test on failure and would
        // otherwise leave the sink installed for later tests.
        SetDebugOutputSink(nullptr);
        ASSERT_TRUE(sent) << gTrace;

        // Three lines: sender, recipient, login. Without authentication the third is empty, so the
        // text ends in two line feeds.
        EXPECT_EQ(peer.Envelope(), std::string("server@game.test\noperator@game.test\n") + c.login + "\n");
        // Day and time are written without leading zeros: "5 Mar 2024 9:7:3" fits, "05 Mar 2024
        // 09:07:03" does not. regex_match covers the whole mail, so an extra or missing line fails
        // too.
        const std::regex mail("Date: ([1-9]|[12][0-9]|3[01]) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                              "[0-9]{4} ([0-9]|1[0-9]|2[0-3]):([0-9]|[1-5][0-9]):([0-9]|[1-5][0-9])\r\n"
                              "From: Tessaroth Game Server <server@game\\.test>\r\n"
                              "X-Priority: 3 \\(Normal\\)\r\n"
                              "To: <operator@game\\.test>\r\n"
                              "Subject: SMTP Test\r\n"
                              "MIME-Version: 1\\.0\r\n"
                              "Content-type: text/plain; charset=\"US-ASCII\"\r\n"
                              "Content-Transfer-Encoding: 7bit\r\n"
                              "\r\n"
                              "Your SMTP settings are correct\\.\r\n"
                              "\r\n");
        EXPECT_TRUE(std::regex_match(peer.Mail(), mail)) << peer.Mail();

        // EHLO is sent by the client and 354 is the server's answer to DATA, so the two show that
        // both directions are traced.
        EXPECT_NE(gTrace.find("EHLO "), std::string::npos);
        EXPECT_NE(gTrace.find("354 "), std::string::npos);
        // The line end in the expected text demands a complete line: "AUTH LOGIN PLAIN", as a
        // server may list its mechanisms, does not pass for "AUTH LOGIN".
        if (*c.tracedAuth != '\0')
            EXPECT_NE(gTrace.find(c.tracedAuth), std::string::npos) << gTrace;
        else
            EXPECT_EQ(gTrace.find("AUTH "), std::string::npos) << gTrace;
        // The password in clear, then the forms in which LOGIN sends password and user name and
        // PLAIN sends its token. Base64 hides nothing, so these count as leaks just as much.
        for (const std::string& secret : {std::string(kPassword), Base64Encode(kPassword, std::strlen(kPassword)),
                                          Base64Encode(plainToken.data(), plainToken.size()),
                                          Base64Encode(kUser, std::strlen(kUser))})
            EXPECT_EQ(gTrace.find(secret), std::string::npos) << secret;
    }
}

// Every failure ends in its code, and the test mail reports it as not delivered.
TEST(Smtp, FailuresGiveTheirCodes) {
    REQUIRE_SMTP_PEER();
    struct Case {
        const char* what;
        std::vector<std::string> peer;
        const char* server;
        ESmtpSecurity security;
        const char* password;
        bool systemCaOnly; // trust only the system's authorities, not the test CA
        const char* sender;
        const char* login;
        int32_t want;
    };
    const std::vector<Case> cases{
        {"wrong password, LOGIN", {"--mechanisms", "LOGIN"}, "localhost", ESmtpSecurity::StartTls, "wrong", false,
         "a@b.test", kUser, 406},
        {"wrong password, PLAIN", {"--mechanisms", "PLAIN"}, "localhost", ESmtpSecurity::StartTls, "wrong", false,
         "a@b.test", kUser, 302},
        {"wrong password, CRAM-MD5", {"--mechanisms", "CRAM-MD5"}, "localhost", ESmtpSecurity::StartTls, "wrong",
         false, "a@b.test", kUser, 406},
        {"certificate of an unknown authority", {"--tls", "implicit"}, "localhost", ESmtpSecurity::ImplicitTls,
         kPassword, true, "a@b.test", kUser, 414},
        {"certificate for another address", {"--tls", "implicit", "--host", "127.0.0.2"}, "127.0.0.2",
         ESmtpSecurity::ImplicitTls, kPassword, false, "a@b.test", kUser, 414},
        {"STARTTLS not offered", {"--tls", "none"}, "127.0.0.1", ESmtpSecurity::StartTls, kPassword, false,
         "a@b.test", kUser, 416},
        {"no sender", {}, "localhost", ESmtpSecurity::StartTls, kPassword, false, "", kUser, 201},
        {"authentication offered, no login", {}, "localhost", ESmtpSecurity::StartTls, kPassword, false, "a@b.test",
         "", 204},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmtpPeer peer(c.peer);
        ASSERT_NE(peer.Port(), 0);
        CSmtp mail;
        mail.SetServer(c.server, peer.Port());
        mail.SetSecurity(c.security);
        // With the system's bundle in its place the test CA is unknown to the client, although the
        // peer's certificate is the same as in the other rows.
        mail.SetCaFile(c.systemCaOnly ? "/etc/ssl/certs/ca-certificates.crt" : peer.CaFile());
        mail.SetLogin(c.login);
        mail.SetPassword(c.password);
        mail.SetSenderAddress(c.sender);
        mail.AddRecipient("", "operator@game.test");
        mail.AddMessageLine("x");
        EXPECT_EQ(DeliveryError(mail), c.want);
        // The peer is new for each row, so an empty envelope means that this very attempt
        // delivered nothing.
        EXPECT_EQ(peer.Envelope(), "");
    }
}

TEST(Smtp, ConnectionFailuresAndAMissingRecipient) {
    // Nothing listens on the free port, so the connection is refused: the test mail reports false,
    // and Deliver() gives 109.
    FirstPassOptions o = TestMailOptions("127.0.0.1", platform::FindFreeLocalPort(), false);
    EXPECT_FALSE(SendSmtpTestMail(o));
    CSmtp refused;
    refused.SetServer("127.0.0.1", o.smtpPort.value());
    refused.SetSenderAddress("a@b.test");
    refused.AddRecipient("", "c@d.test");
    EXPECT_EQ(DeliveryError(refused), 109);
    CSmtp unknown;
    // The "invalid" top-level domain is reserved and never resolves. Neither sender nor recipient
    // is set here, yet the code is 105, so the name lookup comes before those checks.
    unknown.SetServer("no-such-host.invalid", 25);
    EXPECT_EQ(DeliveryError(unknown), 105);

    // Placed here so that the checks above run even where the package is missing.
    REQUIRE_SMTP_PEER();
    SmtpPeer peer({});
    CSmtp noRecipient;
    noRecipient.SetServer("localhost", peer.Port());
    noRecipient.SetSecurity(ESmtpSecurity::StartTls);
    noRecipient.SetCaFile(peer.CaFile());
    noRecipient.SetLogin(kUser);
    noRecipient.SetPassword(kPassword);
    noRecipient.SetSenderAddress("a@b.test");
    // Server, protection, login and sender are all set as for a good delivery, which leaves the
    // recipient as the cause of 203.
    EXPECT_EQ(DeliveryError(noRecipient), 203);
}

TEST(Smtp, HeaderLinesForPriorityNamesAndEmptySubject) {
    CSmtp mail;
    mail.SetSenderAddress("s@x.test");
    mail.SetSenderName("Sender");
    // This name brings its own trailing space while the sender's has none; both must show one
    // space before the bracket. Recipients are joined by a bare comma, and an empty name leaves
    // just the bracketed address.
    mail.AddRecipient("Ann ", "a@x.test");
    mail.AddRecipient("", "b@x.test");
    mail.SetPriority(2);
    std::string header = mail.BuildHeader();
    EXPECT_NE(header.find("\r\nFrom: Sender <s@x.test>\r\nX-Priority: 2 (High)\r\nTo: Ann <a@x.test>,<b@x.test>\r\n"
                          "Subject: \r\n"),
              std::string::npos)
        << header;
    // The empty line at the end separates the header from the body.
    EXPECT_TRUE(header.ends_with("Content-Transfer-Encoding: 7bit\r\n\r\n"));
    mail.SetPriority(4);
    EXPECT_NE(mail.BuildHeader().find("X-Priority: 4 (Low)\r\n"), std::string::npos);
    // 7 is no known priority and falls back to 3, normal.
    mail.SetPriority(7);
    EXPECT_NE(mail.BuildHeader().find("X-Priority: 3 (Normal)\r\n"), std::string::npos);
}

TEST(Smtp, Base64AndMd5) {
    // The inputs run from 0 to 6 bytes, so each remainder of three occurs: "f" needs two padding
    // signs, "fo" one, "foo" none.
    struct Case { const char* bytes; const char* text; };
    for (const Case& c : std::initializer_list<Case>{
             {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}}) {
        EXPECT_EQ(Base64Encode(c.bytes, std::strlen(c.bytes)), c.text);
        EXPECT_EQ(Base64Decode(c.text), c.bytes);
    }
    // Decoding stops at the padding or at the first character outside the alphabet.
    EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy"), "foo");
    // "Zg==" gives "f"; the "Zm9v" behind the padding would be "foo" by itself but is dropped.
    EXPECT_EQ(Base64Decode("Zg==Zm9v"), "f");
    // The length is given because the literal starts with a zero byte, where strlen would return
    // 0. Encoded, the three bytes are "AP8Q".
    const std::string binary("\0\xff\x10", 3);
    EXPECT_EQ(Base64Decode(Base64Encode(binary.data(), binary.size())), binary);

    // RFC 1321's test suite.
    struct Digest { const char* text; const char* hex; };
    // The last text has 80 bytes, more than MD5's block of 64, so its digest also depends on
    // carrying the state from one block to the next.
    for (const Digest& d : std::initializer_list<Digest>{
             {"", "d41d8cd98f00b204e9800998ecf8427e"},
             {"abc", "900150983cd24fb0d6963f7d28e17f72"},
             {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
              "57edf4a22be3c955ac49da2e2107b67a"}}) {
        // A fresh object for each text, and the digest is read after finalize(), which adds the
        // padding and the length.
        MD5 md5;
        md5.update(d.text);
        md5.finalize();
        EXPECT_EQ(md5.hex_digest(), d.hex) << d.text;
    }
}
