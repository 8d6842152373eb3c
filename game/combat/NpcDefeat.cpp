// The credit and the loot of a world NPC that a hit defeated.
#include "game/combat/NpcDefeat.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/Host.h"
#include "core/ThreadSafety.h"
#include "game/combat/Loot.h"
#include "net/NetworkPacket.h"
#include "net/packets/CharacterInfoPackets.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcKillCredit.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/PlayerHandle.h"

namespace NpcDefeatSteps {

// A run of at least this difficulty drops the loot of the higher difficulties.
constexpr uint32_t kHardDifficulty = 10;
// An NPC whose "HealToEndCombatAt" is at most this leaves its encounter when it dies.
constexpr double kLeavesEncounterAt = 1.0;

// The instance and the index are both checked against kNone here, because HealedTo and Died pass
// them straight to the encounter host.
bool IsEncounterMember(const NPC_t& npc) REQUIRES_SHARED(npc.GetMutex()) {
    return npc.GetTerrainInstanceID() != NPC_t::kNone && (npc.Flags & NPC_t::FlagBits::encounter) &&
           npc.spawn.EncounterIndex != NPC_t::kNone;
}

// Infinity stands for "no threshold": without an AI, HealedTo sees no finite health reach it, and
// Died does not report the NPC as leaving its encounter.
double HealToEndCombatAt(const NPC_t& npc) REQUIRES_SHARED(npc.GetMutex()) {
    return npc.AI ? npc.AI->healToEndCombatAt : std::numeric_limits<double>::infinity();
}

// The AI definition's tables when it names any, else the NPC species'.
const LootList_t* LootTablesOf(const NPC_t& npc, SharedPointer<const Species>& keep) REQUIRES_SHARED(npc.GetMutex()) {
    // An AI list that exists but is empty falls through to the species.
    if (npc.AI && npc.AI->loot && !npc.AI->loot->empty())
        return &*npc.AI->loot;
    // The returned pointer may point into the species, so the caller's `keep` must live as long as
    // the tables are used.
    keep = npc.GetSpecies();
    if (const auto* species = dynamic_cast<const NpcSpecies*>(keep.get()))
        return &species->loot;
    return nullptr;
}

// The rank of open-world loot from the NPC's strength bits: elite 2, boss 4, others 0.
uint8_t OpenWorldRank(uint64_t flags) {
    // The whole masked value has to match, so a combination of strength bits falls to rank 0.
    switch (flags & NPC_t::FlagBits::strengthMask) {
    case 0x04:
        return 2;
    case 0x08:
        return 4;
    default:
        return 0;
    }
}

void DropLoot(const SharedPointer<NPC_t>& npc, const NpcDefeat::Players_t& players,
              const std::optional<NpcEncounterCreditHost::Death_t>& encounter, bool member,
              XOrShift_RNG_64& rng) {
    NPC_t& n = *npc;
    n.GetMutex().AssertHeld();
    SharedPointer<const Species> species;
    const LootList_t* tables = LootTablesOf(n, species);
    Loot::EItemSource source = Loot::EItemSource::OpenWorld;
    uint8_t rank = OpenWorldRank(n.Flags);
    std::string lootKey;
    // An encounter member takes its rank and loot key from the encounter instead of its own flags.
    // Difficulty 10 gives HardDungeon and 9 gives Dungeon; with no encounter result it is Dungeon,
    // rank 0 and an empty key.
    if (member) {
        source = encounter && encounter->difficulty >= kHardDifficulty ? Loot::EItemSource::HardDungeon
                                                                        : Loot::EItemSource::Dungeon;
        rank = encounter ? encounter->rank : 0;
        lootKey = encounter ? encounter->lootKey : std::string();
    }
    static const LootList_t kNoTables;
    for (const auto& [playerId, partyId] : n.involvedPlayers) {
        auto found = players.find(playerId);
        // An involved player who is not in `players` gets neither loot nor a notice.
        if (found == players.end() || !found->second)
            continue;
        const SharedPointer<Player_t>& player = found->second;
        const CharacterBase& self = PlayerAsCharacter(*player);
        // The lower level counts: a level 30 player at a level 20 NPC gets loot for level 20.
        const uint8_t level = std::min(self.GetOwnLevel(nullptr), n.GetOwnLevel(&self));
        const CharacterBase::LootGroupDesc_t* group = nullptr;
        if (partyId != NPC_t::kNone)
            if (auto party = n.involvedParties.find(partyId); party != n.involvedParties.end())
                group = &party->second;
        // The lookup creates an empty entry when there is none, which is why empty lists are
        // erased at the end of the pass. Without a group, shared loot goes to a local list that is
        // dropped.
        std::vector<InventoryItem_t>& personal = n.loot.PersonalLoot[playerId];
        std::vector<GroupLootItem_t> noGroup;
        std::vector<GroupLootItem_t>& groupLoot = group ? n.loot.GroupLoot[partyId] : noGroup;
        Loot::CreateLoot(tables ? *tables : kNoTables, player, level, rank, source, lootKey, group, rng, personal,
                         groupLoot);
        // Asked after CreateLoot, so the notice reflects what this pass added.
        const uint8_t code = n.HasLootFor(playerId) ? NpcDefeat::kLootWaiting : 0;
        NetworkPacket::Send(SharedPointer<NetworkPacket>(NetworkPacketCharacterEvent::Single(code, n.ID)),
                            PlayerAsPeer(player), NpcDefeat::kLootNoticeQueue);
        // `personal` and `groupLoot` refer into these maps, so the erasing has to come after their
        // last use.
        if (personal.empty())
            n.loot.PersonalLoot.erase(playerId);
        if (group)
            if (auto shared = n.loot.GroupLoot.find(partyId); shared != n.loot.GroupLoot.end() && shared->second.empty())
                n.loot.GroupLoot.erase(shared);
    }
}

} // namespace NpcDefeatSteps

