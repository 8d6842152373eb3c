#pragma once
// How a fighting NPC chooses among its ability rules and uses the chosen ability inside its AI
// tick: the rule lists of its species and AI definition, sequences, each rule's target, the
// interrupts and taunts, the ranking and the random pick, the approach range, the cooldowns
// and the global cooldown, cast times with haste, the cast in progress and its begin-cast
// packet. The combat pass calls these steps in its order, from the NPC's tick worker, with the
// pass's multi-lock (the NPC's lock among it) held; none of them sends, waits or applies a hit
// itself: packets are handed back for the caller to send once the locks are released, and hits
// go to jobs.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/Random.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"

class Ability;
class CharacterBase;
class NetworkPacket;
class Lockable;
class NPC_t;
struct NpcAbility_t;

/// A character the combat pass found standing near the NPC, as the rule test reads it.
struct NpcCombatCandidate_t {
    SharedPointer<CharacterBase> character;
    VECTOR3<double> position{0, 0, 0}; // as seen from the NPC (the terrain wraps)
    VECTOR3<double> extents{0, 0, 0};  // scaled
    double health = 0.0;               // fraction
    uint8_t marked = 0;                // hostiles: not to be attacked; allies: 0
};

/// A character the NPC may help.
struct NpcFriendlyCandidate_t {
    SharedPointer<CharacterBase> character;
    double health = 0.0;
    bool abandoned = false; // given up as a heal target less than 30 s ago
};

/// What the combat pass prepared for one tick's ability choice. Filled by the pass, read here.
struct NpcAbilityTick_t {
    TIME now;
    SharedPointer<CharacterBase> threatTarget; // may be empty
    SharedPointer<CharacterBase> healTarget;   // may be empty
    std::vector<NpcFriendlyCandidate_t> friendlyCandidates;
    std::vector<NpcCombatCandidate_t> allies;
    std::vector<NpcCombatCandidate_t> hostiles;
    std::set<const CharacterBase*> doNotAttack;
    std::vector<SharedPointer<CharacterBase>> interruptCandidates;
    std::vector<SharedPointer<CharacterBase>> tauntCandidates;
    bool someoneNeedsHelp = false;
    bool facingOverride = false; // the NPC's facing was fixed at the start of the tick
    XOrShift_RNG_64 rng{1};     // the tick's generator; the pass seeds it from the clock
};

/// What the choice gives back to the combat pass.
struct NpcAbilityChoice_t {
    double approachRange = 10000000.0;
    bool choseSupport = false;
    /// The rule picked in this tick (points into the species' or AI definition's list, valid for
    /// the tick); null without a pick.
    const NpcAbility_t* rule = nullptr;
    /// The target of the pick: the move target of the movement decision. Empty without a pick.
    SharedPointer<CharacterBase> target;
    int32_t globalCooldownValue = 1000; // what a use adds to the global cooldown, hasted
    bool blocked = false;               // the global cooldown runs and no cast does
    double haste = 1.0;                 // the factor on cast, channel and global cooldown times
    bool dropped = false;               // set by Book: the chosen ability waits (out of reach)
};

/// The working copy of the cooldowns that the movement decision changes and writes back.
struct NpcAbilityBooking_t {
    int32_t globalCooldown = 0;
    std::map<uint64_t, int32_t> cooldowns;
};

/// The target a rule is tested against, as the NPC sees it.
struct NpcRuleTarget_t {
    const CharacterBase* character = nullptr;
    VECTOR3<double> toTarget{0, 0, 0};     // from the NPC to the target
    VECTOR3<double> aimDirection{0, 0, 0}; // the target's facing direction
    VECTOR3<double> extents{0, 0, 0};      // scaled
    double health = 0.0;                   // fraction
};

