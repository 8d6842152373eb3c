#include "game/instances/EncounterConclusion.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/Host.h"
#include "core/Mutex.h"
#include "game/instances/ConditionalTerrain.h"
#include "net/packets/PacketFactory.h"
#include "terrain/Terrain.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerExperience.h"
#include "world/players/PlayerHandle.h"
#include "world/players/QuestEncounterHost.h"

namespace EncounterConclusion {

namespace {

constexpr int kErrorQueue = 5;
constexpr uint8_t kEncounterExperienceKind = 3;

// One participant's rewards for the completion `key`, under its own lock.
void Reward(const SharedPointer<Player_t>& player, const std::string& key) NO_THREAD_SAFETY_ANALYSIS {
    AtomicPlayerActionParts parts;
    {
        LOCK own(player->GetMutex());
        // The quests: the first objective that takes the completion, and no other.
        Host<QuestEncounterHost>::Get().EncounterDefeated(*player, key, parts);
        const uint32_t amount = CompletionExperience(player->GetLevel(nullptr));
        ExperienceSource_t source;
        source.text = key;
        source.kind = kEncounterExperienceKind;
        // The grant lets the lock go before it tells the player.
        AddExperience(player, amount, source, own, parts, nullptr);
    }
    if (!parts.empty())
        Player_t::SendAtomicPlayerAction(player, std::move(parts));
}

} // namespace

uint32_t CompletionExperience(uint8_t level) {
    const int exponent = level == 0 ? 0 : int(level) - 1;
    return uint32_t(std::trunc(1000.0 * std::pow(1.05, exponent)));
}

void Conclude(const EncounterTurn_t& turn) NO_THREAD_SAFETY_ANALYSIS {
    if (!turn.instance || !turn.engagement.definition)
        return;
    const std::shared_ptr<const TerrainInstance::Encounter_t> definition = turn.engagement.definition;
    const uint64_t index = definition->index;
    TerrainInstance& run = *turn.instance;
    bool wasCompleted = false;
    std::vector<SharedPointer<Player_t>> participants;
    std::vector<WeakPointer<Player_t>> told;
    EncounterConditionContext_t context;
    std::string key;
    {
        LOCK stripe(TerrainInstance::GetMutex(run.id));
        if (index >= run.encounters.size())
            return;
        const TerrainInstance::EncounterData_t& record = run.encounters[index];
        wasCompleted = record.completed;
        for (const auto& [address, participant] : record.participants)
            if (participant && participant->player)
                participants.push_back(participant->player);
        for (const auto& [id, player] : run.players)
            told.push_back(player);
        context = ConditionalTerrain::MakeContext(run, false, wasCompleted);
        key = run.name + ":" + definition->name;
    }
    for (const WeakPointer<Player_t>& weak : told)
        if (const SharedPointer<Player_t> player = weak.Lock())
            SendErrorCode(PlayerAsPeer(player), kEngagementEnded, kErrorQueue);

    if (wasCompleted)
        for (const SharedPointer<Player_t>& player : participants)
            Reward(player, key);

    if (definition->hooks.end)
        definition->hooks.end(turn.instance, turn.terrain, index, TIME::Now());
    if (turn.terrain)
        // The record is ours while the turn lasts: no other pass touches it meanwhile.
        ConditionalTerrain::Apply(*turn.terrain, run.id, *definition, context, run.encounters[index],
                                  ConditionalTerrain::EOrder::EffectsFirst);

    LOCK stripe(TerrainInstance::GetMutex(run.id));
    run.encounters[index].ClearEngagement();
    if (!wasCompleted)
        return;
    // Conditions over this encounter may have changed for every other one.
    for (uint64_t other = 0; other < run.encounters.size(); ++other)
        if (run.encounters[other].definition != definition)
            ConditionalTerrain::QueueRefresh(turn.instance, other, turn.terrain);
}

void ApplyEngagementTerrain(const EncounterTurn_t& turn) NO_THREAD_SAFETY_ANALYSIS {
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