void NpcDefeat::HealedTo(NPC_t& npc, double before, double after) REQUIRES(npc.GetMutex()) {
    const double h = NpcDefeatSteps::HealToEndCombatAt(npc);
    // Only the crossing counts: with a threshold of 0.5, healing from 0.4 to 0.6 reports a defeat,
    // while healing from 0.5 to 0.6 does not.
    if (!(h > before && after >= h) || !NpcDefeatSteps::IsEncounterMember(npc))
        return;
    Host<NpcEncounterCreditHost>::Get().CountDefeated(npc.GetTerrainInstanceID(), npc.spawn.EncounterIndex, npc.ID);
}

void NpcDefeat::Died(const SharedPointer<NPC_t>& npc, const CharacterBase::ThreatMap& formerOpponents,
                     const Players_t& players, XOrShift_RNG_64& rng) REQUIRES(npc->GetMutex()) {
    NPC_t& n = *npc;
    n.GetMutex().AssertHeld(); // npc's; the analysis knows no aliases
    const bool member = NpcDefeatSteps::IsEncounterMember(*npc);
    std::optional<NpcEncounterCreditHost::Death_t> encounter;
    bool credit = true;
    if (member) {
        // The encounter hears of the death before the early return below, so the death of a
        // controlled NPC reaches it as well.
        encounter = Host<NpcEncounterCreditHost>::Get().NpcDied(n.GetTerrainInstanceID(), n.spawn.EncounterIndex, n.ID,
                                                               NpcDefeatSteps::HealToEndCombatAt(n) <= NpcDefeatSteps::kLeavesEncounterAt);
        // When the host has no answer, credit stays true and the rewards follow as for an NPC
        // outside any encounter.
        if (encounter)
            credit = encounter->credit;
    }
    if (n.Master || !credit)
        return;
    // Entries whose opponent handle is empty are passed over.
    for (const auto& [key, entry] : formerOpponents)
        if (entry.other)
            Character_t::RaiseDefeatNpcAchievementEvent(*entry.other, n.GetSpeciesID());
    // The quest credit and the loot share one generator, so swapping the two calls can change what
    // is rolled.
    Host<NpcKillCreditHost>::Get().NpcKilled(npc, players, rng);
    NpcDefeatSteps::DropLoot(npc, players, encounter, member, rng);
}

void NpcDefeat::Hit(const SharedPointer<NPC_t>& npc, const Players_t& players) {
    Host<NpcKillCreditHost>::Get().NpcHit(npc, players);
}
