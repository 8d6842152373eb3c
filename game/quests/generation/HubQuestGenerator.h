#pragma once
// The quest generator the final step of a big chunk calls for one quest at one hub spot: lays
// out the quest area around the hub from the step's survey, runs one generation attempt on its
// own layer over the step's trial grid and, when the attempt succeeds, hands the quest's parts
// back as the record's entities and merges its layer into the trial grid. A failed attempt
// leaves the step's trial copies as they were handed over.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "game/quests/generation/QuestGenerationRecords.h"
#include "game/quests/generation/QuestStartGeneration.h"
#include "terrain/planet/QuestGenerationSeam.h"

class QuestEntityLookup_t;
struct QuestGenerationAttempt_t;
struct QuestGenerationState_t;

/// What the generator keeps of a generated quest for the later quests of its chain: its parts
/// (as the part registry files them) and the structures it placed, by quest id.
struct QuestGeneratedParts_t {
    std::map<QuestPartKey_t, PartRegistryEntry_t> parts;
    QuestGeneratedStructures_t structures;
};

/// Entity kinds of the generation record: the quest's own NPCs and models.
inline constexpr uint16_t kQuestNpcEntity = 0;
inline constexpr uint16_t kQuestModelEntity = 1;
/// Flag bit of an entity that stands at a hub object an earlier entity of its quest describes.
inline constexpr uint64_t kBoundToHubObject = 0x20000;

/// A generated object a hub holds: its box and the key the quest records file it under.
struct QuestHubObject_t {
    VECTOR3<int64_t> low{0, 0, 0}, high{0, 0, 0}; ///< cells, high exclusive
    uint64_t key = 0;
};

/// The record entity of a generated part with spawns: kind by what it places, one placement per
/// spawn with its look (variation bits, then mask, in the placement's values) and the hub object
/// it stands at. The first entity at an object describes it (`describedObjects` collects them);
/// later ones are bound to it.
QuestGenerationEntity_t EntityOfQuestPart(const GeneratedQuestPart_t& part, std::span<const QuestHubObject_t> objects,
                                          std::set<uint64_t>& describedObjects);
/// Files the elements of the generated quests around (by generated id) as parts of their
/// definitions (`definitionOf`: none for a generated quest that is not known or not to be
/// continued), for the starts and ends that continue them.
void AddNearbyQuestParts(const NearbyQuestElements_t& nearby,
                         const std::function<std::optional<uint64_t>(uint64_t)>& definitionOf,
                         std::map<QuestPartKey_t, PartRegistryEntry_t>& registry);
/// The parts of the attempt's quest and the structures its parts placed (each filed with the
/// big chunk of the block it stands in).
QuestGeneratedParts_t GeneratedPartsOf(const QuestGenerationState_t& state, const QuestGenerationAttempt_t& attempt,
                                       VECTOR2<int64_t> blockCorner);

class HubQuestGenerator final : public QuestGenerator {
public:
    /// `lookup`: the species and model items the quests place (null: the registries').
    explicit HubQuestGenerator(const QuestEntityLookup_t* lookup = nullptr) : lookup_(lookup) {}
    bool GenerateQuestForHub(QuestGenerationCall_t& call) override;

private:
    const QuestEntityLookup_t* lookup_;
};

/// Puts the hub quest generator into the final step's slot (start-up, before any planet
/// generates); Uninstall empties the slot again (shutdown, after the planets stopped).
void InstallQuestGeneration();
void UninstallQuestGeneration();
