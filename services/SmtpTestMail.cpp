#include "services/SmtpTestMail.h"

#include "core/Settings.h"
#include "services/Smtp.h"

bool SendSmtpTestMail(const FirstPassOptions& options, const std::string& caFile) {
    try {
        CSmtp mail;
        mail.SetServer(options.smtpServer, options.EffectiveSmtpPort());
        mail.SetAuthenticate(true);
        mail.SetSecurity(options.smtpUseSsl ? ESmtpSecurity::ImplicitTls : ESmtpSecurity::StartTls);
        mail.SetCaFile(caFile);
        mail.SetSenderAddress(options.smtpMail);
        mail.SetSubject("SMTP Test");
        mail.AddRecipient("", options.testSmtpMail);
        mail.SetPriority(3);
        mail.SetLogin(options.smtpUser);
        mail.SetPassword(options.smtpPassword);
        mail.SetSenderName("Tessaroth Game Server");
        mail.AddMessageLine("Your SMTP settings are correct.");
        mail.Deliver();
        return true;
    } catch (const ECSmtp&) {
        return false;
    }
}
