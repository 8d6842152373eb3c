#pragma once
// What start-up installs for the player hosts whose subsystems are not built yet.
#include "items/Item.h"
#include "quests/Quest.h"
#include "terrain/TerrainHosts.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerCrafting.h"
#include "world/players/PlayerValues.h"
#include "world/players/SlashCommands.h"

// Stand-in (subsystem 24): the quest runtime and the server's generated-quest table are not built; a player holds no generated quests, a received generated quest cannot be read (a hand-over or quest part carrying one is refused) and a quest part that ends a quest fails.
class NoQuestRuntime final : public PlayerQuestsHost {
public:
    std::vector<std::pair<uint64_t, SharedPointer<const GeneratedQuest>>> HeldGeneratedQuests(Player_t&) override {
        return {};
    }
    SharedPointer<const GeneratedQuest> TableQuestOf(Player_t&, const QuestID_t&) override { return {}; }
    Network::CBuffer_t ReadGeneratedQuest(Network::CBuffer_t in, uint32_t, SharedPointer<const GeneratedQuest>& quest) override {
        quest.Release();
        return in;
    }
    void RegisterGeneratedQuest(Player_t&, uint64_t, const SharedPointer<const GeneratedQuest>&) override {}
    const GeneratedQuest* GetGeneratedQuest(const SharedPointer<Player_t>&, const QuestID_t&) override { return nullptr; }
    void RemoveAcceptedQuest(const SharedPointer<Player_t>&, const GeneratedQuest&, uint64_t) override {}
};

// Stand-in (subsystem 20): experience and level-ups are not built; a batch that grants experience is refused before it changes anything, and the administrators' /addxp grants nothing and answers nothing.
class NoExperience final : public PlayerExperienceHost {
public:
    bool CanGrantExperience() const override { return false; }
    bool AddExperience(const SharedPointer<Player_t>&, uint32_t, Lockable&, AtomicPlayerActionPart::PlayerAction&) override {
        return false;
    }
};

// Stand-in (subsystem 20): the character event that describes an online player is not built; the administrators' /gamemode changes the mode and answers, but the player, its party and the players near it are sent no description of the change; waits for the players' character-event builder.
class NoCharacterEvents final : public CharacterEventHost {
public:
    SharedPointer<NetworkPacket> CreateCharacterEvent(const SharedPointer<Player_t>&) override { return {}; }
};

// Stand-in (subsystems 23 and 24): the quest definitions (references between quests, the
// dependency index) and the quest runtime (progress of generated quests, re-evaluating
// objectives, availability) are not built; the refresh of a player's quests sends the progress
// records the player holds and nothing on behalf of a generated quest. Generated quests are
// looked up in the quest registry, which holds none until the quest definitions are built.
class NoQuestRefresh final : public QuestRefreshHost {
public:
    const GeneratedQuest* FindGeneratedQuest(uint64_t generatedId) override {
        return Quest::GetGeneratedQuest(generatedId);
    }
    std::vector<uint64_t> ReferencedQuests(const GeneratedQuest&) override { return {}; }
    std::vector<uint64_t> DependentQuests(uint64_t) override { return {}; }
    void SendQuestProgress(const SharedPointer<Player_t>&, const GeneratedQuest&, uint64_t, bool) override {}
    void ReevaluateQuests(const SharedPointer<Player_t>&) override {}
};

// Stand-in (subsystem 9): no plugin call yet hands a value handler the entity, the other character, the percentage, the base and an item with its stack (items are not wrapped for scripts) and reads a number and a flag back, so the script handlers of "data/stats.xml" entries, item modifiers and talent events are not called: each counts as a plugin the thread lacks and adds nothing (their factors and procs still apply); waits for the script calls of value handlers.
class NoValueScripts final : public PlayerValueScriptHost {
public:
    bool CallValueScript(const std::string&, uint64_t, uint64_t, TIME, const SharedPointer<Entity>&,
                         const SharedPointer<Entity>&, double, double, const Item*, const InventoryItem_t*,
                         std::vector<std::function<void()>>*, ValueScriptResult_t&) override {
        return false;
    }
};

// Stand-in (subsystem 20): recipes are not loaded yet, so every crafting request stops silently as one for an unknown recipe does; waits for the recipes and the crafting rules of the items.
class NoRecipes final : public CraftingHost {
public:
    bool FindRecipe(uint64_t, CraftingRecipe_t&) override { return false; }
    bool CanCraftRecipeAt(const SharedPointer<Terrain>&, const VECTOR3<double>&, uint64_t, const CraftingRecipe_t&) override {
        return false;
    }
    bool HasEnoughCraftingMaterial(Player_t&, const CraftingRecipe_t&, bool, const CraftingMaterialSlots&) override {
        return false;
    }
    bool Craft(const SharedPointer<Player_t>&, const CraftingRecipe_t&, bool, const CraftingMaterialSlots&) override {
        return false;
    }
};
