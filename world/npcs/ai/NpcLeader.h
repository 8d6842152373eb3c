#pragma once
// How an NPC that follows a leader takes the leader's fight over: a follower fights exactly what
// its master fights; an NPC that follows the nearest player joins the fights of that player.
#include "world/characters/CharacterBase.h"

/// The threat list a follower takes from its master: the master's entries with the master's
/// amounts, or with `ownAmounts` the follower's own amount for each (0 where it has none). The
/// follower never appears on its own list. The caller holds both characters' locks.
std::map<const CharacterBase*, CharacterBase::ThreatEntry_t> MirrorMasterThreat(const CharacterBase& follower,
                                                                                const CharacterBase& master,
                                                                                bool ownAmounts);

/// Adds to the follower's threat list each character of the leader's list that it lacks, with
/// the leader's amount (never the follower itself). The caller holds both characters' locks.
void JoinLeaderThreat(CharacterBase& follower, const CharacterBase& leader);
