/*
 * Ends an engagement and, if the encounter was completed, pays it out. Conclude copies what it
 * needs under the run's stripe and then works without it: it tells the players, rewards the
 * participants, runs the end hook, updates the terrain and places the chest. The rewards must come
 * before the chest, because each participant's rolls are added to the one loot record that the
 * chest is made from. The engagement is cleared last, under the stripe again, since the terrain
 * step still uses its record. ApplyEngagementTerrain does the terrain step alone, for an
 * engagement that is under way.
 */
#include "game/instances/EncounterConclusion.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "game/combat/Loot.h"
#include "game/instances/ConditionalTerrain.h"
#include "items/Item.h"
#include "net/packets/PacketFactory.h"
#include "terrain/BlockData.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainBlocks.h"
#include "terrain/TerrainEdits.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainModel.h"
#include "world/characters/CharacterBase.h"
#include "world/npcs/NpcLootState.h"
#include "world/npcs/definitions/LootTable.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/PlayerExperience.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/QuestEncounterHost.h"

namespace EncounterConclusion {

namespace {

constexpr int kErrorQueue = 5;
constexpr uint8_t kEncounterExperienceKind = 3;
// A run made for at least this many players drops the loot of the higher difficulties.
constexpr uint64_t kHardGroupSize = 10;
// Participants found in no party all roll under this key and so share one group list.
constexpr uint64_t kNoParty = UINT64_MAX;

using Encounter = TerrainInstance::Encounter_t;

const PhaseSet_t kEveryPhase{~uint64_t(0)};

// What a completion hands each participant, read under the run's stripe.
struct Completion_t {
    std::string key;
    std::string defeatEvent;
    // Shared ownership keeps the tables alive for the rolls, which happen after the stripe is
    // released.
    std::shared_ptr<const LootList_t> tables;
    Loot::EItemSource source = Loot::EItemSource::Dungeon;
    std::map<uint64_t, uint64_t> parties;                        // character id -> party id
    std::map<uint64_t, CharacterBase::LootGroupDesc_t> groups;   // party id -> its loot settings
};

// One participant's rewards for the completion, under its own lock alone: the achievements,
// the quests, the experience, then its loot rolls into `loot`.
void Reward(const EncounterParticipant_t& participant, const Completion_t& completion, XOrShift_RNG_64& rng,
            AdditionalModelDataLoot_t& loot) {
    const SharedPointer<Player_t>& player = participant.player;
    // Collects what the rewards change while the player's lock is held; it is sent as one action
    // once the scope below has let the lock go.
    AtomicPlayerActionParts parts;
    {
        LOCK own(PlayerMutex(*player));
        Host<EncounterAchievementHost>::Get().GrantDefeat(player, participant.handlers.get(), completion.defeatEvent,
                                                          parts);
        // The quests: the first objective that takes the completion, and no other.
        Host<QuestEncounterHost>::Get().EncounterDefeated(*player, completion.key, parts);
        const uint32_t amount = CompletionExperience(PlayerAsCharacter(*player).GetLevel(nullptr));
        ExperienceSource_t source;
        source.text = completion.key;
        source.kind = kEncounterExperienceKind;
        // The grant lets the lock go before it tells the player, through the guard's interface;
        // the loot is rolled under it again.
        Lockable& grantHold = own;
        AddExperience(player, amount, source, grantHold, parts, nullptr);
        // AddExperience may return with the lock released or still held, so it is retaken only
        // when needed; the guard must hold it again for the reads and rolls below.
        if (!grantHold.IsHeld())
            grantHold.Relock();
        PlayerMutex(*player).AssertHeld();
        const uint64_t characterId = PlayerAsCharacter(*player).GetID();
        uint64_t partyId = kNoParty;
        if (auto found = completion.parties.find(characterId); found != completion.parties.end())
            partyId = found->second;
        // Indexing creates the entries even when nothing is rolled; Conclude removes the empty
        // ones before it writes the chest.
        std::vector<InventoryItem_t>& personal = loot.personalLoot[characterId];
        std::vector<AdditionalModelDataLoot_t::GroupEntry_t>& shared = loot.groupLoot[partyId];
        const CharacterBase::LootGroupDesc_t* group = nullptr;
        if (auto found = completion.groups.find(partyId); found != completion.groups.end())
            group = &found->second;
        // CreateLoot is given a reference, so an encounter without tables passes this empty list.
        static const LootList_t kNoTables;
        std::vector<GroupLootItem_t> rolled;
        Loot::CreateLoot(completion.tables ? *completion.tables : kNoTables, player,
                         PlayerAsCharacter(*player).GetLevel(nullptr), 0, completion.source, completion.key, group, rng,
                         personal, rolled);
        for (GroupLootItem_t& entry : rolled)
            shared.push_back({std::move(entry.item), entry.assignedLooter});
    }
    if (!parts.empty())
        SendAtomicPlayerAction(player, std::move(parts));
}

// The loot record's additional-data bytes: its type byte, its size (u64 big-endian), its body.
std::vector<uint8_t> ChestData(const AdditionalModelDataLoot_t& loot) {
    const uint64_t size = loot.GetSerializedSize();
    std::vector<uint8_t> bytes(9 + size, 0);
    bytes[0] = uint8_t(AdditionalModelData_t::kTypeLoot);
    // Highest byte first: a size of 300 is written as six zero bytes, then 1 and 44.
    for (int i = 0; i < 8; ++i)
        bytes[1 + i] = uint8_t(size >> (56 - 8 * i));
    // A failed write gives an empty vector, which PlaceChest takes as nothing to place.
    if (!loot.Serialize(std::span<uint8_t>(bytes).subspan(9)))
        return {};
    return bytes;
}

// Puts the chest on one of the definition's spots, drawn uniformly: the model standing there
// takes the loot as more of its data, or the spot's model item is placed on cleared cells.
void PlaceChest(Terrain& terrain, uint64_t instanceId, const Encounter& definition, const std::vector<uint8_t>& data,
                XOrShift_RNG_64& rng) {
    // This check also protects the draw below: with no spots, size() - 1 would wrap round to the
    // largest value.
    if (definition.lootModels.empty() || data.empty())
        return;
    const Encounter::LootModel_t& spot =
        definition.lootModels[UniformIntInRange(rng, 0, definition.lootModels.size() - 1)];
    TerrainModelPosition_t at;
    at.x = spot.corner.x;
    at.z = spot.corner.z;
    at.y = int32_t(spot.corner.y);
    // Item 0 marks a spot whose model already stands in the terrain. If none is found there,
    // nothing is changed.
    if (spot.itemId == 0) {
        at.index = -1;
        TerrainRecords::ModelInfo_t found;
        if (!TerrainBlocks::FindModelAt(terrain, at, kEveryPhase, instanceId, found))
            return;
        TerrainEdits::ChangeModelState(
            terrain, found.position, found.desc, true,
            [&data](TerrainRecords::ModelDesc_t& model) {
                // The loot is appended to a copy of the model's existing bytes, so its earlier
                // records stay. The parse that follows brings the model's decoded data in line
                // with the new bytes.
                std::vector<uint8_t> bytes = model.rawData;
                bytes.insert(bytes.end(), data.begin(), data.end());
                model.SetRawData(std::move(bytes));
                model.ParseAdditionalModelData();
            },
            instanceId, true);
        return;
    }
    const ModelItem_t chest = Host<ModelItemHost>::Get().FindModelItem(spot.itemId);
    if (!chest.item || chest.item->GetType() != Item::TypeModel || !chest.model)
        return;
    // The lowest rotation bit decides the footprint: rotations 1 and 3 count as turned, 0 and 2 do
    // not.
    const bool turned = (spot.rotation & 1) != 0;
    const VECTOR3<int64_t> cells = TerrainRecords::GetModelCellBox(chest.model->Extents, turned);
    const TerrainRecords::BlockDataType air = TerrainBlock::kAir;
    // Every cell of the model's box, counted from the spot's corner, becomes air before the model
    // is set into it.
    for (int64_t x = 0; x < cells.x; ++x)
        for (int64_t y = 0; y < cells.y; ++y)
            for (int64_t z = 0; z < cells.z; ++z) {
                uint8_t used = 0;
                TerrainEdits::UpdateBlock(terrain, {}, {at.x + x, at.y + y, at.z + z}, nullptr,
                                          ConditionalTerrain::kBlockEditFlags, &air, TerrainRecords::kEveryPhaseCopy,
                                          instanceId, used, TerrainRecords::kPermanentEdit);
            }
    at.index = 256; // a new model
    // The mask keeps bits 22 to 31 of the draw and leaves the low bits free for the rotation: a
    // draw of 0x12345678 with rotation 3 gives 0x12000003.
    const uint64_t state = (rng.Next() & 0xFFC00000u) | spot.rotation;
    TerrainRecords::QuestInfo_t noQuests;
    TerrainEdits::SetModel(terrain, at, chest.model, chest.item, state, spot.itemId, true, data, instanceId, false,
                           noQuests);
}

} // namespace

// Starts at 1000 and grows by 5 percent a level, with the fraction cut off: level 1 gives 1000,
// level 2 gives 1050 and level 3 gives 1102. Level 0 counts as level 1. Even level 255 yields only
// about 241 million, which fits 32 bits.
uint32_t CompletionExperience(uint8_t level) {
    const int exponent = level == 0 ? 0 : int(level) - 1;
    return uint32_t(std::trunc(1000.0 * std::pow(1.05, exponent)));
}

// Works for one turn of an encounter, completed or not; rewards, chest and the refresh of other
// encounters happen only on completion. The caller must not hold the run's stripe, which is taken
// here twice.
void Conclude(const EncounterTurn_t& turn) {
    if (!turn.instance || !turn.engagement.definition)
        return;
    const std::shared_ptr<const TerrainInstance::Encounter_t> definition = turn.engagement.definition;
    const uint64_t index = definition->index;
    TerrainInstance& run = *turn.instance;
    bool wasCompleted = false;
    // Shared pointers are copied out so that the participants stay valid while they are rewarded
    // without the stripe.
    std::vector<std::shared_ptr<EncounterParticipant_t>> participants;
    std::vector<WeakPointer<Player_t>> told;
    EncounterConditionContext_t context;
    Completion_t completion;
    AdditionalModelDataLoot_t loot;
    {
        LOCK stripe(TerrainInstance::GetMutex(run.id));
        if (index >= run.encounters.size())
            return;
        TerrainInstance::EncounterData_t& record = run.encounters[index];
        // An engagement reset and engaged again before its tick ended: the record is the new
        // one's, which its own conclusion ends.
        if (record.engageCount != turn.engagement.count)
            return;
        wasCompleted = record.completed;
        for (const auto& [address, participant] : record.participants)
            if (participant && participant->player)
                participants.push_back(participant);
        // Everyone in the run is told, not just the participants. The pointers are weak, so a
        // player who is gone by the time of sending is skipped.
        for (const auto& [id, player] : run.players)
            told.push_back(player);
        if (wasCompleted) {
            // The chest keeps who loots in which party and each party's settings.
            for (const auto& [partyId, party] : record.partyLoot) {
                completion.groups[partyId] = {party.members, party.lootMethod, party.lootQuality, party.lootMaster};
                loot.groupSettings[partyId] = {party.members, uint8_t(party.lootMethod), uint8_t(party.lootQuality),
                                               party.lootMaster};
            }
            // The copy has to come before the move on the next line: Reward looks parties up in
            // the copy, while the chest record takes the original map.
            completion.parties = record.participantParties;
            loot.looterGroups = std::move(record.participantParties);
            record.participantParties.clear();
            record.partyLoot.clear();
        }
        context = ConditionalTerrain::MakeContext(run, false, wasCompleted);
        // A run named "Crypt" with an encounter "Guardian" gives the key "Crypt:Guardian" and the
        // event "DefeatEncounter:Crypt:Guardian". Quests, experience and loot use the key,
        // achievements the event.
        completion.key = run.name + ":" + definition->name;
        completion.defeatEvent = "DefeatEncounter:" + completion.key;
        completion.tables = definition->loot;
        completion.source = run.placeCount < kHardGroupSize ? Loot::EItemSource::Dungeon : Loot::EItemSource::HardDungeon;
    }
    for (const WeakPointer<Player_t>& weak : told)
        if (const SharedPointer<Player_t> player = weak.Lock())
            SendErrorCode(PlayerAsPeer(player), kEngagementEnded, kErrorQueue);

    XOrShift_RNG_64 rng(uint64_t(TIME::Now().ticks));
    // Participants are rewarded one after another, each under its own lock, so the shared loot
    // record and the generator need no lock of their own.
    if (wasCompleted)
        for (const std::shared_ptr<EncounterParticipant_t>& participant : participants)
            Reward(*participant, completion, rng, loot);

    // The hook runs whether or not the encounter was completed, and before the terrain changes.
    if (definition->hooks.end)
        definition->hooks.end(turn.instance, turn.terrain, index, TIME::Now());
    if (turn.terrain) {
        // The record is ours while the turn lasts: no other pass touches it meanwhile.
        ConditionalTerrain::Apply(*turn.terrain, run.id, *definition, context, run.encounters[index],
                                  ConditionalTerrain::EOrder::EffectsFirst);
        if (wasCompleted) {
            // Drops the entries that Reward created for participants and parties whose rolls gave
            // nothing.
            std::erase_if(loot.personalLoot, [](const auto& entry) { return entry.second.empty(); });
            std::erase_if(loot.groupLoot, [](const auto& entry) { return entry.second.empty(); });
            PlaceChest(*turn.terrain, run.id, *definition, ChestData(loot), rng);
        }
    }

    LOCK stripe(TerrainInstance::GetMutex(run.id));
    // Only now may the record's engagement go, as the terrain step above was still working on it.
    run.encounters[index].ClearEngagement();
    if (!wasCompleted)
        return;
    // Conditions over this encounter may have changed for every other one.
    for (uint64_t other = 0; other < run.encounters.size(); ++other)
        if (run.encounters[other].definition != definition)
            ConditionalTerrain::QueueRefresh(turn.instance, other, turn.terrain);
}

// Takes the condition context under the stripe but applies it after release, as Conclude does. The
// order is reversed, though: blocks go before effects here, while Conclude starts with the
// effects.
void ApplyEngagementTerrain(const EncounterTurn_t& turn) {
    if (!turn.instance || !turn.engagement.definition || !turn.terrain)
        return;
    TerrainInstance& run = *turn.instance;
    const uint64_t index = turn.engagement.definition->index;
    EncounterConditionContext_t context;
    {
        LOCK stripe(TerrainInstance::GetMutex(run.id));
        if (index >= run.encounters.size())
            return;
        context = ConditionalTerrain::MakeContext(run, true, false);
    }
    ConditionalTerrain::Apply(*turn.terrain, run.id, *turn.engagement.definition, context, run.encounters[index],
                              ConditionalTerrain::EOrder::BlocksFirst);
}

} // namespace EncounterConclusion
