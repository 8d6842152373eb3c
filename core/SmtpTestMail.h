#pragma once

struct FirstPassOptions;

/// Sends the one test mail ("SMTP Test") to the "--test_smtp_mail" recipient through the SMTP
/// server and account the options name. False when the mail was not delivered.
bool SendSmtpTestMail(const FirstPassOptions& options);
