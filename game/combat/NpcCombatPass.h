#pragma once
// The combat pass of an NPC's think step: it takes stock of the characters around the NPC,
// chooses whom to heal and whom to attack, locks every character it touches at once, ends combat
// with those out of reach or beyond the leash, reads the crowd control on the NPC, calls its
// neighbours into the fight and decides whether and where it moves.
#include <cstdint>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "world/npcs/ai/NpcCombatPassHost.h"

class Ability;
class CharacterBase;
class NPC_t;
struct NpcCombatState_t;

/// The decisions of the pass that depend only on what it gathered: plain functions.
namespace NpcCombatDecisions {

/// A friend the NPC may heal.
struct HealCandidate_t {
    uint64_t id = 0;
    double health = 1.0;       // its health fraction
    bool unattackable = false; // class B: not attackable while the NPC itself is attackable or targetable
};
struct HealChoice_t {
    uint64_t id = 0; // 0: nobody
    bool someoneNeedsHelp = false;
};
/// The friend to heal: in each class the lowest health above 0 (first found on ties); an
/// attackable friend below 0.667 goes first, one below 0.8 alternates with the unattackable one
/// every 2 seconds of `wholeSeconds`, else the unattackable one below full health, else the
/// attackable one. `someoneNeedsHelp`: an attackable one below 0.8 or an unattackable one below 1.
HealChoice_t ChooseHealTarget(const std::vector<HealCandidate_t>& candidates, int64_t wholeSeconds);

/// One threat-list entry in key order.
struct ThreatCandidate_t {
    uint64_t id = 0;
    uint64_t amount = 0;
    bool doNotAttack = false;
};
/// The character to attack: a challenger needs 130 % of the current target's threat and at
/// least the best so far (a later equal one wins); any non-zero entry takes over from a target
/// at 0; characters not to be attacked never win, and a current one of them is dropped. 0 none.
uint64_t ChooseThreatTarget(const std::vector<ThreatCandidate_t>& inKeyOrder, uint64_t currentId);

/// What the leash looks at.
struct LeashInput_t {
    bool playerPresent = true;       // a player stands in the NPC's own chunk
    bool validTarget = true;         // the NPC itself is a valid target
    bool hasLeader = false;
    bool leaderInCombat = false;
    bool attackableOrTargetable = false;
    bool encounterMember = false;
    bool ownCombat = false;          // the master lets it fight on its own
    bool leftEncounter = false;
    bool allFightersKnown = true;
    double homeDistance2 = 0;        // squared distance from its home
    double leashRadius = 5;
    bool hasTarget = false;
    double targetDistance2 = 0;
};
enum class ELeash { Keep, DropTarget, DropAll };
ELeash DecideLeash(const LeashInput_t& in);

/// The crowd-control values on the NPC (NaN counts as set).
struct CrowdControlValues_t {
    double fear = 0, fearIgnoringImmunity = 0;
    double stunOrRoot = 0, stunOnly = 0, stunOrRootIgnoringImmunity = 0;
    double silence = 0, silenceIgnoringImmunity = 0;
};
struct CrowdControl_t {
    bool feared = false, stunned = false, fleeing = false, silenced = false;
};
/// Immunity bits: Stun 1, Silence 2, Fear 4, Movement 8 (a root). A fleeing NPC's `fleeTime`
/// loses one tick (50 ms); one that flees along a path cannot cast.
CrowdControl_t DecideCrowdControl(uint32_t immunity, const CrowdControlValues_t& values, uint32_t& fleeTime,
                                  bool hasPath);

} // namespace NpcCombatDecisions

/// The combat pass the NPC tick calls. Stateless; safe for concurrent calls for different NPCs.
class NpcCombatPass final : public NpcCombatPassHost {
public:
    ECombatPass RunCombatPass(const SharedPointer<NPC_t>& self, Lockable& held, const NpcCombatTick_t& tick) override
        REQUIRES(self->GetMutex());

    /// Whether one of the NPC's ability rules (the species' unless the AI disables them, and the
    /// AI's) heals or helps friends. The caller holds the NPC's lock.
    static bool HasSupportRule(const NPC_t& npc) REQUIRES_SHARED(npc.GetMutex());
    /// Whether the NPC gave up healing that character less than 30 seconds before `now`.
    static bool IsAbandoned(const NpcCombatState_t& combat, uint64_t characterId, TIME now);
    /// The call for help to one NPC found near a fighting one: a character drawn at random from
    /// the caller's opponents `opponents` (the xorshift state `random` advances) and `found` are
    /// locked together; when they share a phase, the character may target `found` and `found` is
    /// hostile to it, `found` joins the fight. Always false (the enumeration goes on). The
    /// caller holds no character lock.
    static bool JoinFightCallback(const SharedPointer<NPC_t>& found, const std::vector<SharedPointer<CharacterBase>>& opponents,
                                  uint64_t& random);
};
