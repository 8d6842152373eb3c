#pragma once

/// Installs the handlers of the map markers (type 71), favourite planets (87) and the friend
/// and ignore lists (125 to 130). Each passes the request on while its sender plays on another
/// server.
void RegisterSocialRequestHandlers();
