#pragma once
// The door of a dungeon: the "Portal" kind's handler sends a player from the open world into its
// own dungeon run, a party member's or a new one (its membership record in the store, the run
// made or found in the registry), and from inside a run back out; the player who enters is told
// how long the run stays reserved.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"
#include "terrain/instances/InstanceMembershipStore.h"

class CharacterBase;
class Lockable;
class Player_t;
class Terrain;
class TerrainEffect;
class TerrainInstance;
class TerrainEffectType;

namespace DungeonPortal {

/// A membership record reserves its run for one day from the run's making.
inline constexpr int64_t kReservationSeconds = 86400;
/// The level a record with its flag set asks of those who join through it.
inline constexpr uint8_t kHighLevel = 50;
/// The refusals of a run that cannot take the player.
inline constexpr uint32_t kErrorInstanceFull = 1800;
inline constexpr uint32_t kErrorInstanceOtherParty = 1801;
/// The character event that tells a player the dungeon's required level.
inline constexpr uint8_t kEventRequiredLevel = 18;

/// A party member as the choice reads it, in the order of the party's member map.
struct Member_t {
    uint64_t playerId = 0;
    uint32_t rank = 2; // 0 leader, 1 assistant, 2 member
};

/// Who enters, where: the player, its level, the dungeon's required level, and the party's
/// members (empty without party).
struct ChoiceRequest_t {
    uint64_t playerId = 0;
    uint8_t playerLevel = 0;
    uint8_t requiredLevel = 0;
    DungeonPlace_t place;
    std::vector<Member_t> members;
};

/// The run a player enters and the record that holds it.
struct Choice_t {
    uint64_t instanceId = 0;
    int64_t expiry = 0;
    uint8_t flag = 0;
    bool isNew = false;
};

/// Chooses the run within `transaction` and writes the player's record: its own unexpired run of
/// the place; with a party, the run of the member of the smallest rank (at most 2; the last one
/// among equal ranks) whose level requirement the player meets, its own counting at its rank;
/// else a new run from `newId`, reserved for kReservationSeconds. Does not commit. Empty when a
/// record could not be written.
std::optional<Choice_t> ChooseInstance(InstanceMembershipStore::Transaction_t& transaction,
                                       const ChoiceRequest_t& request, int64_t now, uint64_t (*newId)());

/// How a run answered a player at its door.
enum class EAdmission { Entered, Full, OtherParty };

/// Admits `player` (of party `partyId`, TerrainInstance::kNoParty without) into `instance` unless
/// it holds its maximum of players (Full) or holds players and is bound to no party or another
/// one (OtherParty); a player already inside is admitted again. Binds the run to the party and
/// adds the player, which the run sends back `outside` when it leaves without the door. Takes
/// the run's stripe; the caller holds none.
EAdmission Admit(const SharedPointer<TerrainInstance>& instance, const SharedPointer<Player_t>& player,
                 uint64_t partyId, const VECTOR3<double>& outside);

/// Where the push through a portal ends: from `start`, `step` is added (entering) or taken away
/// (leaving) while the effect's box still holds a body of half extents `extents`; at most the
/// box's diagonal divided by the step's length plus one steps. A step whose squared length is
/// 0.1 or less does not move.
VECTOR3<double> PushThrough(const TerrainEffect& effect, const Terrain& terrain, VECTOR3<double> start,
                            const VECTOR3<double>& extents, bool entering);

/// "Chat.DungeonEntered|time=<seconds until expiry>&name=<lang><escaped name>.Name".
std::string DungeonEnteredText(int64_t expiry, int64_t now, const std::string& dungeonName);

/// Tells `player` it entered: the chat line of DungeonEnteredText and the dungeon's information
/// (type 99: the dungeon value and the run's flag), both on send queue 2.
void SendDungeonEntered(const SharedPointer<Player_t>& player, int64_t expiry, const std::string& dungeonName,
                        uint64_t dungeonValue, uint8_t instanceFlag);

/// Installs the portal's handler and its per-effect record of recent attempts into `type`.
void InstallPortal(TerrainEffectType& type);

/// The "Portal" kind's character handler. Players only; the caller's lock on the player is let
/// go at once and not held again.
void PortalEffectHandler(TerrainEffect& effect, Terrain& terrain, const SharedPointer<CharacterBase>& character,
                         TIME previous, TIME current, Lockable& lock);

} // namespace DungeonPortal
