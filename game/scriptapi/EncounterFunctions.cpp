#include "game/scriptapi/ScriptFunctions.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "game/instances/ScenarioActions.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestRequestSteps.h"
#include "game/scriptapi/PlaceObjects.h"
#include "game/scriptapi/ScriptFrame.h"
#include "quests/GeneratedQuest.h"
#include "scripting/LuaVariable.h"
#include "core/Host.h"
#include "terrain/instances/EncounterData.h"
#include "terrain/instances/TerrainInstance.h"
#include "world/characters/CharacterBase.h"
#include "world/npcs/Npc.h"
#include "world/npcs/definitions/Species.h"

// Reads of the encounters, scenario runs and instances scripts play in, and of the generated
// quests related to one. Nothing here changes game state. Every read of an encounter holds its
// instance (level 3) and checks the encounter's index again under that lock: the handle may
// outlive the record it was made for.

namespace {

// The live record an encounter handle names, its instance held; null when the handle, the
// instance, the lock or the index is wrong.
TerrainInstance::EncounterData_t* LockedEncounter(ScriptFrame& f, int index) {
    SharedPointer<Lua::EncounterObject> encounter = f.Handle<Lua::EncounterObject>(index);
    if (!encounter)
        return nullptr;
    SharedPointer<TerrainInstance> instance = ScriptFrame::InstanceOf(*encounter);
    if (!instance || !f.LockInstance(instance->id) || encounter->index >= instance->encounters.size())
        return nullptr;
    // The handle keeps the instance alive, and the lock its record list, for the whole call.
    return &instance->encounters[encounter->index];
}

// The NPCs of `npcs` that still exist, in ascending id, of `species` when one is given. A
// quest's defeat look changes the species, so it is read under the NPC's lock; the frame takes
// that lock below the instance's, which may let the instance go and take it again: the list is
// copied before.
template <class Visit>
void ForEachNpc(ScriptFrame& f, const std::map<uint64_t, WeakPointer<NPC_t>>& npcs,
                const SharedPointer<LuaContext::SpeciesObject>& species, Visit&& visit) {
    std::vector<SharedPointer<NPC_t>> live;
    for (const auto& [id, weak] : npcs)
        if (SharedPointer<NPC_t> npc = weak.Lock())
            live.push_back(std::move(npc));
    for (const SharedPointer<NPC_t>& npc : live) {
        if (species) {
            if (!species->species || !f.LockCharacter(*npc))
                continue;
            npc->GetMutex().AssertHeldShared(); // the frame's, held until it commits
            if (npc->GetSpeciesID() != species->species->ID)
                continue;
        }
        if (!visit(npc))
            return;
    }
}

// GetEncounterNPC / GetEncounterActiveNPC: the NPC at a position of the roster or of the fight.
int NpcAt(ScriptFrame& f, bool active) {
    if (f.Count() != 2 && f.Count() != 3)
        return f.Fail();
    SharedPointer<LuaContext::SpeciesObject> species;
    if (f.Count() == 3) {
        species = f.Handle<LuaContext::SpeciesObject>(2);
        if (!species)
            return f.Fail();
    }
    std::optional<int32_t> position = f.Integer32(f.Count());
    if (!position)
        return f.Fail();
    TerrainInstance::EncounterData_t* record = LockedEncounter(f, 1);
    if (!record)
        return f.Fail();
    if (*position < 0)
        return f.PushNil();
    SharedPointer<NPC_t> found;
    int32_t counted = 0;
    ForEachNpc(f, active ? record->activeNPCs : record->npcs, species, [&](const SharedPointer<NPC_t>& npc) {
        if (counted++ != *position)
            return true;
        found = npc;
        return false;
    });
    return found ? f.PushCharacter(SharedPointer<CharacterBase>(found)) : f.PushNil();
}

// GetEncounterNPCs / GetEncounterActiveNPCs: a "vector" of "object" variables, one per NPC.
int NpcList(ScriptFrame& f, bool active) {
    if (f.Count() != 1 && f.Count() != 2)
        return f.Fail();
    SharedPointer<LuaContext::SpeciesObject> species;
    if (f.Count() == 2) {
        species = f.Handle<LuaContext::SpeciesObject>(2);
        if (!species)
            return f.Fail();
    }
    TerrainInstance::EncounterData_t* record = LockedEncounter(f, 1);
    if (!record)
        return f.Fail();
    SharedPointer<LuaContainerVector> list(new LuaContainerVector);
    ForEachNpc(f, active ? record->activeNPCs : record->npcs, species, [&](const SharedPointer<NPC_t>& npc) {
        const uint64_t handle = f.Context().AddObject(
            SharedPointer<LuaContext::Object_t>(new Lua::CharacterObject(SharedPointer<CharacterBase>(npc))));
        SharedPointer<LuaVariableObject> element(new LuaVariableObject);
        element->value = reinterpret_cast<void*>(uintptr_t(handle));
        list->Append(SharedPointer<LuaVariable>(element));
        return true;
    });
    return f.PushObject(SharedPointer<LuaContext::Object_t>(
        new LuaContext::LuaVariableObject(SharedPointer<LuaVariable>(list))));
}

int GetEncounterBody(ScriptFrame& f) {
    if (f.Count() != 1)
        return f.Fail();
    SharedPointer<NPC_t> npc = f.Npc(1);
    if (!npc || !f.LockCharacter(*npc))
        return f.Fail();
    SharedPointer<TerrainInstance> instance = TerrainInstance::GetInstance(npc->GetTerrainInstanceID());
    if (!instance)
        return f.Fail();
    const uint64_t index = npc->spawn.EncounterIndex;
    // The list is read under the instance's lock (through the call, which may hold it already);
    // every use of the handle checks the index again under that lock.
    if (!f.LockInstance(instance->id) || index >= instance->encounters.size())
        return f.Fail();
    return f.PushObject(SharedPointer<LuaContext::Object_t>(new Lua::EncounterObject(std::any(instance), index)));
}

int IsCompletedBody(ScriptFrame& f) {
    if (f.Count() != 1)
        return f.Fail();
    TerrainInstance::EncounterData_t* record = LockedEncounter(f, 1);
    return record ? f.PushBoolean(record->IsCompleted()) : f.Fail();
}

int GetScenarioActionProgressBody(ScriptFrame& f) {
    if (f.Count() != 3)
        return f.Fail();
    SharedPointer<Lua::ScenarioInfoObject> scenario = f.Handle<Lua::ScenarioInfoObject>(1);
    std::optional<double> stageNumber = f.Number(2);
    std::optional<double> actionId = f.Number(3);
    SharedPointer<TerrainInstance> instance = scenario ? ScriptFrame::InstanceOf(*scenario) : SharedPointer<TerrainInstance>();
    if (!instance || !stageNumber || !actionId || !f.LockInstance(instance->id))
        return f.Fail();
    const std::optional<ScenarioProgress_t> progress =
        GetScenarioActionProgress(*instance, SaturateToInt64(*stageNumber), SaturateToInt64(*actionId));
    if (!progress)
        return f.Fail();
    return f.PushNumber(double(progress->done)) + f.PushNumber(double(progress->needed));
}

int IsInInstanceBody(ScriptFrame& f) {
    if (f.Count() != 1)
        return f.Fail();
    SharedPointer<CharacterBase> character = f.Character(1);
    if (!character || !f.LockCharacter(*character))
        return f.Fail();
    return f.PushBoolean(character->GetTerrainInstanceID() != ~uint64_t(0));
}

// The unsigned decimal number a text starts with (white space first skipped); 0 without digits.
uint64_t QuestIdFromText(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = uint64_t(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

int GetRelatedQuestBody(ScriptFrame& f) {
    if (f.Count() != 2)
        return f.Fail();
    SharedPointer<Lua::QuestIDObject> quest = f.Handle<Lua::QuestIDObject>(1);
    std::optional<std::string> wantedText = f.Text(2);
    if (!quest || quest->flags == 0 || !wantedText)
        return f.Fail();
    const uint64_t wanted = QuestIdFromText(*wantedText);
    auto found = [&](uint64_t id) {
        return f.PushObject(SharedPointer<LuaContext::Object_t>(new Lua::QuestIDObject(id, quest->sourceId, 1)));
    };
    // First the quests this one links to, breadth-first; a quest reached twice is walked once.
    std::deque<uint64_t> pending{quest->questId};
    std::set<uint64_t> visited{quest->questId};
    while (!pending.empty()) {
        const uint64_t id = pending.front();
        pending.pop_front();
        const GeneratedQuest* generated = Quest::GetGeneratedQuest(id);
        if (!generated)
            continue;
        if (generated->questId == wanted)
            return found(id);
        for (const GeneratedQuestLink& link : generated->links)
            if (visited.insert(link.generatedId).second)
                pending.push_back(link.generatedId);
    }
    // Then the quests that depend on it, through the link index.
    for (uint64_t id : QuestDependents(quest->questId)) {
        const GeneratedQuest* generated = Quest::GetGeneratedQuest(id);
        if (generated && generated->questId == wanted)
            return found(id);
    }
    return f.PushNil();
}

} // namespace

int Lua::GetEncounter(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, GetEncounterBody); }
int Lua::GetEncounterNPC(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return NpcAt(f, false); });
}
int Lua::GetEncounterActiveNPC(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return NpcAt(f, true); });
}
int Lua::GetEncounterNPCs(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return NpcList(f, false); });
}
int Lua::GetEncounterActiveNPCs(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return NpcList(f, true); });
}
int Lua::IsCompleted(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, IsCompletedBody); }
int Lua::GetScenarioActionProgress(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::Nothing, GetScenarioActionProgressBody);
}
int Lua::IsInInstance(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, IsInInstanceBody); }
int Lua::GetRelatedQuest(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, GetRelatedQuestBody); }
