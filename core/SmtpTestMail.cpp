#include "core/SmtpTestMail.h"

// Least implementation until the mail client is built: no mail can be delivered, which the
// caller reports as a failed test.
bool SendSmtpTestMail(const FirstPassOptions&) { return false; }
