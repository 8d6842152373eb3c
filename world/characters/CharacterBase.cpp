/*
 * Holds the rules that characters share: who is hostile to whom, whether a character stands in its
 * quest areas, and the formulas for size, health and stats. Attitudes are worked out from context
 * snapshots, with factions first and personal attitudes as the fallback. Values such as scale and
 * immortality start from the character's own value and then pass through its buffs. Work that
 * belongs to NPCs, quests or combat goes through hosts, and the calls that remove an NPC or deal
 * buff damage are made after the character lock taken here has been released.
 */
#include "world/characters/CharacterBase.h"

#include <cmath>
#include <string>

#include "core/Host.h"
#include "net/packets/MovementPackets.h"
#include "rules/Buff.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/VoxelModel.h"

namespace {

using namespace ContextFlags;

bool IsNpc(const CharacterContext_t& c) { return c.kind == kContextNpc; }
bool IsPlayer(const CharacterContext_t& c) { return c.kind == kContextPlayer; }

// 0 when both factions are known and the same, or when either is unknown; 2 when they differ.
uint32_t CompareFactions(uint64_t a, uint64_t b) {
    uint64_t idA = 0, idB = 0;
    NpcHost& npcs = Host<NpcHost>::Get();
    if (!npcs.FindFaction(a, idA) || !npcs.FindFaction(b, idB))
        return ATTITUDE_FRIENDLY;
    return idA == idB ? ATTITUDE_FRIENDLY : ATTITUDE_HOSTILE;
}

// When both sides have a faction, the factions alone set the attitude and neither personal
// attitudes nor protected mode are looked at. A faction id of 0 on either side leads to the
// personal attitude instead.
Attitude_t NpcTowardPlayer(const CharacterContext_t& npc, const CharacterContext_t& player) {
    bool playerSpectates = (player.flags & spectator) != 0;
    if (npc.factionId != 0 && player.factionId != 0)
        return {CompareFactions(npc.factionId, player.factionId),
                !(npc.flags & noPlayerInteraction) && !playerSpectates};
    Attitude_t personal = npc.GetPersonalAttitude(player);
    personal.interactionAllowed = personal.interactionAllowed && !playerSpectates;
    // Protected mode softens hostility to neutral but leaves friendly and neutral attitudes and
    // the interaction flag alone.
    if (personal.attitude == ATTITUDE_HOSTILE && (player.flags & protectedMode))
        personal.attitude = ATTITUDE_NEUTRAL;
    return personal;
}

// Gives the same answer whichever NPC comes first, so callers need not order the pair.
Attitude_t NpcTowardNpc(const CharacterContext_t& a, const CharacterContext_t& b) {
    if (a.factionId != 0 && b.factionId != 0)
        return {CompareFactions(a.factionId, b.factionId), !(a.flags & noInteraction) && !(b.flags & noInteraction)};
    bool aTargetable = (a.flags & attackableMask) != 0;
    bool bTargetable = (b.flags & attackableMask) != 0;
    // When just one of the two is attackable, the other one decides alone. Its own interaction
    // flags are already part of its personal attitude, so only those of the attackable side are
    // added here.
    if (aTargetable != bTargetable) {
        const CharacterContext_t& decider = aTargetable ? b : a;
        const CharacterContext_t& other = aTargetable ? a : b;
        Attitude_t personal = decider.GetPersonalAttitude(other);
        personal.interactionAllowed = personal.interactionAllowed && !(other.flags & noInteraction);
        return personal;
    }
    // Here both are attackable or neither is. A hunter is hostile to hunters and combatants
    // whatever the personal attitudes say; hostility on one side against friendliness on the other
    // counts only if a combatant is involved. Other combinations stay friendly.
    Attitude_t ab = a.GetPersonalAttitude(b);
    Attitude_t ba = b.GetPersonalAttitude(a);
    Attitude_t result{ATTITUDE_FRIENDLY, ab.interactionAllowed && ba.interactionAllowed};
    bool aHunter = (a.flags & npcHunter) != 0, bHunter = (b.flags & npcHunter) != 0;
    bool aCombatant = (a.flags & npcCombatant) != 0, bCombatant = (b.flags & npcCombatant) != 0;
    if ((aHunter && bHunter) || (aHunter && bCombatant) || (bHunter && aCombatant))
        result.attitude = ATTITUDE_HOSTILE;
    else if ((ab.attitude == ATTITUDE_HOSTILE && ba.attitude == ATTITUDE_FRIENDLY) ||
             (ab.attitude == ATTITUDE_FRIENDLY && ba.attitude == ATTITUDE_HOSTILE))
        result.attitude = (aCombatant || bCombatant) ? ATTITUDE_HOSTILE : ATTITUDE_FRIENDLY;
    return result;
}

// The character's cell offset from an area's origin lies inside the area widened by its margins;
// the character's height counts below the area's floor. Wide integers, so that extreme origins
// and sizes cannot overflow.
bool InsideArea(const VECTOR2<int64_t>& dxz, int64_t y, int64_t height, const QuestArea_t& area,
                const CharacterBase::QuestAreaRef_t& ref) {
    using Wide = __int128;
    const Wide l = ref.horizontalMargin, m = ref.verticalMargin;
    const Wide dx = dxz.x, dz = dxz.y, dy = Wide(y) - area.origin.y;
    // With a horizontal margin of 2 and a size of 10, offsets -2 to 11 are inside. With no
    // vertical margin, a character 4 cells high counts from 4 cells below the floor. `dxz.y` holds
    // the z offset.
    return dx >= -l && dx < l + area.size.x && dy + height >= -m && dy < m + area.size.y && dz >= -l &&
           dz < l + area.size.z;
}

} // namespace

