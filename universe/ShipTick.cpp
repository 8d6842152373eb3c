// The per-ship step of the sector tick: timers, threat and the start of combat, the choice and
// the drop of a target, the combat step, the reset of an NPC ship after combat, the hull
// regeneration of other ships, and whether the sector keeps the ship.
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "core/Mutex.h"
#include "core/ThreadSafety.h"
#include "rules/Ability.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainSaving.h"
#include "terrain/TerrainViewers.h"
#include "universe/Sector.h"
#include "universe/SectorCells.h"
#include "universe/ShipAbilities.h"
#include "universe/ShipNearby.h"
#include "universe/ShipSteering.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipType.h"
#include "universe/Universe.h"

// The steps hand the ship's lock from one to the next (released around the two-ship locks and
// the sends, taken again after), which the analysis cannot follow through a guard passed by
// reference: each step states in its comment whether it holds the lock on entry and on return.
namespace {

constexpr int32_t kTickMs = 50;
constexpr double kThreatScanRangeSquared = 1000000.0;
constexpr double kThreatFadeDistance = 750.0;
constexpr double kThreatWeight = 0.35;
constexpr double kThreatToFight = 1.0;
constexpr double kThreatDecay = 0.05;
constexpr double kTargetDropRangeSquared = 1562500.0;
constexpr uint64_t kRegenerationTicks = 20;
constexpr double kRegenerationStep = 1.0 / 30.0;
constexpr uint32_t kNpcResetFlags = 2288;
constexpr uint32_t kRegenerationFlags = 2291;
constexpr int32_t kHostile = 2;
constexpr uint64_t kTemporaryNpcBit = uint64_t(1) << 63;

using Broadcasts_t = std::vector<std::function<void()>>;




/// A damage element about the ship alone (reset or regeneration); takes its sequence number.
SharedPointer<NetworkPacket> HullPacket(SpaceShip& ship, double healthAfter, int64_t amount, uint32_t flags) {
    auto packet = SharedPointer<NetworkPacketDamage>(new NetworkPacketDamage(SharedPointer<NetworkPeer>()));
    NetworkPacketDamage::Element_t& e = packet->element;
    e.targetId = ship.GetId();
    e.casterId = ~uint64_t{0};
    e.health = healthAfter;
    e.amount = amount;
    e.flags = flags;
    e.sequence = ship.combat.damageSequence++;
    packet->AddElement();
    return SharedPointer<NetworkPacket>(packet);
}

double DistanceSquared(const UniversePosition_t& a, const UniversePosition_t& b) {
    const UniversePosition_t d = UniversePosition_t::Subtract(a, b);
    const double x = double(d.x) / 256.0, y = double(d.y) / 256.0, z = double(d.z) / 256.0;
    return x * x + y * y + z * z;
}

bool IsHostile(const SpaceShip& ship, const TickedShip_t& other) {
    if (other.health <= 0.0 || !other.ship || other.ship.get() == &ship)
        return false;
    // The other ship's type and owner never change while it is loaded.
    const SpaceShip& them = *other.ship;
    if (!them.type)
        return false;
    return SpaceShipType::GetAttitude(*ship.type, uint32_t(ship.ownerType), *them.type, uint32_t(them.ownerType)) ==
           kHostile;
}

/// Threat scan and start of combat. Entered and left with `hold` holding the ship's lock.
void ScanThreat(const SharedPointer<SpaceShip>& ship, LOCK& hold, const std::vector<TickedShip_t>& nonNpcShips,
                const std::vector<TickedShip_t>& npcShips, double universeTime) {
    SpaceShip& self = *ship;
    self.GetMutex().AssertHeld();
    const UniversePosition_t here = self.GetPositionAt(universeTime).ToUniversePosition();
    struct Seen_t {
        double distanceSquared;
        const TickedShip_t* entry;
    };
    std::vector<Seen_t> seen;
    auto gather = [&](const std::vector<TickedShip_t>& list) {
        for (const TickedShip_t& entry : list) {
            if (!IsHostile(self, entry))
                continue;
            const double d2 = DistanceSquared(here, entry.position);
            if (d2 < kThreatScanRangeSquared)
                seen.push_back({d2, &entry});
        }
    };
    gather(nonNpcShips);
    if (seen.empty())
        return;
    gather(npcShips);
    std::stable_sort(seen.begin(), seen.end(),
                     [](const Seen_t& a, const Seen_t& b) { return a.distanceSquared < b.distanceSquared; });

    std::vector<uint64_t> seenIds;
    for (const Seen_t& s : seen) {
        const double d = std::sqrt(s.distanceSquared);
        const double closeness = 1.0 - std::clamp(d / kThreatFadeDistance, 0.0, 1.0);
        const uint64_t otherId = s.entry->ship->GetId();
        double& threat = self.combat.threatTable[otherId];
        threat += kThreatWeight * closeness * closeness * closeness * closeness;
        seenIds.push_back(otherId);
        if (threat <= kThreatToFight)
            continue;
        const SharedPointer<SpaceShip> other = s.entry->ship;
        UNLOCKED out(hold, self.GetMutex());
        SpaceShip::CellPlace_t ourPlace, theirPlace;
        bool started = false;
        {
            MULTILOCK both(self.GetMutex(), other->GetMutex());
            if (self.combat.opponents.empty()) {
                self.combat.opponents.emplace(otherId, std::make_pair(other, uint64_t{0}));
                other->combat.opponents.emplace(self.GetId(), std::make_pair(ship, uint64_t{0}));
                self.combat.threatTable.clear();
                ourPlace = ShipNearby::PlaceOf(self);
                theirPlace = ShipNearby::PlaceOf(*other);
                started = true;
            }
        }
        if (started) {
            ShipNearby::Send(ShipNearby::CombatEvent(ShipNearby::kEnteredCombat, self.GetId()), ourPlace);
            ShipNearby::Send(ShipNearby::CombatEvent(ShipNearby::kEnteredCombat, other->GetId()), theirPlace);
        }
        break;
    }
    for (auto it = self.combat.threatTable.begin(); it != self.combat.threatTable.end();) {
        if (std::find(seenIds.begin(), seenIds.end(), it->first) == seenIds.end()) {
            it->second -= kThreatDecay;
            if (it->second <= 0.0) {
                it = self.combat.threatTable.erase(it);
                continue;
            }
        }
        ++it;
    }
}

/// Picks the target: another opponent takes over with 130 % of the target's tally; the largest
/// tally wins, the highest id among equals.
void ChooseTarget(ShipCombatState_t& combat) {
    const auto current = combat.opponents.find(combat.targetId);
    const uint64_t tally = current == combat.opponents.end() ? 0 : current->second.second;
    uint64_t best = tally;
    for (const auto& [id, entry] : combat.opponents) {
        const uint64_t t = entry.second;
        if (t * 10 >= tally * 13 && t >= best) {
            best = t;
            combat.targetId = id;
        }
    }
}

/// The vector from `from` to `to` at `t`, in the frame of `from`'s planet when it is at one.
VECTOR3<double> VectorBetween(const SpaceShip& from, const SpaceShip& to, double t) {
    const uint64_t ms = uint64_t(std::max(t, 0.0) * 1000.0);
    VECTOR3<double> v =
        UniversePositionHighPrecision_t::Subtract(to.GetPositionHighPrecision(ms), from.GetPositionHighPrecision(ms))
            .ToVECTOR3();
    const SpaceLocationKey key = from.GetSpaceObjectAddressAt(t);
    if (key != kFreeSpaceKey)
        if (const Planet* planet = ShipSteering::PlanetOf(key))
            v = planet->GetInverseRotationMatrix(t).Transform(v);
    return v;
}

/// The NPC ship in combat: target choice, the combat step while the target is kept, the drop of
/// targets that are gone. True when a combat step ran. Entered and left with `hold` holding the
/// ship's lock.
bool FightOn(const SharedPointer<SpaceShip>& ship, LOCK& hold, TIME now, double universeTime,
             const VECTOR3<double>& dodge, uint32_t broadcastCounter) {
    SpaceShip& self = *ship;
    self.GetMutex().AssertHeld();
    while (!self.combat.opponents.empty()) {
        ChooseTarget(self.combat);
        const auto chosen = self.combat.opponents.find(self.combat.targetId);
        const SharedPointer<SpaceShip> target = chosen == self.combat.opponents.end() ? SharedPointer<SpaceShip>()
                                                                                      : chosen->second.first;
        UNLOCKED out(hold, self.GetMutex());
        if (target) {
            auto pair = std::make_unique<MULTILOCK>(self.GetMutex(), target->GetMutex());
            const VECTOR3<double> toTarget = VectorBetween(self, *target, universeTime);
            const double d2 = toTarget.GetLengthSquared();
            if (d2 <= kTargetDropRangeSquared && !target->IsDestroyed() && !target->isUnattended &&
                !self.IsDestroyed()) {
                ShipSteering::RunCombatStep(ship, target, *pair, toTarget, d2, now, universeTime, dodge,
                                            broadcastCounter);
                pair.reset();
                return true;
            }
        }
        Broadcasts_t broadcasts;
        {
            std::unique_ptr<MULTILOCK> pair = target ? std::make_unique<MULTILOCK>(self.GetMutex(), target->GetMutex())
                                                     : nullptr;
            LOCK alone(self.GetMutex());
            const uint64_t targetKey = self.combat.targetId;
            self.combat.opponents.erase(targetKey);
            if (target)
                target->combat.opponents.erase(self.GetId());
            if (self.combat.opponents.empty()) {
                const auto packet = ShipNearby::CombatEvent(ShipNearby::kLeftCombat, self.GetId());
                const SpaceShip::CellPlace_t place = ShipNearby::PlaceOf(self);
                broadcasts.push_back([packet, place] { ShipNearby::Send(packet, place); });
            }
            if (target && target->combat.opponents.empty()) {
                const auto packet = ShipNearby::CombatEvent(ShipNearby::kLeftCombat, target->GetId());
                const SpaceShip::CellPlace_t place = ShipNearby::PlaceOf(*target);
                broadcasts.push_back([packet, place] { ShipNearby::Send(packet, place); });
            }
            self.combat.targetId = ShipCombatState_t::kNoTarget;
        }
        for (const auto& send : broadcasts)
            send();
    }
    return false;
}

/// A hull report for the ship's neighbours, made under the ship's lock and sent after it.
struct HullNews_t {
    SharedPointer<NetworkPacket> packet;
    SpaceShip::CellPlace_t place;
};

/// An NPC ship out of combat is made whole and forgets its abilities in flight; the news of it.
HullNews_t ResetNpcShip(SpaceShip& self) REQUIRES(self.GetMutex()) {
    if (self.health > 0.0 && self.health < 1.0)
        self.health = 1.0;
    self.abilities->ClearAfterCombat();
    const SharedPointer<NetworkPacket> packet = HullPacket(self, 1.0, 0, kNpcResetFlags);
    self.SendUpdateToHomeServer();
    return {packet, ShipNearby::PlaceOf(self)};
}

/// Hull regeneration of a ship that is not an NPC's, every 20th tick out of combat; the news of
/// it, when it regenerated.
std::optional<HullNews_t> Regenerate(SpaceShip& self, uint64_t tickNumber) REQUIRES(self.GetMutex()) {
    if (!self.combat.opponents.empty() || tickNumber % kRegenerationTicks != 0 || !(self.health < 1.0) ||
        self.IsDestroyed())
        return std::nullopt;
    const double step = std::min(kRegenerationStep, 1.0 - self.health);
    self.health += step;
    const SharedPointer<NetworkPacket> packet =
        HullPacket(self, self.health, NetworkPacketDamage::AmountOnWire(-(self.GetMaxHealth() * step)),
                   kRegenerationFlags);
    self.SendUpdateToHomeServer();
    return HullNews_t{packet, ShipNearby::PlaceOf(self)};
}

/// Whether the sector keeps the ship; sets its unattended mark. `empty` and `players` tell the
/// sector's state, read without the ship's lock.
bool KeepShip(SpaceShip& self, bool empty, bool players, const std::vector<TickedShip_t>& nonNpcShips)
    REQUIRES(self.GetMutex()) {
    const bool npc = self.ownerType == SpaceShip::EOwnerType::Npc;
    self.isUnattended = !npc && !players;
    if (!empty)
        return true;
    if (!npc)
        return false;
    const bool temporary = (self.GetId() & kTemporaryNpcBit) != 0;
    return !(temporary && (self.IsDestroyed() || nonNpcShips.empty()));
}

} // namespace

