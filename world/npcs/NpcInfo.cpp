// What a player sees of an NPC: the info packet it asks for (type 35) with the quests the NPC
// offers, rumours and recommends, and the appearance and attitude the NPC shows to that one
// player (type 78).
#include <algorithm>

#include "core/Host.h"
#include "core/NetworkBuffer.h"
#include "core/Random.h"
#include "net/NetworkPacket.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainRecords.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcQuestHosts.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/Player.h"

namespace {

constexpr int kNpcChangeQueue = 2;
constexpr int kNpcInfoQueue = 3;
constexpr uint8_t kEventUnknownNpc = 21;

// The first group of bits are roles stored in a quest entry's value; the kKind values are made
// here for the packet and never stored in QuestInfo.
constexpr uint16_t kQuestStarts = 0x1;
constexpr uint16_t kQuestEnds = 0x2;
constexpr uint16_t kQuestObjective = 0x4;
constexpr uint16_t kQuestFourthRole = 0x2000;
constexpr uint16_t kQuestNeverSent = 0x1000;
constexpr uint16_t kKindRumor = 0x800;
constexpr uint16_t kKindFollowUpOpen = 0x8000;
constexpr uint16_t kKindFollowUpDone = 0x4000;
// This is both follow-up bits together, 0x8000 | 0x4000, so a reader must compare the pair and not
// test one bit.
constexpr uint16_t kKindFollowUpChosen = 0xC000;

// Nearer than this (squared cells), a quest is in sight: nobody tells of it.
constexpr double kRumorMinimumDistanceSquared = 40000;
constexpr int64_t kRumorRefreshSeconds = 120;

constexpr uint64_t kInfoFlagHasLoot = 0x100;
constexpr uint64_t kInfoFlagPlayerMaster = 0x400;
constexpr uint64_t kInfoFlagThreatened = 0x800;
constexpr uint64_t kInfoFlagTagged = 0x2000;

// A placed quest's squared distance from `centre`, measured on the terrain (planets wrap).
double PlacedQuestDistance(const Terrain& terrain, VECTOR2<int64_t> centre, const NpcPlacedQuest_t& placed) {
    // Offsets count half cells and are halved before they are added: base 1000 with offset 7 gives
    // cell 1003.
    VECTOR2<int64_t> position{placed.base.x + int64_t(placed.offsetX / 2), placed.base.y + int64_t(placed.offsetZ / 2)};
    VECTOR2<int64_t> d = TerrainGeometry::CellDifference2D(terrain, centre, position);
    // The factors become double before the multiplication, so large distances cannot overflow an
    // integer. The result stays squared, 300 by 400 cells giving 250000, and must be compared with
    // squared limits.
    return double(d.x) * double(d.x) + double(d.y) * double(d.y);
}

bool SpeciesAllowed(const NpcQuestDefinition_t& definition, uint64_t speciesId) {
    // An empty set places no limit: every species is allowed.
    return definition.allowedSpecies.empty() || definition.allowedSpecies.count(speciesId) != 0;
}

bool SharesTag(const NpcQuestDefinition_t& definition, const std::unordered_set<std::string>& tags) {
    return std::any_of(definition.tags.begin(), definition.tags.end(),
                       [&](const std::string& tag) { return tags.count(tag) != 0; });
}

// The follow-up a player chose: the last 8 bytes of the quest's progress. The caller checked
// that they are there.
uint64_t FollowUpQuestId(const NpcAcceptedQuest_t& accepted) {
    uint64_t id = 0;
    // With fewer than 8 bytes the start pointer would lie before the buffer.
    Network::ReadU64(Network::CBuffer_t(accepted.progress.data() + accepted.progress.size() - 8, 8), id);
    return id;
}

// The appearance one player sees: the last change filed for that player, else the NPC's own.
NPC_t::PlayerChange_t NpcAppearanceSeenBy(const NPC_t& npc, uint64_t characterId) REQUIRES_SHARED(npc.GetMutex()) {
    // A list that exists but is empty counts as no change. The caller needs the NPC's lock at
    // least shared, as both the list and the NPC's own values are read here.
    if (auto changes = npc.views.PlayerChanges.find(characterId);
        changes != npc.views.PlayerChanges.end() && !changes->second.empty())
        return changes->second.back();
    return {std::string(), npc.ModelVariation.Get(), npc.AIID.Get(), npc.SpeciesID.Get()};
}

// The NPC also starts every quest its roles lead to; repeated until nothing new is started.
void AddLinkedQuests(TerrainRecords::QuestInfo_t& quests, NpcQuestDefinitionHost& definitions) {
    // If quest 10 leads to 20 and 20 to 30, the first round adds 20, the second adds 30 and the
    // third finds nothing and ends the loop. Circles end too, since a round only repeats after it
    // has set a start bit that was missing.
    for (bool added = true; added;) {
        added = false;
        // Ids are collected first and added afterwards, because adding to the map while walking it
        // could visit new entries in the same round.
        std::vector<uint64_t> linked;
        for (const auto& [questId, entries] : quests)
            for (const auto& [index, entry] : entries)
                for (uint16_t role : {kQuestStarts, kQuestObjective, kQuestEnds, kQuestFourthRole})
                    if (entry.value & role) {
                        // The start role belongs to the quest as a whole and is asked with key 0;
                        // the other roles pass the entry's own key.
                        std::vector<uint64_t> found =
                            definitions.GetLinkedQuests(questId, role, role == kQuestStarts ? 0 : entry.key);
                        linked.insert(linked.end(), found.begin(), found.end());
                    }
        for (uint64_t questId : linked) {
            // Creates the quest and its entry 0 when missing. An entry already there keeps its
            // text, key and other roles and only gains the start bit.
            TerrainQuestSpawnInfo::NpcQuestInfo_t& start = quests[questId][0];
            if (!(start.value & kQuestStarts)) {
                start.value |= kQuestStarts;
                added = true;
            }
        }
    }
}

} // namespace