Attitude_t CharacterContext_t::GetPersonalAttitude(const CharacterContext_t& other) const {
    // Players and attackable NPCs are also kept off by `noPlayerInteraction`; for anyone else only
    // `noInteraction` counts.
    uint32_t mask = (IsPlayer(other) || (IsNpc(other) && (other.flags & attackableMask)))
                        ? noInteraction | noPlayerInteraction
                        : noInteraction;
    Attitude_t result{defaultAttitude, (flags & mask) == 0};
    if (!personalAttitudes)
        return result;
    SHAREDLOCK lock(personalAttitudes->mutex);
    auto found = personalAttitudes->entries.find(other.character);
    if (found != personalAttitudes->entries.end() && !found->second.empty()) {
        // Only the newest entry for the other character applies, and its two halves override the
        // defaults separately: an entry with just an attitude leaves the interaction flag from the
        // mask in place.
        const PersonalAttitude_t& last = found->second.back();
        if (last.hasAttitude)
            result.attitude = last.attitude;
        if (last.hasInteraction)
            result.interactionAllowed = last.interactionAllowed != 0;
    }
    return result;
}

// A player and an NPC give the same result in either order, because the player's case swaps the
// arguments. Kinds other than player and NPC get a default Attitude_t.
Attitude_t GetAttitude(const CharacterContext_t& a, const CharacterContext_t& b) {
    if (IsPlayer(a)) {
        if (IsPlayer(b)) {
            // Raw ids are compared here, so faction 0 against faction 5 is hostile, whereas the
            // NPC rules take 0 as having no faction.
            bool factionsDiffer = a.factionId != b.factionId;
            if (!(a.isPlayer && b.isPlayer) && factionsDiffer)
                return {ATTITUDE_HOSTILE, false};
            // Players in different game modes, or with a spectator among them, keep their attitude
            // but cannot interact.
            bool interaction = !(a.flags & spectator) && !(b.flags & spectator) &&
                               (a.flags & gameModeMask) == (b.flags & gameModeMask);
            return {factionsDiffer ? ATTITUDE_HOSTILE : ATTITUDE_FRIENDLY, interaction};
        }
        if (IsNpc(b))
            return GetAttitude(b, a);
        return {};
    }
    if (IsNpc(a)) {
        if (IsPlayer(b))
            return NpcTowardPlayer(a, b);
        if (IsNpc(b))
            return NpcTowardNpc(a, b);
    }
    return {};
}

// --- CharacterBase -------------------------------------------------------------------------------

CharacterBase::CharacterBase(InvolvedPlayers&& players, InvolvedParties&& parties, PairSet&& pairSet, double scale)
    : baseScale(scale), pairs(std::move(pairSet)), involvedPlayers(std::move(players)),
      involvedParties(std::move(parties)) {}

CharacterBase::~CharacterBase() = default;

// The base has no terrain, which IsInsideQuestAreas and ApplyBuffDamage take as not being in the
// world.
SharedPointer<Terrain> CharacterBase::GetTerrain() const { return {}; }

SharedPointer<VoxelModel_t> CharacterBase::GetModel() const { return {}; }

// Uses find rather than the index operator, so asking about an unknown character adds no entry; it
// gives 0, the same as a stored threat of 0.
int64_t CharacterBase::GetThreat(const CharacterBase& other) const {
    auto found = threat.find(&other);
    return found == threat.end() ? 0 : found->second.threat;
}

