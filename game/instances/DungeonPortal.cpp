#include "game/instances/DungeonPortal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>

#include "core/Host.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "net/NetworkPacket.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/PacketFactory.h"
#include "net/packets/QuestPackets.h"
#include "terrain/TerrainArea.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSpawnSearch.h"
#include "terrain/instances/TerrainInstance.h"
#include "world/players/Chat.h"
#include "world/players/Party.h"
#include "world/players/Player.h"

namespace DungeonPortal {

namespace {

constexpr uint32_t kPlayerCharacterType = 1;
constexpr uint64_t kNone = ~uint64_t(0);
constexpr int kEventQueue = 4;
constexpr int kNoticeQueue = 2;
// The portal's search for a place to stand: around the point itself first.
constexpr uint16_t kPortalSearchFlags = 261;
const TerrainRecords::Cell_t kPlayerBoxCells{1, 4, 1};
const VECTOR3<double> kPlayerHalfExtents{0.21875, 0.9375, 0.21875};
// A player refused at the door stands in the portal for every movement step; the door answers
// it again only after this long, so that standing there neither floods the player with refusals
// nor the store with transactions.
constexpr int64_t kRetryTicks = 10000000; // 1 s
constexpr size_t kRememberedAttempts = 256;

double SquaredLength(const VECTOR3<double>& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// The per-effect record of the latest attempts at the door, under the effect's lock.
struct PortalStorage final : TerrainEffectType::Storage_t {
    std::map<uint64_t, TIME> attempts;
};

// Whether `playerId` may try the door of `effect` at `now`; records the attempt when it may.
bool MayAttempt(TerrainEffect& effect, uint64_t playerId, TIME now) {
    auto* storage = dynamic_cast<PortalStorage*>(effect.storage.get());
    if (storage == nullptr)
        return true;
    LOCK guard(effect.GetMutex());
    auto found = storage->attempts.find(playerId);
    if (found != storage->attempts.end() && now.ticks - found->second.ticks < kRetryTicks &&
        now.ticks >= found->second.ticks)
        return false;
    if (storage->attempts.size() >= kRememberedAttempts)
        std::erase_if(storage->attempts,
                      [now](const auto& entry) { return now.ticks - entry.second.ticks >= kRetryTicks; });
    if (storage->attempts.size() >= kRememberedAttempts)
        storage->attempts.erase(storage->attempts.begin());
    storage->attempts[playerId] = now;
    return true;
}

// The run's making record, from the dungeon's teleport target.
TerrainInstance::Data_t RunData(const TerrainRecords::ChunkContainerFindResult_t& target) {
    TerrainInstance::Data_t data;
    data.location = target.location;
    data.name = target.name;
    data.origin = target.origin;
    data.entryPosition = target.entryPosition;
    data.minLevel = target.level;
    data.maxPlayers = target.maxPlayers;
    data.groupSize = target.maxPlayers;
    data.sourceKey = target.objectId;
    for (const SharedPointer<const TerrainRecords::DungeonEncounterRecord_t>& record : target.linkedRecords) {
        const auto* encounter = dynamic_cast<const TerrainInstance::Encounter_t*>(record.get());
        if (encounter == nullptr)
            continue;
        // The dungeon keeps its records; the run's handle keeps the dungeon's one alive.
        data.encounters.push_back(
            std::shared_ptr<const TerrainInstance::Encounter_t>(encounter, [keep = record](const auto*) {}));
    }
    return data;
}

// What the handler reads of the player under its lock.
struct PlayerView_t {
    uint64_t playerId = 0;
    PhaseSet_t phases;
    VECTOR3<double> position{0, 0, 0};
    VECTOR3<float> rotation{0, 0, 0};
    VECTOR3<double> extents{0, 0, 0};
    bool interacting = false;
    uint8_t level = 0;
    uint64_t instanceId = kNone;
    SharedPointer<Terrain> terrain;
    SharedPointer<Party> party;
};

// What an entry into a run leaves to tell the player.
struct Notice_t {
    int64_t expiry = 0;
    std::string name;
    uint8_t flag = 0;
    uint64_t dungeonValue = 0;
};

// The open-world side of the door: the run the player enters, or the current place when it stays.
uint64_t Enter(TerrainEffect& effect, Terrain& terrain, const SharedPointer<Player_t>& player, const PlayerView_t& view,
               std::optional<Notice_t>& notice) {
    const TerrainRecords::ChunkContainerFindResult_t target =
        TerrainArea::GetTeleportTarget(terrain, effect.position, effect.size);
    if (!target.found || target.name.empty()) {
        // A door that matches no dungeon entrance leads nowhere: no record, no run.
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            Log(LOGFILE_ERROR, LOG_WARNING,
                "Terrain effect " + std::to_string(effect.id) +
                    ": a portal whose box matches no dungeon entrance was refused (told once).");
        SendErrorCode(PlayerAsPeer(player), kErrorInstanceFull, kNoticeQueue);
        return view.instanceId;
    }
    if (target.level > view.level) {
        NetworkPacket::Send(NetworkPacketCharacterEvent::Single(kEventRequiredLevel, target.level),
                            PlayerAsPeer(player), kEventQueue);
        return view.instanceId;
    }

    ChoiceRequest_t request;
    request.playerId = view.playerId;
    request.playerLevel = view.level;
    request.requiredLevel = target.level;
    request.place = {target.location, target.origin, target.name};
    uint64_t partyId = TerrainInstance::kNoParty;
    if (view.party) {
        LOCK partyLock(view.party->GetMutex());
        partyId = view.party->partyId;
        for (const auto& [memberId, member] : view.party->members)
            request.members.push_back({memberId, uint32_t(member.rank)});
    }

    // The store's lock is taken last of all: no party or player lock is held while it is open.
    const std::unique_ptr<InstanceMembershipStore::Transaction_t> transaction =
        Host<InstanceMembershipStore>::Get().BeginWrite();
    if (!transaction)
        return view.instanceId;
    const std::optional<Choice_t> choice = ChooseInstance(*transaction, request, WallClockSeconds(), &TerrainInstance::NewId);
    if (!choice || !transaction->Commit())
        return view.instanceId;

    const SharedPointer<TerrainInstance> instance =
        TerrainInstance::Create(choice->instanceId, RunData(target), choice->expiry);
    if (!instance)
        return view.instanceId;
    switch (Admit(instance, player, partyId, view.position)) {
    case EAdmission::Full:
        SendErrorCode(PlayerAsPeer(player), kErrorInstanceFull, kNoticeQueue);
        return view.instanceId;
    case EAdmission::OtherParty:
        SendErrorCode(PlayerAsPeer(player), kErrorInstanceOtherParty, kNoticeQueue);
        return view.instanceId;
    case EAdmission::Entered:
        break;
    }
    notice = Notice_t{choice->expiry, target.name, choice->flag, target.objectId};
    return choice->instanceId;
}

} // namespace

std::optional<Choice_t> ChooseInstance(InstanceMembershipStore::Transaction_t& transaction,
                                       const ChoiceRequest_t& request, int64_t now, uint64_t (*newId)()) {
    // The player's own run: the smallest id among its unexpired records of flag 0.
    std::optional<std::pair<uint64_t, int64_t>> own;
    for (const auto& [id, expiry] : transaction.GetActiveInstanceIDs(request.playerId, request.place, now))
        if (!own || id < own->first)
            own = std::make_pair(id, expiry);

    std::optional<Choice_t> chosen;
    bool chosenIsOwn = false;
    if (request.members.empty()) {
        if (own) {
            chosen = Choice_t{own->first, own->second, 0, false};
            chosenIsOwn = true;
        }
    } else {
        uint32_t best = 2;
        for (const Member_t& member : request.members) {
            if (member.rank > best)
                continue;
            std::optional<Choice_t> candidate;
            if (member.playerId == request.playerId) {
                if (own)
                    candidate = Choice_t{own->first, own->second, 0, false};
            } else {
                for (const auto& [flag, expiry, id] : transaction.GetActiveInstances(member.playerId, request.place, now))
                    if (!candidate || id < candidate->instanceId)
                        candidate = Choice_t{id, expiry, flag, false};
            }
            if (!candidate)
                continue;
            const uint8_t needed = candidate->flag != 0 ? kHighLevel : request.requiredLevel;
            if (needed > request.playerLevel)
                continue;
            chosen = candidate;
            chosenIsOwn = member.playerId == request.playerId;
            best = member.rank;
        }
    }

    if (!chosen) {
        Choice_t made{newId(), now + kReservationSeconds, 0, true};
        if (!transaction.Insert({made.instanceId, request.playerId, request.place, made.expiry, 0}))
            return std::nullopt;
        return made;
    }
    if (chosenIsOwn) {
        transaction.SetInstanceExpiry(chosen->instanceId, request.playerId, chosen->expiry);
        return chosen;
    }
    // A member's run: the player holds it on that member's terms. A record of its own of the
    // same run (it joined before) is refreshed instead of doubled.
    bool holds = false;
    for (const auto& [flag, expiry, id] : transaction.GetActiveInstances(request.playerId, request.place, now))
        holds = holds || id == chosen->instanceId;
    if (holds)
        transaction.SetInstanceExpiry(chosen->instanceId, request.playerId, chosen->expiry);
    else if (!transaction.Insert({chosen->instanceId, request.playerId, request.place, chosen->expiry, chosen->flag}))
        return std::nullopt;
    return chosen;
}

EAdmission Admit(const SharedPointer<TerrainInstance>& instance, const SharedPointer<Player_t>& player,
                 uint64_t partyId, const VECTOR3<double>& outside) {
    LOCK stripe(TerrainInstance::GetMutex(instance->id));
    // A player that leaves the run another way than by the door (logging out) comes back
    // `outside`: where the run's rooms lie, the open world may be solid ground.
    const auto entered = [&] {
        instance->returnPositions[player->characterId] = outside;
        return EAdmission::Entered;
    };
    if (instance->players.contains(player->characterId))
        return entered();
    if (instance->players.size() >= instance->maxPlayers)
        return EAdmission::Full;
    if (!instance->players.empty() &&
        (instance->partyID == TerrainInstance::kNoParty || partyId == TerrainInstance::kNoParty ||
         instance->partyID != partyId))
        return EAdmission::OtherParty;
    if (partyId != TerrainInstance::kNoParty)
        instance->partyID = partyId;
    TerrainInstance::AddPlayer(instance, player);
    return entered();
}

VECTOR3<double> PushThrough(const TerrainEffect& effect, const Terrain& terrain, VECTOR3<double> at,
                            const VECTOR3<double>& extents, bool entering) {
    const double squared = SquaredLength(effect.direction);
    if (!(squared > 0.1) || !std::isfinite(squared))
        return at;
    const VECTOR3<double> step = entering ? effect.direction
                                          : VECTOR3<double>{-effect.direction.x, -effect.direction.y, -effect.direction.z};
    // The box widened by the body is crossed in at most its diagonal over the step's length.
    const VECTOR3<double> reach{effect.size.x + 2 * extents.x, effect.size.y + 2 * extents.y,
                                effect.size.z + 2 * extents.z};
    const double bound = std::sqrt(SquaredLength(reach)) / std::sqrt(squared) + 1;
    const uint64_t steps = std::isfinite(bound) ? uint64_t(std::min(bound, 1e6)) : 0;
    for (uint64_t k = 0; k < steps && effect.ContainsPosition(terrain, at, extents, 0); ++k)
        at = {at.x + step.x, at.y + step.y, at.z + step.z};
    return at;
}

std::string DungeonEnteredText(int64_t expiry, int64_t now, const std::string& dungeonName) {
    return "Chat.DungeonEntered|time=<time>" + std::to_string(expiry - now) + "&name=<lang>" +
           Chat::EscapeMessageParameter(dungeonName) + ".Name";
}

void SendDungeonEntered(const SharedPointer<Player_t>& player, int64_t expiry, const std::string& dungeonName,
                        uint64_t dungeonValue, uint8_t instanceFlag) {
    NetworkPacket::Send(Chat::MakeSystemMessage(DungeonEnteredText(expiry, WallClockSeconds(), dungeonName)),
                        PlayerAsPeer(player), kNoticeQueue);
    SharedPointer<NetworkPacketDungeonInfo> info(
        new NetworkPacketDungeonInfo(PacketIds_t{}, {}, NetworkPacketDungeonInfo::kType));
    info->instanceId = dungeonValue;
    info->state = instanceFlag;
    NetworkPacket::Send(SharedPointer<NetworkPacket>(info), PlayerAsPeer(player), kNoticeQueue);
}

void InstallPortal(TerrainEffectType& type) {
    type.characterHandler = &PortalEffectHandler;
    type.storageFactory = [] { return SharedPointer<TerrainEffectType::Storage_t>(new PortalStorage); };
}

void PortalEffectHandler(TerrainEffect& effect, Terrain& terrain, const SharedPointer<CharacterBase>& character, TIME,
                         TIME, Lockable& lock) {
    if (!character || character->GetCharacterType() != kPlayerCharacterType)
        return;
    const SharedPointer<Player_t> player(character);
    if (!player)
        return;
    if (!lock.IsHeld())
        lock.Relock();
    player->GetMutex().AssertHeld(); // `lock` is the player's own
    PlayerView_t view;
    view.playerId = player->characterId;
    view.phases = player->GetPhases();
    view.position = player->GetPosition();
    view.rotation = player->positionRecord->rotation;
    view.interacting = player->HasInteractionObject();
    view.level = player->GetLevel(nullptr);
    view.extents = CharacterBase::GetScaledExtents(character, TIME::Now());
    view.instanceId = player->GetTerrainInstanceID();
    view.terrain = player->positionRecord->terrain;
    view.party = player->social.party;
    lock.Unlock();
    if (!view.terrain || view.terrain.get() != &terrain || !MayAttempt(effect, view.playerId, TIME::Now()))
        return;
    Player_t::UpdateCombatState(player);

    uint64_t target = view.instanceId;
    std::optional<Notice_t> notice;
    if (view.interacting) {
        // A rider or driver stays where its vehicle or model is.
    } else if (view.instanceId == kNone) {
        target = Enter(effect, terrain, player, view, notice);
    } else {
        if (const SharedPointer<TerrainInstance> instance = TerrainInstance::GetInstance(view.instanceId)) {
            LOCK stripe(TerrainInstance::GetMutex(view.instanceId));
            instance->players.erase(view.playerId);
            instance->returnPositions.erase(view.playerId); // it leaves by the door
        }
        target = kNone;
    }
    if (target == view.instanceId)
        return;

    // Through the door, then onto the ground of the other side.
    const VECTOR3<double> through = PushThrough(effect, terrain, view.position, view.extents, view.instanceId == kNone);
    const TerrainRecords::SpawnLocation_t landing =
        TerrainSpawnSearch::FindSpawnPosition(terrain, through, 0, 0, {0, 0}, kPortalSearchFlags, player, TIME::Now(),
                                              view.phases, target, {}, 0, kPlayerBoxCells, kPlayerHalfExtents,
                                              {0, 0, 0}, {0, 0, 0});
    if (notice)
        SendDungeonEntered(player, notice->expiry, notice->name, notice->dungeonValue, notice->flag);
    Player_t::CorrectPosition(player, landing.Position, view.rotation, target, false, false);
}

} // namespace DungeonPortal