// --- flags and the change packet ----------------------------------------------------------------

uint64_t NPC_t::GetPublishedFlags(const Attitude_t& attitude) const {
    // The attitude differs from player to player, so the NPC's own bits under the mask are dropped
    // before this player's are put in: 0 friendly, 1 neutral, 2 for anything else.
    uint64_t flags = Flags & ~FlagBits::visibleMask;
    flags |= attitude.attitude == ATTITUDE_FRIENDLY ? 0 : attitude.attitude == ATTITUDE_NEUTRAL ? 1 : 2;
    if (!attitude.interactionAllowed)
        flags |= FlagBits::perPlayerTarget;
    return flags;
}

// Without a player the answer is friendly with interaction allowed. The attitude rules read the
// personal attitude table, so callers must not hold the PlayerStates mutex here.
Attitude_t NPC_t::GetAttitudeToward(const Player_t* player) const {
    if (!player)
        return {ATTITUDE_FRIENDLY, true};
    CharacterContext_t playerContext;
    player->MakeCharacterContext(playerContext, true);
    return GetAttitude(GetCharacterContext(), playerContext);
}

// Species, AI and variation come from the arguments because they may be one player's view; only
// the id and name are taken from the NPC. The packet has no recipient yet, the sender names it.
SharedPointer<NetworkPacket> NPC_t::MakeChangePacket(uint64_t flags, uint64_t speciesId, uint64_t aiId,
                                                     const ModelVariationValue& variation) const {
    SharedPointer<NetworkPacketNPCInfoChange> packet(
        new NetworkPacketNPCInfoChange(PacketIds_t{}, SharedPointer<NetworkPeer>(), NetworkPacketNPCInfoChange::kType));
    packet->id = ID;
    packet->flags = flags;
    packet->speciesId = speciesId;
    packet->aiId = aiId;
    packet->modelVariation = {variation.high, variation.low};
    packet->name = Name;
    return packet;
}

// --- the info packet ----------------------------------------------------------------------------

void NPC_t::SendNPCInfo(const SharedPointer<Player_t>& player, uint64_t npcId) {
    if (!player)
        return;
    SharedPointer<NPC_t> npc = GetNPC(npcId);
    if (npc) {
        // Both locks are taken in one step, and the packet is built and sent while they are held.
        // The block ends before the event below is sent, so that one goes out unlocked.
        std::vector<MutexBase*> locks = npc->LocksWith(*player);
        MULTILOCK both{std::span<MutexBase* const>(locks)};
        npc->GetMutex().AssertHeld();
        // An NPC elsewhere is none of this player's business, whatever id the client names.
        if (npc->ChunkContainer && npc->terrain_ && npc->terrain_ == player->GetTerrain() &&
            npc->TerrainInstanceID == player->GetTerrainInstanceID()) {
            CreateNPCInfoPacket(npc, player);
            return;
        }
    }
    // Reached for an id that is not registered and for an NPC without a chunk, on another terrain
    // or in another instance. The player gets the same answer in each case.
    NetworkPacket::Send(NetworkPacketCharacterEvent::Single(kEventUnknownNpc, npcId), SharedPointer<NetworkPeer>(player),
                        kNpcInfoQueue);
}