bool CharacterBase::SetInteractionBlock(const VECTOR3<int64_t>&, uint32_t) { return false; }

Attitude_t CharacterBase::GetAttitudeToward(const CharacterBase* other) const {
    if (!other)
        return {};
    return GetAttitude(GetCharacterContext(), other->GetCharacterContext());
}

void CharacterBase::PurgeCombatPartners() {
    std::erase_if(combatPartners, [](const auto& entry) { return !entry.second.Lock(); });
}

// A character without quest areas is unrestricted and counts as inside. Otherwise one matching
// area is enough, while areas that are unknown or lie in another location are passed over.
bool CharacterBase::IsInsideQuestAreas(const SharedPointer<CharacterBase>& character, TIME time) {
    if (character->questAreas.empty())
        return true;
    SharedPointer<Terrain> terrain = character->GetTerrain();
    if (!terrain)
        return false;
    const VECTOR3<double> position = character->GetPosition();
    const int64_t x = HalfBlockCell(position.x), y = HalfBlockCell(position.y), z = HalfBlockCell(position.z);
    const double heightCells = std::ceil(GetScaledExtents(character, time).y * 4.0);
    // The self-comparison fails only for NaN, which becomes height 0. The clamp keeps infinite or
    // huge heights within int64_t, since converting a value out of range is undefined.
    const int64_t height = heightCells == heightCells ? int64_t(std::clamp(heightCells, -1e15, 1e15)) : 0;
    QuestAreaHost& quests = Host<QuestAreaHost>::Get();
    for (const auto& [generatedId, refs] : character->questAreas) {
        for (const QuestAreaRef_t& ref : refs) {
            QuestArea_t area;
            if (!quests.FindQuestArea(generatedId, ref.areaIndex, area))
                continue;
            if (area.location != TerrainGeometry::LocationOf(*terrain))
                continue;
            VECTOR2<int64_t> dxz = TerrainGeometry::CellDifference2D(*terrain, {area.origin.x, area.origin.z}, {x, z});
            if (InsideArea(dxz, y, height, area, ref))
                return true;
        }
    }
    return false;
}

// False means the damage was not handed on or the host refused it. An empty `causer` is passed
// through, unlike an empty target or buff.
bool CharacterBase::ApplyBuffDamage(const SharedPointer<CharacterBase>& target,
                                    const SharedPointer<CharacterBase>& causer, double amount, uint64_t flags,
                                    std::string_view damageType, const SharedPointer<const Buff>& buff,
                                    bool requireBuff) {
    if (!target || !buff)
        return false;
    {
        // The inner scope ends the lock before the combat host is called, so the check describes
        // the target only as it was at that moment.
        LOCK lock(target->GetMutex());
        if (target->IsDead() || !target->GetTerrain())
            return false;
    }
    return Host<CombatHost>::Get().ApplyBuffDamage({target, causer, amount, flags, damageType, buff, requireBuff});
}

// Truncates toward zero, so 1.3 gives cell 2, -1.3 gives -2 and -0.3 gives 0. NaN becomes 0, and
// values beyond int64_t stop at its limits.
int64_t HalfBlockCell(double coordinate) {
    double cells = coordinate * 2.0;
    if (!(cells == cells))
        return 0;
    if (cells >= 9.2233720368547758e18)
        return INT64_MAX;
    if (cells <= -9.2233720368547758e18)
        return INT64_MIN;
    return int64_t(cells);
}

// Rounds each axis up so that the box never comes out smaller than the extents: 1.1 gives 4.4 and
// so 5. Expects finite extents.
VECTOR3<int64_t> GetQuarterBlockSize(const VECTOR3<double>& extents) {
    return {int64_t(std::ceil(extents.x * 4)), int64_t(std::ceil(extents.y * 4)), int64_t(std::ceil(extents.z * 4))};
}

VECTOR3<double> CharacterBase::GetScaledExtents(const SharedPointer<CharacterBase>& character, TIME time) {
    SharedPointer<Entity> self(character);
    static const std::string key = "Scale";
    // `baseScale` is the fallback when the character has no "Scale" value of its own; buffs then
    // modify the result. The character stands on both sides of the buff calculation.
    double scale = character->GetValue(key, character->baseScale);
    scale = character->ModifyValueWithBuffs(self, self, key, scale, time);
    return character->GetExtents() * scale;
}

