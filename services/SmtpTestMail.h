#pragma once
#include <string>

struct FirstPassOptions;

/// Sends the one test mail ("SMTP Test") to the "--test_smtp_mail" recipient through the SMTP
/// server and account the options name, always over TLS (STARTTLS, or implicit TLS with
/// "--smtp_use_ssl"), the server's certificate checked against `caFile`. False when the mail
/// was not delivered; nothing is logged.
bool SendSmtpTestMail(const FirstPassOptions& options, const std::string& caFile = "ca-bundle.crt");