// Builds the quest list in three passes (own quests, rumours, follow-ups), then the flags and the
// packet, then sends the buffs and attached packets. It is more than a read: it adds linked quests
// to the NPC's QuestInfo and may refresh the rumour cache, hence the NPC's lock. The time passed
// in decides only whether that cache is stale.
void NPC_t::CreateNPCInfoPacket(const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player, TIME now) {
    NPC_t& self = *npc;
    self.GetMutex().AssertHeld();
    Player_t& asker = *player;
    NpcQuestDefinitionHost& definitions = Host<NpcQuestDefinitionHost>::Get();
    NpcQuestProgressHost& progress = Host<NpcQuestProgressHost>::Get();
    const SharedPointer<NetworkPeer> recipient(player);
    std::vector<NetworkPacketNPCInfo::QuestEntry_t> entries;

    // Must come first: the passes below walk QuestInfo, and the rumour pass uses it to leave out
    // quests the NPC has itself.
    AddLinkedQuests(self.QuestInfo, definitions);

    // The NPC's own quests, as far as the player's progress lets it show them.
    std::set<std::pair<uint64_t, uint16_t>> followUps;
    for (const auto& [questId, questEntries] : self.QuestInfo) {
        // QuestInfo is keyed by generated ids, while definitions and completed quests go by
        // definition id. A quest without a definition can still be listed, but it gets no
        // progress, objective or follow-up handling.
        std::optional<uint64_t> definitionId = definitions.GetDefinitionId(questId);
        const NpcQuestDefinition_t* definition = definitionId ? definitions.GetDefinition(*definitionId) : nullptr;
        std::optional<NpcAcceptedQuest_t> accepted = progress.FindAcceptedQuest(asker, questId);
        // A quest the player has accepted and brought to state 1 is no longer listed; one not
        // accepted, or accepted in another state, is.
        if (!accepted || accepted->state != 1)
            for (const auto& [index, entry] : questEntries) {
                // The never-sent bit is stripped for the packet only: 0x1001 goes out as 0x0001
                // and the stored value keeps both bits.
                entries.push_back({questId, 0, entry.text, uint16_t(entry.value & ~kQuestNeverSent), entry.key});
                if (!accepted && (entry.value & kQuestStarts) && definitionId)
                    progress.SendQuestProgress(player, questId);
            }
        if (accepted && definition)
            for (const auto& [index, entry] : questEntries) {
                // Valid objective keys run from 0 to objectiveCount - 1, so with three objectives
                // key 3 is skipped. The accepted quest passed on is the copy fetched at the top of
                // this round.
                if ((entry.value & kQuestObjective) && entry.key < definition->objectiveCount)
                    progress.ApplyObjectiveChange(npc, player, questId, entry.key, *accepted);
                if ((entry.value & kQuestEnds) && accepted->state == 1)
                    progress.ApplyCompletionChange(npc, player, questId);
            }
        // The set holds each pair of quest and entry key once. The second number is entry.key and
        // not the map index, although the loops further down call it index.
        if (definition && definition->followUpWithRumor)
            for (const auto& [index, entry] : questEntries)
                if (entry.value & kQuestEnds)
                    followUps.emplace(questId, entry.key);
    }

    // The appearance this player sees.
    const PlayerChange_t seen = NpcAppearanceSeenBy(self, asker.characterId);
    // The view is read after the objective and completion calls above, so a change they file for
    // this player is already in what the packet shows.
    const uint64_t speciesId = seen.SpeciesID;
    const uint64_t aiId = seen.AIID;
    const ModelVariationValue variation = seen.ModelVariation;

    // Rumours of quests further away, per AI id at most every two minutes.
    const SharedPointer<AI_Base>& ai = AI_Base::GetAI(aiId);
    // The AI is the one this player sees, so a player with a changed AI hears that AI's rumours,
    // cached under its own id.
    const bool tellsRumors = ai && !ai->questRumors.empty();
    const VECTOR3<double>& home = self.movement.HomePosition;
    // Distances are measured from the NPC's home and not from where it stands, so walking about
    // does not change what it tells.
    const VECTOR2<int64_t> centre{HalfBlockCell(home.x), HalfBlockCell(home.z)};
    auto [cacheEntry, made] = self.conversation.RumorCache.try_emplace(aiId);
    NpcRumorCache_t& cache = cacheEntry->second;
    if (made)
        cache.Refreshed = now - TIME::FromSeconds(2 * kRumorRefreshSeconds);
    // Ticks are divided down to whole seconds: 1199999999 ticks count as 119 and keep the cache,
    // 1200000000 count as 120 and refresh it. Without a terrain nothing can be measured and the
    // old list stays.
    if (tellsRumors && (now - cache.Refreshed).ticks / 10000000 >= kRumorRefreshSeconds && self.terrain_) {
        cache.QuestIDs.clear();
        // Stamped before the search, whatever it finds, so an empty result also stands for the
        // full interval.
        cache.Refreshed = now;
        // One placement is kept per definition, the nearest; of two equally far the first stays.
        std::map<uint64_t, std::pair<uint64_t, double>> nearest; // definition → (generated id, distance)
        for (const NpcPlacedQuest_t& placed : definitions.GetPlacedQuestsNear(*self.terrain_, centre)) {
            double distance = PlacedQuestDistance(*self.terrain_, centre, placed);
            std::optional<uint64_t> definitionId = definitions.GetDefinitionId(placed.generatedId);
            if (!definitionId)
                continue;
            auto [kept, fresh] = nearest.try_emplace(*definitionId, placed.generatedId, distance);
            if (!fresh && distance < kept->second.second)
                kept->second = {placed.generatedId, distance};
        }
        for (const auto& [definitionId, kept] : nearest) {
            const NpcQuestDefinition_t* definition = definitions.GetDefinition(definitionId);
            // Only the nearest placement is judged. One at 150 cells (22500) silences the
            // definition even if another lies at 300. The lower limit is exclusive, so exactly 200
            // cells (40000) is still in sight, while the definition's range includes its end.
            if (kept.second > kRumorMinimumDistanceSquared && definition &&
                kept.second <= definition->rumorRangeSquared && SharesTag(*definition, ai->questRumors))
                cache.QuestIDs.push_back(kept.first);
        }
    }
    // The cached list is shared by all players who see this AI, so the tests that depend on the
    // asking player run on every request and their results are not stored.
    if (tellsRumors)
        for (uint64_t questId : cache.QuestIDs) {
            if (self.QuestInfo.count(questId))
                continue;
            std::optional<uint64_t> definitionId = definitions.GetDefinitionId(questId);
            if (!definitionId || progress.HasCompletedQuest(asker, *definitionId))
                continue;
            const NpcQuestDefinition_t* definition = definitions.GetDefinition(*definitionId);
            // A player is not told of a quest closed to its species, nor of one when it has
            // already completed a quest linked to it.
            if (!definition || !SpeciesAllowed(*definition, asker.GetSpeciesID()) ||
                progress.HasCompletedAnyQuest(asker, definition->linkedQuests))
                continue;
            entries.push_back({questId, 0, std::string(), kKindRumor, 0});
        }

    // Follow-ups the NPC recommends once the player has ended one of its quests.
    if (!followUps.empty() && self.terrain_) {
        // Links are definition ids, pooled over all the follow-up quests. The placements below are
        // matched against this set.
        std::set<uint64_t> linked;
        for (const auto& [questId, index] : followUps)
            if (std::optional<uint64_t> definitionId = definitions.GetDefinitionId(questId))
                if (const NpcQuestDefinition_t* definition = definitions.GetDefinition(*definitionId))
                    linked.insert(definition->linkedQuests.begin(), definition->linkedQuests.end());
        // Two distances are kept because they answer different questions: nearest says whether any
        // placement is in sight, chosenDistance belongs to the placement that would be
        // recommended.
        struct Candidate_t {
            double nearest;
            uint64_t chosen;
            double chosenDistance;
        };
        std::map<uint64_t, Candidate_t> candidates; // by definition id
        for (const NpcPlacedQuest_t& placed : definitions.GetPlacedQuestsNear(*self.terrain_, centre)) {
            std::optional<uint64_t> definitionId = definitions.GetDefinitionId(placed.generatedId);
            if (!definitionId || !linked.count(*definitionId))
                continue;
            double distance = PlacedQuestDistance(*self.terrain_, centre, placed);
            // The first placement found becomes the choice as it stands; later ones replace it
            // only if they are nearer and not yet accepted.
            auto [candidate, fresh] =
                candidates.try_emplace(*definitionId, Candidate_t{distance, placed.generatedId, distance});
            if (fresh)
                continue;
            // Take placements at 90000, 62500 (already accepted) and 78400 in that order. The
            // nearest ends at 62500, while the choice moves from the first to the third with
            // 78400, since the accepted one may lower the nearest distance but not be chosen.
            candidate->second.nearest = std::min(candidate->second.nearest, distance);
            if (distance < candidate->second.chosenDistance && !progress.FindAcceptedQuest(asker, placed.generatedId)) {
                candidate->second.chosen = placed.generatedId;
                candidate->second.chosenDistance = distance;
            }
        }
        std::vector<std::pair<uint64_t, bool>> recommended; // generated id, completed
        for (const auto& [definitionId, candidate] : candidates) {
            const NpcQuestDefinition_t* definition = definitions.GetDefinition(definitionId);
            // The sight limit is tested on the nearest placement and the range on the chosen one.
            // With 62500 and 78400, a range of 80000 passes both tests. A completed quest is not
            // dropped here; it is only marked as done.
            if (candidate.nearest > kRumorMinimumDistanceSquared && definition &&
                SpeciesAllowed(*definition, asker.GetSpeciesID()) &&
                candidate.chosenDistance <= definition->rumorRangeSquared)
                recommended.emplace_back(candidate.chosen, progress.HasCompletedQuest(asker, definitionId));
        }
        for (const auto& [questId, index] : followUps) {
            std::optional<NpcAcceptedQuest_t> accepted = progress.FindAcceptedQuest(asker, questId);
            // The size test is what FollowUpQuestId relies on and must stay in front of it. Once a
            // choice is recorded, this single entry takes the place of the recommendations for
            // that quest and key.
            if (accepted && accepted->state == 1 && (accepted->stateWord & (1u << 24)) && accepted->progress.size() >= 8) {
                entries.push_back({FollowUpQuestId(*accepted), questId, std::string(), kKindFollowUpChosen, index});
                continue;
            }
            for (const auto& [generatedId, completed] : recommended)
                entries.push_back(
                    {generatedId, questId, std::string(), completed ? kKindFollowUpDone : kKindFollowUpOpen, index});
        }
    }

    // The packet.
    uint64_t flags = self.GetPublishedFlags(self.GetAttitudeToward(&asker));
    // The four flags from here on exist only in the info packet; the change packet carries the
    // published flags alone.
    if (self.HasLootFor(asker.characterId))
        flags |= kInfoFlagHasLoot;
    if (self.Master && self.Master->GetCharacterType() == 1)
        flags |= kInfoFlagPlayerMaster;
    // The threat table is looked up by the player's address, the involved players below by
    // character id.
    if (self.threat.count(&asker))
        flags |= kInfoFlagThreatened;
    if (self.involvedPlayers.count(asker.characterId))
        flags |= kInfoFlagTagged;

    SharedPointer<NetworkPacketNPCInfo> info(
        new NetworkPacketNPCInfo(PacketIds_t{}, SharedPointer<NetworkPeer>(), NetworkPacketNPCInfo::kType));
    // Without a terrain the sector and object index keep the values the packet was constructed
    // with.
    if (self.terrain_) {
        info->sector = TerrainGeometry::LocationOf(*self.terrain_).x;
        info->objectIndex = TerrainGeometry::LocationOf(*self.terrain_).y;
    }
    info->id = self.ID;
    info->healthFraction = self.HealthFraction;
    info->spawnArg8 = self.spawn.SpawnArg8;
    info->spawnArg9 = self.spawn.SpawnArg9;
    info->flags = flags;
    info->minLevel = self.spawn.MinLevel;
    info->maxLevel = self.spawn.MaxLevel;
    info->levelOffset = self.spawn.LevelOffset;
    info->speciesId = speciesId;
    info->aiId = aiId;
    info->spawnInfo = self.spawn.SpawnInfo;
    // All bits set stands for no master, so that no real id, zero included, has to be given up for
    // it.
    info->masterId = self.Master ? self.Master->GetID() : ~uint64_t(0);
    info->modelVariation = {variation.high, variation.low};
    // The block's model index is not kept with the NPC: 0 for a block, -1 for none.
    const bool hasBlock = self.HasInteractionBlock();
    const VECTOR3<int64_t>& block = self.interaction.InteractionBlock;
    // The order is x, z and then the height y, which is narrowed to 32 bits.
    info->interactionBlock = {block.x, block.z, int32_t(block.y), hasBlock ? 0 : -1};
    info->interactionType = self.interaction.InteractionType;
    info->terrainInstanceId = self.TerrainInstanceID;
    // The list is moved out and must not be used after this.
    info->questEntries = std::move(entries);
    if (self.Flags & FlagBits::nameShown)
        info->name = self.Name;
    NetworkPacket::Send(info, recipient, kNpcInfoQueue);

    AtomicPlayerActionParts unused; // a description changes nothing to report home
    // A null result means there is no buff packet to send. Buffs and attached packets follow the
    // info packet on the same queue, after the NPC they refer to has been described.
    if (SharedPointer<NetworkPacket> buffs = CreateBuffListNetworkPacket(SharedPointer<Entity>(npc), unused))
        NetworkPacket::Send(buffs, recipient, kNpcInfoQueue);
    for (const SharedPointer<NetworkPacket>& queued : self.GetAttachedPackets())
        NetworkPacket::Send(queued, recipient, kNpcInfoQueue);
}

