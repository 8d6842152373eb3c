#pragma once

// The client's request to be present on the social server (type 110): checked against the
// sender, then the character's presence record is made and announced by the player layer
// (world/players/SocialServerLogin.h). Refusals are silent.

/// Installs the handler of type 110.
void RegisterSocialServerPresenceHandler();
