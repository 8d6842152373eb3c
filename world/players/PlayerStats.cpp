#include "world/players/PlayerStats.h"

#include <filesystem>
#include <utility>

#include <pugixml.hpp>

#include "core/Log.h"
#include "rules/DataValues.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"

namespace {

using GroupList = std::vector<SharedPointer<const StatGroup>>;
std::map<std::string, std::map<std::string, GroupList, std::less<>>, std::less<>> g_table;

// One group element; null when it names no stat.
SharedPointer<const StatGroup> ReadGroup(const pugi::xml_node& element) {
    if (std::string_view(element.attribute("Name").value()).empty())
        return {};
    SharedPointer<StatGroup> group(new StatGroup);
    for (const pugi::xml_node& child : element.children()) {
        if (child.type() != pugi::node_element)
            continue;
        StatEntry entry;
        entry.factor = float(RulesData::Double(child.attribute("Factor"), 1.0));
        entry.script = child.attribute("Lua").value();
        std::vector<std::string> keys{child.attribute("Name").value()};
        for (const pugi::xml_node& part : child.children()) {
            const std::string_view tag = part.name();
            if (tag == "name")
                keys.emplace_back(part.text().get());
            else if (tag == "buff") {
                Buff::Trigger_t proc;
                if (ReadBuffProc(part, proc))
                    entry.procs.push_back(std::move(proc));
            }
        }
        // The first entry of a key in a group is the one that counts.
        for (const std::string& key : keys)
            group->entries.try_emplace(key, entry);
    }
    return group;
}

} // namespace

StatTable::Groups StatTable::Find(std::string_view stat, std::string_view weaponType) {
    Groups groups;
    auto byStat = g_table.find(stat);
    if (byStat == g_table.end())
        return groups;
    auto append = [&](std::string_view type) {
        auto found = byStat->second.find(type);
        if (found != byStat->second.end())
            for (const SharedPointer<const StatGroup>& group : found->second)
                groups.push_back(group.get());
    };
    if (!weaponType.empty())
        append(weaponType);
    append({});
    return groups;
}

void StatTable::Load(const std::string& dataFolder) {
    static constexpr const char* kFile = "stats.xml";
    Clear();
    if (!std::filesystem::exists(dataFolder + kFile))
        return;
    pugi::xml_document document;
    if (!RulesData::LoadDocument(dataFolder, kFile, document)) {
        Log(LOGFILE_STARTUP, LOG_ERROR, "\"" + dataFolder + kFile + "\" cannot be read; no stat changes a value.");
        return;
    }
    for (const pugi::xml_node& element : document.document_element().children()) {
        if (element.type() != pugi::node_element)
            continue;
        if (SharedPointer<const StatGroup> group = ReadGroup(element))
            g_table[element.attribute("Name").value()][element.attribute("WeaponType").value()].push_back(group);
    }
}

void StatTable::Clear() { g_table.clear(); }

size_t StatTable::GroupCount() {
    size_t count = 0;
    for (const auto& [stat, byType] : g_table)
        for (const auto& [type, groups] : byType)
            count += groups.size();
    return count;
}

// Its callers (buff changes, ticks, spawns) hold the player's lock, which the entity slot cannot
// name for the analysis; a buff given to a player not yet reachable by others comes without it.
void Player_t::RecalculateStatsAndMaxHealthAndSend(const SharedPointer<Entity>& self) NO_THREAD_SAFETY_ANALYSIS {
    SharedPointer<Player_t> player(self);
    if (!player)
        return;
    if (!RecalculateStats(player))
        return;
    // Sent from a job: the caller may hold other characters' locks, and the players near this
    // one are reached with its lock let go.
    const WeakPointer<Player_t> weak(player); // a player gone meanwhile is told nothing
    JobManager::AddNewJob(EQueuePriority::TimeCritical, SharedPointer<QueueJob>(new QueueJobLambda([weak] {
                              if (const SharedPointer<Player_t> alive = weak.Lock())
                                  SendCharacterInfo(alive);
                          })));
}

void Player_t::SendCharacterInfo(const SharedPointer<Player_t>& player) {
    static constexpr int kObserverQueue = 1;
    LOCK lock(player->GetMutex());
    if (!player->IsInWorld())
        return;
    SharedPointer<NetworkPacket> info = CreatePlayerInfoPacket(player);
    SendNetworkPacketsToPartyAndNearby(player, info, kObserverQueue, lock);
}