bool SpaceShip::DoTick(const SharedPointer<SpaceShip>& ship, const std::vector<TickedShip_t>& nonNpcShips,
                       const std::vector<TickedShip_t>& npcShips, TIME now, double universeTime, uint64_t tickNumber) {
    SpaceShip& self = *ship;
    LOCK hold(self.GetMutex());
    const VECTOR3<double> dodge = self.abilities->RunDownTimers(kTickMs);
    const uint32_t broadcastCounter = ++self.positionBroadcastCounter;

    const bool npc = self.ownerType == EOwnerType::Npc;
    if (self.type && npc && self.type->attitude == kHostile && !self.IsDestroyed() && self.combat.opponents.empty())
        ScanThreat(ship, hold, nonNpcShips, npcShips, universeTime);

    if (npc) {
        const bool wasInCombat = !self.combat.opponents.empty();
        if (wasInCombat && FightOn(ship, hold, now, universeTime, dodge, broadcastCounter))
            return true;
        (void)wasInCombat;
    }
    const std::optional<HullNews_t> news = npc ? ResetNpcShip(self) : Regenerate(self, tickNumber);
    hold.Unlock();
    if (news)
        ShipNearby::Send(news->packet, news->place);
    const SharedPointer<Terrain> terrain = self.GetLoadedTerrain();
    const bool empty = !terrain || TerrainSaving::IsEmpty(*terrain);
    const bool players = terrain && TerrainViewers::HasPlayers(*terrain);
    hold.Relock();
    return KeepShip(self, empty, players, nonNpcShips);
}