// --- per-player changes -------------------------------------------------------------------------

namespace {

// Publishes the record in force of one player where the attitude rules read it. The caller holds
// the table's lock.
void PublishPlayerAttitude(PersonalAttitudeTable_t& table, const CharacterBase* player,
                           const std::vector<NPC_t::PlayerAttitude_t>& records) {
    // With no records left the entry must go, otherwise the attitude rules would go on using the
    // last published values.
    if (records.empty()) {
        table.entries.erase(player);
        return;
    }
    // Only the newest record is in force; the older ones wait to be uncovered by a removal. Both a
    // given value (state 1) and a carried-over one (state 2) are published as non-zero, so the
    // rules can treat either as present.
    const NPC_t::PlayerAttitude_t& last = records.back();
    PersonalAttitude_t published;
    published.attitude = uint32_t(last.Attitude);
    published.interactionAllowed = uint8_t(last.Interactable);
    published.hasAttitude = uint32_t(last.AttitudeState);
    published.hasInteraction = uint32_t(last.InteractableState);
    table.entries[player] = {published};
}

// A given attitude as the records keep it: 2 hostile, 1 neutral, else friendly.
int32_t StoredAttitude(uint64_t attitude) {
    // Only the two lowest bits count: 6 is stored as 2, 5 as 1, and both 3 and 4 as 0.
    uint64_t low = attitude & 3;
    return low == 2 ? 2 : low == 1 ? 1 : 0;
}

// A value whose state is 0 is meaningless and is not compared. The key is left out too, so the
// caller compares it.
bool SameAttitudeParts(const NPC_t::PlayerAttitude_t& a, const NPC_t::PlayerAttitude_t& b) {
    return a.AttitudeState == b.AttitudeState && a.InteractableState == b.InteractableState &&
           (a.AttitudeState == 0 || a.Attitude == b.Attitude) &&
           (a.InteractableState == 0 || a.Interactable == b.Interactable);
}

} // namespace