bool CharacterBase::IsImmortal(const SharedPointer<CharacterBase>& character, TIME time) {
    SharedPointer<Entity> self(character);
    static const std::string key = "Immortality";
    double value = character->GetValue(key, 0.0);
    value = character->ModifyValueWithBuffs(self, self, key, value, time);
    return value != 0.0; // NaN counts as not 0
}

// A character that stands still has no direction to send, so the x field carries the facing angle
// instead and `kFacingOnly` tells the receiver to read it that way. While moving, `facingAngle` is
// not sent.
void CharacterBase::SetMoveDirection(NetworkPacketCharacterPositionEx& packet, const VECTOR3<float>& direction,
                                     float facingAngle, uint16_t flags) {
    auto& element = packet.element;
    if (direction.x == 0.0f && direction.y == 0.0f && direction.z == 0.0f) {
        element.movementFlags = uint16_t(flags | NetworkPacketCharacterPositionEx::kFacingOnly);
        element.direction = {facingAngle, 0.0f, 0.0f};
    } else {
        element.movementFlags = flags;
        element.direction = direction;
    }
}

uint64_t CharacterBase::GetBaseHealthForLevel(uint8_t level) {
    double f = level > 10 ? 1.0 : (double(level) + 9.0) * 0.05;
    return uint64_t(std::floor(std::pow(1.1, double(int(level) - 1)) * 500.0 * f));
}

// The base compounds over level `b`, and each level `a` lies above or below it adds or takes about
// 4 %. Base 1.1 with a = 12 and b = 10 gives 1.1^9 * 1.04^2, about 2.55.
double CharacterBase::GetLevelScaling(double base, uint8_t a, uint8_t b) {
    return std::pow(base, double(int(b) - 1)) * std::pow(1.04, double(int(a) - int(b)));
}

// --- Character_t ---------------------------------------------------------------------------------

bool Character_t::EraseIdFromIdSets(uint64_t id) {
    bool erased = false;
    // The erase stands left of the ||, so it runs in every set even after one has already held the
    // id.
    for (auto& [name, ids] : followers)
        erased = ids.erase(id) != 0 || erased;
    return erased;
}

// Drops one follower per round until each set fits its attribute: with a limit of 2 and 4 ids it
// takes two rounds. The id is erased under the same lock that found it, so the next round sees a
// smaller set, and the sets are searched afresh because they may change while the lock is free.
void Character_t::EnforceFollowerLimits(const SharedPointer<Character_t>& character) {
    for (;;) {
        uint64_t evicted = 0;
        bool found = false;
        {
            LOCK lock(character->GetMutex());
            for (const auto& [name, ids] : character->followers) {
                if (ids.size() > character->GetAttribute(name)) {
                    evicted = *ids.begin();
                    found = true;
                    break;
                }
            }
            if (!found)
                return;
            character->EraseIdFromIdSets(evicted);
        }
        // The NPC takes its own lock to leave the world; this character's lock is not held then.
        Host<NpcHost>::Get().RemoveNpcFromWorld(evicted);
    }
}

// Does nothing for characters of another type than 1, so callers may pass any character.
void Character_t::RaiseAchievementEvent(CharacterBase& character, std::string_view eventName) {
    if (character.GetCharacterType() != 1)
        return;
    if (auto* player = dynamic_cast<Character_t*>(&character))
        player->HandleAchievementEvent(eventName);
}

void Character_t::RaiseDefeatNpcAchievementEvent(CharacterBase& character, uint64_t speciesId) {
    // Checked here as well, so that the event name, such as "DefeatNPC:42", is not built for
    // characters that would ignore it.
    if (character.GetCharacterType() != 1)
        return;
    RaiseAchievementEvent(character, "DefeatNPC:" + std::to_string(speciesId));
}

// A time multiplier that shrinks as the rating grows: a percentage of 0.2 gives 0.8.
double HasteFactorForRating(double hasteBase, double hasteMax, uint8_t level, uint32_t rating) {
    return 1.0 - GetStatPercentage(hasteBase, hasteMax, level, rating);
}

// Rating brings diminishing returns: 0 gives `statBase`, and more approaches `statBase + statMax`.
// At level 1 the divisor is 142, so a rating of 142 gives x = 1.2^-9, about 0.194, and adds 81 %
// of `statMax`; at level 10 the divisor is 279 and the same rating adds about 57 %.
double GetStatPercentage(double statBase, double statMax, uint8_t level, uint32_t rating) {
    double scaled = std::pow(1.015, double(5 * int(level) + 19)) * 100.0;
    uint32_t d = uint32_t(scaled);
    double x = std::pow(1.2, double(rating) / double(d) * -9.0);
    return statBase + (1.0 - x) * statMax;
}
