#pragma once
// The movement check of a player on a terrain: each movement report (type 9) is replayed as one
// step of 1/64 s with the server's own physics, under the limits of crowd control, game mode and
// ground, and the client is corrected (type 80) when the two disagree. `PlayerTerrainMovement_t`
// is the check's own state of one player, held in the player's movement record and guarded by
// the player's lock.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "physics/ContactState.h"
#include "physics/MovementCheck.h"
#include "terrain/ForcedMovement.h"

/// What the movement check keeps of a player between two reports.
struct PlayerTerrainMovement_t {
    static constexpr size_t kSpeedSamples = 64;

    struct SpeedSample_t {
        double value = 1.0;
        TIME time;
    };

    Physics::State_t contact;                   ///< of the last step
    std::deque<ForcedMovement> forcedMovements; ///< imposed movements, front first
    uint64_t positionMismatches = 0;            ///< steps in a row whose result the client did not report
    /// The last "MovementSpeed" values with the time each was taken, oldest at `speedFront`.
    std::array<SpeedSample_t, kSpeedSamples> speedTimeline{};
    size_t speedFront = 0;
    size_t speedCount = 0;
    /// Appends `value` taken at `now` and answers the speed factor a report received at
    /// `receiveTime` may use with a client latency of `latencyMs`: the largest value (at least 0)
    /// taken within the window from half the latency minus 100 ms to 200 ms plus one and a half
    /// times the latency before the report; the newest value when none lies in it. Samples older
    /// than the window are forgotten.
    double SpeedFactor(double value, TIME now, TIME receiveTime, uint32_t latencyMs);
};

class NetworkPacket;
class Party;
class Player_t;
class Terrain;
struct VehiclePassage_t;
/// Sends `packet` on send queue `queue` to the members of `party` other than `player` who stand
/// on `terrain` or keep it in their terrain cache; nothing without a party. Copies the member
/// list under the party's stripe alone, then looks at one member at a time under its own lock;
/// the caller holds no lock.
void SendToPartyOnTerrain(const SharedPointer<Player_t>& player, const SharedPointer<Party>& party,
                          const SharedPointer<Terrain>& terrain, const SharedPointer<NetworkPacket>& packet, int queue);
/// The tail of a step that carried the ridden vehicle off `terrain` (nothing when `leave` says
/// nothing left): the terrain lets the player go, and off a station's terrain (neither a planet
/// nor a ship, whose riders the passage places itself) the universe moves the player from the
/// terrain's place to the vehicle's. Called without the player's lock.
void LeaveTerrainAfterStep(const SharedPointer<Player_t>& player, const SharedPointer<Terrain>& terrain,
                           const VehiclePassage_t& leave);

/// The movement check start-up installs: terrain reports are replayed by
/// Player_t::SetPlayerPosition, universe reports by Player_t::SetPlayerUniversePosition.
class PlayerMovementCheck final : public MovementCheckHost {
public:
    void SetPlayerPosition(const SharedPointer<CharacterBase>& player,
                           const NetworkPacketPlayerPositionReceive& report) override;
    void SetPlayerUniversePosition(const SharedPointer<CharacterBase>& player,
                                   const NetworkPacketPlayerUniversePositionReceive& report) override;
};