// Stacks a change for one player under a key, to be taken back by RemovePlayerChange with that
// key. Appearance goes into a list filed by character id under the NPC's lock, attitude into a
// second list filed by the player's address and also guarded by the PlayerStates mutex. The newest
// record of each list is in force.
void NPC_t::AddPlayerChange(const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player, uint64_t speciesID,
                            ModelVariationValue variationValues, ModelVariationValue variationMask,
                            std::optional<uint64_t> aiID, std::optional<uint64_t> attitude,
                            std::optional<uint8_t> interactable, bool send, const std::string& key) {
    // A variation counts only together with a species; given alone it changes nothing and no
    // record is made.
    if (!npc || !player || (speciesID == 0 && !aiID && !attitude && !interactable))
        return;
    NPC_t& self = *npc;
    self.GetMutex().AssertHeld(); // the caller holds it as npc's; the analysis knows no aliases
    std::vector<PlayerChange_t>& changes = self.views.PlayerChanges[player->characterId];
    const PlayerChange_t own{key, self.ModelVariation.Get(), self.AIID.Get(), self.SpeciesID.Get()};
    // The record starts from the NPC's own values and not from the player's previous change. If an
    // earlier change set a species and this one sets only an AI, the player sees the NPC's own
    // species again.
    PlayerChange_t record = own;
    if (speciesID != 0) {
        record.SpeciesID = speciesID;
        // For a species without a definition the id is still recorded, but the variation remains
        // the NPC's own.
        if (SharedPointer<const Species> species = Species::GetSpecies(speciesID)) {
            // Seeded from the NPC: every player sees the same look for the same species.
            XOrShift_RNG_64 rng(self.ID);
            // Seed and discarded draws together fix the result; altering either gives NPCs a
            // different look.
            rng.Discard(5);
            ModelVariationValue drawn = GetRandomModelVariation(*species, rng);
            // Mask bits take the caller's value, the others the drawn one: drawn 0xAB, given 0xCD
            // and mask 0x0F make 0xAD.
            record.ModelVariation.high =
                (drawn.high & ~variationMask.high) | (variationValues.high & variationMask.high);
            record.ModelVariation.low = (drawn.low & ~variationMask.low) | (variationValues.low & variationMask.low);
        }
    }
    if (aiID)
        record.AIID = *aiID;
    // The list gets a copy, since record is still needed for the packet below.
    changes.push_back(record);
    bool due = record.SpeciesID != own.SpeciesID || record.AIID != own.AIID || !(record.ModelVariation == own.ModelVariation);

    if (attitude || interactable) {
        // This scope must close before the packet is made, because working out the flags reads the
        // table behind this mutex.
        LOCK states(self.PlayerStates->mutex);
        const CharacterBase* owner = player.get();
        auto found = self.PlayerAttitudes.find(owner);
        // The first attitude record for a player always calls for a packet, as does a changed
        // appearance. Otherwise the given values are compared with the newest record, and
        // repeating them sends nothing.
        if (found == self.PlayerAttitudes.end() || due) {
            due = true;
        } else {
            const PlayerState_t& state = found->second;
            // The table is keyed by address, so an entry whose weak pointer is dead was filed for
            // an earlier object and does not count as the same.
            bool same = state.Player.Lock() && !state.Attitudes.empty();
            if (same && attitude) {
                const PlayerAttitude_t& last = state.Attitudes.back();
                same = last.AttitudeState != 0 && last.Attitude == StoredAttitude(*attitude);
            }
            if (same && interactable) {
                const PlayerAttitude_t& last = state.Attitudes.back();
                same = last.InteractableState != 0 && last.Interactable == int32_t(*interactable);
            }
            due = !same;
        }
        PlayerState_t& state = self.PlayerAttitudes[owner];
        state.Player = WeakPointer<Player_t>(player);
        // This points into the vector and is valid only until the push_back below, which may move
        // the elements.
        const PlayerAttitude_t* previous = state.Attitudes.empty() ? nullptr : &state.Attitudes.back();
        PlayerAttitude_t next{key};
        // State 1 marks a value given by this change, 2 one carried over from the record before, 0
        // none at all. After a hostile record, a change that only forbids interaction holds
        // attitude 2 in state 2 and interaction 0 in state 1.
        if (attitude) {
            next.Attitude = StoredAttitude(*attitude);
            next.AttitudeState = 1;
        } else if (previous && previous->AttitudeState != 0) {
            next.Attitude = previous->Attitude;
            next.AttitudeState = 2;
        }
        if (interactable) {
            next.Interactable = *interactable;
            next.InteractableState = 1;
        } else if (previous && previous->InteractableState != 0) {
            next.Interactable = previous->Interactable;
            next.InteractableState = 2;
        }
        state.Attitudes.push_back(std::move(next));
        const size_t n = state.Attitudes.size();
        // A repeat under the same key is dropped, so calling again with the same arguments does
        // not grow the list. The same value given under another key is kept, because each key is
        // removed separately.
        if (n >= 2 && state.Attitudes[n - 1].Key == state.Attitudes[n - 2].Key &&
            SameAttitudeParts(state.Attitudes[n - 1], state.Attitudes[n - 2]))
            state.Attitudes.pop_back();
        PublishPlayerAttitude(*self.PlayerStates, owner, state.Attitudes);
    }

    if (due && send) {
        // Computed after publishing, so the flags already contain the new attitude.
        uint64_t flags = self.GetPublishedFlags(self.GetAttitudeToward(player.get()));
        NetworkPacket::Send(self.MakeChangePacket(flags, record.SpeciesID, record.AIID, record.ModelVariation),
                            SharedPointer<NetworkPeer>(player), kNpcChangeQueue);
    }
    const size_t n = changes.size();
    // Only neighbours are compared: the same change twice in a row leaves one record, while A, B,
    // A leaves three.
    if (n >= 2 && changes[n - 1] == changes[n - 2])
        changes.pop_back();
}

