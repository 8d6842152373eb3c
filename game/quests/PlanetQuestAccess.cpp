#include "game/quests/PlanetQuestAccess.h"

#include <algorithm>
#include <cstdint>

#include "game/quests/Quest.h"
#include "game/quests/QuestFinalChecks.h"
#include "game/quests/QuestParts.h"
#include "game/quests/QuestRegistry.h"
#include "game/quests/QuestStart.h"
#include "game/quests/QuestStarts.h"

namespace {

// The quests filed under a biome identifier are keyed by the identifier's address; the
// definitions and these lists are fixed after start-up.
std::vector<uint64_t> QuestsOfBiome(uint64_t biomeKey, bool openWorld) {
    std::vector<uint64_t> ids;
    for (const auto& [biome, lists] : QuestRegistry::Tables().biomeQuests)
        if (uint64_t(reinterpret_cast<uintptr_t>(biome)) == biomeKey)
            for (const SharedPointer<Quest>& quest : openWorld ? lists.second : lists.first)
                ids.push_back(quest->id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

/// A start as the hubs read it: its kind and reference, and what it needs of a spot.
PlanetQuestStart_t StartOf(const QuestStart& start) {
    PlanetQuestStart_t out;
    out.type = uint8_t(start.GetType());
    out.reference = start.GetLinkedValue();
    out.npcListEmpty = start.IsNpcListEmpty();
    if (const auto* npc = dynamic_cast<const QuestStartNPC*>(&start)) {
        const std::array<uint16_t, 3> size = npc->GetSpawnInfo();
        out.footprint = {std::max<uint16_t>(size[0], 1), std::max<uint16_t>(size[1], 1), std::max<uint16_t>(size[2], 1)};
    }
    if (const auto* inHub = dynamic_cast<const QuestStartInHub*>(&start))
        out.entityNames = inHub->entityNames;
    if (const auto* loot = dynamic_cast<const QuestStartNPCLootTerrainObject*>(&start))
        out.requiredSlots = loot->count;
    if (const auto* pre = dynamic_cast<const QuestStartFromPreQuest*>(&start)) {
        out.previousQuest = pre->preQuestId;
        out.elementIndex = pre->number;
    }
    return out;
}

/// The highest phase any objective or end of the quest stands in, on any of its decision
/// branches; bounded so that every phase has an object id below the next quest's.
uint16_t LastPhaseOf(const Quest& quest) {
    constexpr uint64_t kMostPhases = 1023;
    std::set<uint16_t> branches = quest.allBranches;
    branches.insert(0);
    uint64_t last = 0;
    for (const uint16_t branch : branches) {
        last = std::max(last, quest.GetPhaseForObjective(branch, kQuestEndObjectiveIndex));
        for (size_t k = 0; k < quest.objectives.size() && k < kQuestEndObjectiveIndex; ++k)
            last = std::max(last, quest.GetPhaseForObjective(branch, uint16_t(k)));
    }
    return uint16_t(std::min(last, kMostPhases));
}

} // namespace

std::vector<uint64_t> PlanetQuestAccess::GetQuestsForHub(uint64_t biomeKey) { return QuestsOfBiome(biomeKey, false); }

std::vector<uint64_t> PlanetQuestAccess::GetOpenWorldQuests(uint64_t biomeKey) { return QuestsOfBiome(biomeKey, true); }

std::optional<PlanetQuestDefinition_t> PlanetQuestAccess::GetQuest(uint64_t questId) {
    const SharedPointer<Quest> quest = Quest::GetQuest(questId);
    if (!quest)
        return std::nullopt;
    PlanetQuestDefinition_t out;
    out.id = quest->id;
    out.theme = quest->themeId;
    out.priority = quest->generationPriority;
    out.minPlanetLevel = quest->minPlanetLevel;
    out.maxPlanetLevel = quest->maxPlanetLevel;
    out.unique = quest->unique;
    out.dungeonEncounter = quest->hasEncounterObjective;
    out.removed = quest->removed;
    out.requiresGeneration = quest->CheckGenerationFlags();
    out.followUps = quest->followUpQuests;
    out.lastPhase = LastPhaseOf(*quest);
    // Quests generated on their own are found by their one generated quest.
    const SharedPointer<const UniqueQuestMap_t> generated = Quest::GetGeneratedQuests();
    const auto instanceOf = [&generated](uint64_t questId) {
        if (!generated)
            return GeneratedQuest::kNoQuest;
        const auto found = generated->find(questId);
        return found == generated->end() ? GeneratedQuest::kNoQuest : found->second;
    };
    for (const auto& [required, how] : quest->requiredQuests) {
        if (!how.allowSeparateGeneration)
            out.prerequisites.push_back(required);
        else
            out.generatedPrerequisites.push_back(instanceOf(required));
    }
    for (const Quest::Exclusion_t& exclusion : quest->exclusions)
        out.links.push_back({exclusion.questId, exclusion.kind, exclusion.value, instanceOf(exclusion.questId)});
    out.orderedLinks.assign(quest->generateWith.begin(), quest->generateWith.end());
    out.otherLinks.assign(quest->dependentQuests.begin(), quest->dependentQuests.end());
    for (const auto& [biome, starts] : quest->startsByBiome)
        for (const std::unique_ptr<QuestStart>& start : starts)
            out.starts[uint64_t(reinterpret_cast<uintptr_t>(biome))].push_back(StartOf(*start));
    return out;
}

namespace {

/// A hub as the quest starts read it.
QuestHubObjects_t HubObjectsOf(const PlanetQuestHubObjects_t& hub) {
    QuestHubObjects_t objects;
    objects.firstKey = hub.objectId;
    for (const auto& [object, type] : hub.objects)
        objects.objects[{object.first, object.second != 0}] = type;
    const auto names = [](const PlanetQuestHubObjects_t::Names_t& from, HubEntityNames_t& into) {
        for (const auto& [group, byObject] : from)
            for (const auto& [object, spawnNames] : byObject)
                into[group][{object.first, object.second != 0}] = spawnNames;
    };
    names(hub.npcNames, objects.npcNames);
    names(hub.modelNames, objects.modelNames);
    return objects;
}

} // namespace

bool PlanetQuestAccess::ModifyHubState(uint64_t questId, uint64_t biomeKey, size_t start, uint64_t phase,
                                       const PlanetQuestHubObjects_t& hub, PlanetQuestHubRoles_t& roles) {
    const SharedPointer<Quest> quest = Quest::GetQuest(questId);
    if (!quest)
        return false;
    const QuestStart* found = nullptr;
    for (const auto& [biome, starts] : quest->startsByBiome)
        if (uint64_t(reinterpret_cast<uintptr_t>(biome)) == biomeKey && start < starts.size())
            found = starts[start].get();
    if (!found)
        return false;
    QuestHubState_t state;
    for (const auto& [object, held] : roles) {
        HubObjectState_t& into = state[{object.first, object.second != 0}];
        into.roles = held.roles;
        into.registeredIds = held.registeredIds;
    }
    if (!found->ModifyHubState(HubObjectsOf(hub), phase, state))
        return false;
    roles.clear();
    for (const auto& [object, held] : state) {
        PlanetQuestHubObjectRoles_t& into = roles[{object.first, uint8_t(object.second ? 1 : 0)}];
        into.roles = held.roles;
        into.registeredIds = held.registeredIds;
    }
    return true;
}

bool PlanetQuestAccess::AcceptsHub(uint64_t questId, uint64_t biomeKey, const PlanetQuestHubObjects_t& hub) {
    const SharedPointer<Quest> quest = Quest::GetQuest(questId);
    if (!quest)
        return false;
    const QuestHubObjects_t objects = HubObjectsOf(hub);
    for (const auto& [biome, starts] : quest->startsByBiome)
        if (uint64_t(reinterpret_cast<uintptr_t>(biome)) == biomeKey)
            for (const std::unique_ptr<QuestStart>& start : starts)
                if (start->AssignObjects(objects, questId))
                    return true;
    return false;
}

bool PlanetQuestAccess::IsUniqueQuestAvailable(uint64_t questId) {
    const SharedPointer<Quest> quest = Quest::GetQuest(questId);
    return quest && quest->IsUniqueQuestAvailable();
}

bool PlanetQuestAccess::HasGeneratedQuest(uint64_t generatedId) { return Quest::GetGeneratedQuest(generatedId) != nullptr; }

std::optional<GeneratedQuest> PlanetQuestAccess::GetGeneratedQuest(uint64_t generatedId) {
    const GeneratedQuest* filed = Quest::GetGeneratedQuest(generatedId);
    if (!filed)
        return std::nullopt;
    // Only what never changes after filing: the ids and the entities.
    GeneratedQuest copy;
    copy.generatedId = filed->generatedId;
    copy.questId = filed->questId;
    copy.entities = filed->entities;
    return copy;
}

uint64_t PlanetQuestAccess::GetNextObjectIdBase() { return Quest::GetNextObjectIdBase(); }

std::optional<std::vector<uint64_t>> PlanetQuestAccess::RegisterChain(std::vector<PlanetQuestRegistration_t>& chain) {
    std::vector<SharedPointer<Quest>> quests;
    for (const PlanetQuestRegistration_t& entry : chain)
        if (SharedPointer<Quest> quest = Quest::GetQuest(entry.quest.questId))
            quests.push_back(quest);
    if (quests.size() != chain.size())
        return std::nullopt;
    AddQuestTransaction transaction(quests);
    // A conflict is known when the transaction opens, before any quest is filed: a refused
    // chain registers nothing.
    if (transaction.conflict)
        return std::nullopt;
    std::vector<uint64_t> ids;
    // The object id each quest gave each of its keys: a quest that goes on in the phase its
    // pre-quest ended in shares that phase's key, and so its object id.
    std::vector<std::map<uint64_t, uint64_t>> given;
    for (PlanetQuestRegistration_t& entry : chain) {
        // The chain's order puts every quest after those it follows: their ids are known here.
        std::map<uint64_t, uint64_t> objectIds;
        for (const size_t before : entry.chainPreQuests)
            if (before < ids.size()) {
                entry.quest.preQuests.push_back(ids[before]);
                objectIds.insert(given[before].begin(), given[before].end());
            }
        const GeneratedQuest* added = QuestRegistry::AddQuest(transaction, std::move(entry.quest), entry.objectKeys,
                                                              objectIds, entry.beforeFiling);
        if (!added)
            return std::nullopt;
        ids.push_back(added->generatedId);
        given.push_back(std::move(objectIds));
    }
    // A link may point at a quest filed after its own, so the links wait for the whole chain.
    // Readers find the new quests through the link index only once they are entered there.
    QuestRegistry::Tables_t& t = QuestRegistry::Tables();
    MULTILOCK both(t.linkLock, t.generatedLock);
    for (size_t i = 0; i < chain.size(); ++i) {
        GeneratedQuest& filed = t.generated.at(ids[i]);
        for (const PlanetQuestChainLink_t& link : chain[i].chainLinks)
            if (link.index < ids.size() && link.index != i)
                filed.links.push_back({link.kind, link.part, ids[link.index]});
    }
    for (const uint64_t id : ids)
        QuestRegistry::RegisterLinks(t, t.generated.at(id));
    return ids;
}

void PlanetQuestAccess::GenerateUniqueQuests() { Quest::GenerateUniqueQuests(); }

void PlanetQuestAccess::SaveGeneratedQuests() { Quest::SaveGeneratedQuests(); }
