#include "world/players/store/PlayerState.h"

#include "database/engine/ByteWriter.h"
#include "quests/PlayerQuestState.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/characters/CharacterBuff.h"
#include "world/players/Player.h"

namespace Database {

namespace {

// Causer kinds the blob gives their own meaning.
constexpr uint8_t kCauserLocalNumber = 253;

uint8_t SaveModeOf(const CharacterBuff& buff, bool handOver) {
    if (!buff.definition)
        return 0;
    return handOver ? buff.definition->handOverSaveMode : buff.definition->databaseSaveMode;
}

uint64_t CountSavedBuffs(const BuffsOfCauser& group, bool handOver) {
    uint64_t count = 0;
    for (const auto& [id, buff] : group)
        if (buff && SaveModeOf(*buff, handOver) != 0)
            ++count;
    return count;
}

// The shared causer, the player itself and a number already local travel as they are; any
// other causer is known to the receiving server only by the number entered here.
bool NeedsLocalNumber(const BuffCauserKey_t& causer, uint64_t characterId) {
    if (causer == kSharedBuffCauser || uint8_t(causer.first) == kCauserLocalNumber)
        return false;
    return !(causer.first == BUFFCAUSER_PLAYER && causer.second == characterId);
}

} // namespace

std::vector<uint8_t> SerializePlayerState(Player_t& player, bool handOver) {
    return SerializePlayerState(player, handOver, TIME::Now());
}

std::vector<uint8_t> SerializePlayerState(Player_t& player, bool handOver, TIME now) {
    ByteWriter_t out;
    const BuffMap& groups = player.GetBuffsConst();
    uint64_t groupCount = 0;
    for (const auto& [causer, group] : groups)
        if (CountSavedBuffs(group, handOver) != 0)
            ++groupCount;
    out.Write(Player_t::kStateBlobVersion, groupCount);

    std::vector<uint8_t> data;
    for (const auto& [causer, group] : groups) {
        const uint64_t saved = CountSavedBuffs(group, handOver);
        if (saved == 0)
            continue;
        if (handOver && NeedsLocalNumber(causer, player.characterId)) {
            BuffCauserTables_t& tables = player.atomicActions.buffCausers;
            tables.indexOfCauser[causer] = ++tables.lastIndex;
        }
        out.Write(uint8_t(causer.first), causer.second, saved);
        for (const auto& [id, buff] : group) {
            if (!buff || SaveModeOf(*buff, handOver) == 0)
                continue;
            data.assign(buff->GetSerializedSize(), 0);
            buff->Serialize(Network::Buffer_t(data), now);
            out.Write(id, data); // the id, then the data led by its length
        }
    }

    uint64_t pending = 0;
    for (const auto& [key, entry] : player.combat.cooldowns)
        for (const Player_t::CooldownCharge_t& charge : entry.cooldown.charges)
            if (charge.readyAt > now)
                ++pending;
    out.Write(pending);
    for (const auto& [key, entry] : player.combat.cooldowns)
        for (const Player_t::CooldownCharge_t& charge : entry.cooldown.charges)
            if (charge.readyAt > now)
                out.Write(key.second, uint64_t((charge.readyAt - now).ticks), uint8_t(key.first), charge.durationMs);

    // A host holding a zero byte cannot be stored as a text; such an entry is left out whole.
    uint32_t servers = 0;
    for (const auto& [id, address] : player.links.otherServers)
        if (IsStorableText(address.first))
            ++servers;
    out.Write(player.vitals->breath, servers);
    for (const auto& [id, address] : player.links.otherServers)
        if (IsStorableText(address.first))
            out.Write(id, address.first, address.second);
    out.Write(player.save.clientSettings);

    // The player's own generated quests, those it took over from another server: nothing else
    // keeps them, since this server's table numbers its own quests. The hand-over carries them
    // in a section of its own.
    std::vector<std::pair<uint64_t, const GeneratedQuest*>> own;
    if (!handOver)
        for (const auto& [key, quest] : player.questState->generatedQuests)
            if (quest)
                own.emplace_back(key, quest.get());
    out.Write(uint32_t(own.size()));
    for (const auto& [key, quest] : own) {
        out.Write(key);
        out.WriteRaw(WriteGeneratedQuestCopy(*quest)); // its format version, then the quest
    }
    return std::move(out.data);
}

} // namespace Database