// Takes back whatever was filed under the key for this player, in both lists, and sends the
// appearance and attitude then in force. The caller holds the NPC's lock; the player may have no
// records at all, in which case nothing happens.
void NPC_t::RemovePlayerChange(const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player,
                               const std::string& key) {
    if (!npc || !player)
        return;
    NPC_t& self = *npc;
    self.GetMutex().AssertHeld(); // the caller holds it as npc's; the analysis knows no aliases
    const CharacterBase* owner = player.get();
    SharedPointer<NetworkPacket> packet;
    {
        LOCK states(self.PlayerStates->mutex);
        auto changes = self.views.PlayerChanges.find(player->characterId);
        auto state = self.PlayerAttitudes.find(owner);
        if (changes == self.views.PlayerChanges.end() && state == self.PlayerAttitudes.end())
            return;
        // Decided before anything is erased, as the newest key is lost afterwards. A packet is due
        // if the newest appearance record carries the key, or if the player has any attitude
        // record, whichever key it has. An appearance record lying under a newer one goes without
        // a packet when there are no attitude records.
        bool due = (changes != self.views.PlayerChanges.end() && !changes->second.empty() &&
                    changes->second.back().Key == key) ||
                   (state != self.PlayerAttitudes.end() && !state->second.Attitudes.empty());
        if (changes != self.views.PlayerChanges.end())
            std::erase_if(changes->second, [&](const PlayerChange_t& change) { return change.Key == key; });
        if (state != self.PlayerAttitudes.end()) {
            std::vector<PlayerAttitude_t>& records = state->second.Attitudes;
            // A carried-over value follows whatever now stands before it.
            std::vector<PlayerAttitude_t> kept;
            // Records are rebuilt from oldest to newest, so each sees its predecessor already
            // corrected. With neutral (1) from X, hostile (2) from A and a carried-over 2 from B,
            // removing A turns B's value into 1. Without X, B's attitude state becomes 0, but its
            // record stays for the sake of its key.
            for (PlayerAttitude_t& record : records) {
                if (record.Key == key)
                    continue;
                const PlayerAttitude_t* before = kept.empty() ? nullptr : &kept.back();
                if (record.AttitudeState == 2) {
                    if (before && before->AttitudeState != 0)
                        record.Attitude = before->Attitude;
                    else
                        record.AttitudeState = 0;
                }
                if (record.InteractableState == 2) {
                    if (before && before->InteractableState != 0)
                        record.Interactable = before->Interactable;
                    else
                        record.InteractableState = 0;
                }
                kept.push_back(std::move(record));
            }
            records = std::move(kept);
            // Publishing comes before the erase, since records is a reference into the entry that
            // goes away; an empty list also removes the published entry.
            PublishPlayerAttitude(*self.PlayerStates, owner, records);
            if (records.empty())
                self.PlayerAttitudes.erase(state);
        }
        if (due) {
            // Read after the erasure, so it is the next older change or, with none left, the NPC's
            // own appearance.
            const PlayerChange_t seen = NpcAppearanceSeenBy(self, player->characterId);
            states.Unlock(); // the attitude rules read the table
            packet = self.MakeChangePacket(self.GetPublishedFlags(self.GetAttitudeToward(player.get())), seen.SpeciesID,
                                           seen.AIID, seen.ModelVariation);
        }
        // The iterator is still valid, as nothing was inserted into the map, and the list is
        // guarded by the NPC's lock, so the early unlock above does not matter here.
        if (changes != self.views.PlayerChanges.end() && changes->second.empty())
            self.views.PlayerChanges.erase(changes);
    }
    // Sent outside the block, when the PlayerStates mutex is free in either case.
    if (packet)
        NetworkPacket::Send(packet, SharedPointer<NetworkPeer>(player), kNpcChangeQueue);
}

// Describes the NPC as this player currently sees it without altering any record, so a shared lock
// is enough. Sending the packet is left to the caller.
SharedPointer<NetworkPacket> NPC_t::MakeInfoChangeFor(const Player_t& player) const {
    GetMutex().AssertHeldShared(); // the caller's lock of both, which the analysis cannot follow
    const PlayerChange_t seen = NpcAppearanceSeenBy(*this, player.characterId);
    return MakeChangePacket(GetPublishedFlags(GetAttitudeToward(&player)), seen.SpeciesID, seen.AIID,
                            seen.ModelVariation);
}
