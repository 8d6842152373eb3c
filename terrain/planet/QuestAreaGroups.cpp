/*
 * Turns hub placements into spawn groups per generated object in one pass over the entries. An
 * entry's kind byte selects the big chunk its objects lie in and which names it sets. Its range is
 * cut to that big chunk's object count, and each object left gets a group under the placement's
 * key. A local set remembers which second names came from a first entry, so the result depends on
 * the walking order.
 */
#include "terrain/planet/QuestAreaGroups.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "terrain/Terrain.h"

namespace {

constexpr int64_t kBigChunkUnits = 512;
/// The entry names the group's spawns (and its second name, unless a first entry named that).
constexpr uint8_t kSecondEntryOfUse = 0x10;
/// The first entry of a use: its name is the group's second name, and it stays.
constexpr uint8_t kFirstEntryOfUse = 0x20;

} // namespace

CreatureObjectGroups_t BuildQuestAreaGroups(const Terrain& terrain,
                                            const ByBigChunkOrigin_t<std::vector<BigChunkHubPlacement>>& placements,
                                            const ByBigChunkOrigin_t<uint64_t>& objectCounts) {
    CreatureObjectGroups_t groups;
    // The groups whose second name a first entry of a use set.
    std::set<std::tuple<int64_t, int64_t, uint64_t, int64_t>> primary;
    for (const auto& [origin, list] : placements)
        for (const BigChunkHubPlacement& placement : list)
            for (const auto& [key, entries] : placement.keyedLists)
                for (const BigChunkHubPlacementEntry& entry : entries) {
                    // Kind 0x26, for example, gives dx 1 and dz 2: the same x, one big chunk
                    // further in z, with the first-entry bit set.
                    const int64_t dx = (entry.kind >> 2) & 3, dz = entry.kind & 3;
                    const Terrain::ChunkKey_t at = terrain.WrapBigChunkKey(
                        {origin.first + (dx - 1) * kBigChunkUnits, origin.second + (dz - 1) * kBigChunkUnits});
                    const auto count = objectCounts.find({at.x, at.y});
                    if (count == objectCounts.end() || entry.firstObject >= count->second)
                        continue;
                    // The check above keeps the subtraction from wrapping, and taking the minimum
                    // before adding keeps a huge objectCount from overflowing: first 8, count 5
                    // and 10 objects end at 10.
                    const uint64_t end = entry.firstObject + std::min(entry.objectCount, count->second - entry.firstObject);
                    const int64_t tag = int64_t(key);
                    for (uint64_t index = entry.firstObject; index < end; ++index) {
                        CreatureObjectGroup_t& group = groups[{at.x, at.y, index}][tag];
                        const bool isPrimary = primary.contains({at.x, at.y, index, tag});
                        if (entry.kind & kSecondEntryOfUse) {
                            group.firstName = entry.name;
                            // After a first entry has named this group, a second entry changes
                            // firstName only.
                            if (!isPrimary)
                                group.secondName = entry.name;
                        }
                        if (entry.kind & kFirstEntryOfUse) {
                            group.secondName = entry.name;
                            primary.insert({at.x, at.y, index, tag});
                        }
                        group.keys.insert(key);
                    }
                }
    return groups;
}