namespace NpcAbilityUse {

/// Whether the ability helps friends: its AI hint says healing, or without a hint it aims at a
/// friend, or aims at the caster with a self or friendly entry before the first hostile one.
bool IsSupportAbility(const Ability& ability);
/// Whether a use of the ability would interrupt `candidate`'s cast: an entry that strikes
/// others as a foe interrupts casts or applies a buff that silences the candidate.
bool CanInterruptWith(const Ability& ability, const SharedPointer<CharacterBase>& candidate);
/// Whether the ability taunts: an entry that strikes others as a foe taunts.
bool CanTauntWith(const Ability& ability);
/// Whether the NPC must be within the ability's range of its target: any ability not aimed at
/// the caster, or a self-aimed one with an area entry. False without ability.
bool NeedsTargetInRange(const Ability* ability);

/// Whether `rule` may be used on `target` in rule phase `phase`: the NPC's health and the
/// target's health band, the phases, the caster's required buffs, the characters its areas
/// reach (`tick.allies`, `tick.hostiles`) against its minimum, a marked foe an unselective
/// area would strike, the fixed facing, the follower limits and the rule's script check (with
/// `defaultPlugin`, the owner of the list; one draw of `tick.rng`). Under the NPC's lock.
bool IsRuleUsable(NPC_t& npc, const NpcAbility_t& rule, const NpcRuleTarget_t& target, uint32_t phase,
                  uint64_t defaultPlugin, NpcAbilityTick_t& tick);

/// Writes the rules' initial cooldowns when the NPC enters combat: species rules (unless the
/// AI definition disables them) then the AI definition's; a later rule with the same cooldown
/// id wins. The caller holds the NPC's lock.
void WriteInitialCooldowns(NPC_t& npc);

/// The ability choice of one tick and the global cooldown value: while the NPC casts or keeps
/// a chosen ability only the approach range is given; otherwise every examined rule is tested,
/// ranked and one ready candidate is drawn with `tick.rng` into the NPC's `ChosenAbility`
/// (its target's identity into `CastTargetID` or `HealTargetKey`). Never draws from an empty
/// list. The caller holds the pass's multi-lock.
NpcAbilityChoice_t ChooseAbility(const SharedPointer<NPC_t>& self, NpcAbilityTick_t& tick);

/// The working copy of the NPC's global cooldown and ability cooldowns. Under the NPC's lock.
NpcAbilityBooking_t BeginBooking(const NPC_t& npc);

/// Books the chosen ability inside the movement decision: out of reach (`outOfReach`), the use
/// waits (`choice.dropped`, the working global cooldown 50 once it ran out); otherwise, unless
/// the NPC holds its position or the working global cooldown runs, its cooldown starts and the
/// global cooldown value is added (a cast with "GlobalCooldownAfterCast" adds it when it ends).
/// Under the NPC's lock.
void Book(const NPC_t& npc, NpcAbilityBooking_t& booking, NpcAbilityChoice_t& choice, bool outOfReach,
          bool holdPosition);

/// The NPC must hold its position while it casts: its cast's cooldown does not count, the cast
/// and the channels end, and the clients are told (a character event 8, value 1, appended to
/// `packets`). Nothing when it does not cast. Under the NPC's lock.
void CancelCastOnHold(NPC_t& npc, NpcAbilityBooking_t& booking, std::vector<SharedPointer<NetworkPacket>>& packets);

/// Stores the working copy back into the NPC. Under the NPC's lock.
void WriteBack(NPC_t& npc, const NpcAbilityBooking_t& booking);

/// The end of the tick: the channels tick, a cast whose time ran out is applied (or ends without
/// effect when its target's death no longer suits it), and a chosen ability that was not
/// dropped starts (a cast, or at once without cast time) or, when its target does not suit it,
/// the NPC is `silenced` or `choice.blocked`, is dropped with its sequence. The packets to send
/// near the NPC, begin-casts first, are appended to `packets`; hits go to jobs. `faceTarget` is
/// the character the NPC faces or attacks. Under the pass's multi-lock `held`, which the
/// ability's entries let go and take again.
void FinishTick(const SharedPointer<NPC_t>& self, Lockable& held, const NpcAbilityChoice_t& choice,
                const SharedPointer<CharacterBase>& moveTarget, const SharedPointer<CharacterBase>& faceTarget,
                bool silenced, TIME now, std::vector<SharedPointer<NetworkPacket>>& packets);

} // namespace NpcAbilityUse
