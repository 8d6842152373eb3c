#pragma once
// What start-up installs for the player hosts whose subsystems are not built yet.
#include "items/Item.h"
#include "terrain/TerrainHosts.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerCrafting.h"
#include "world/players/PlayerValues.h"
#include "world/players/QuestItemUseHost.h"
#include "world/players/SlashCommands.h"

// Stand-in (subsystem 20): the character event that describes an online player is not built; the administrators' /gamemode changes the mode and answers, but the player, its party and the players near it are sent no description of the change; waits for the players' character-event builder.
class NoCharacterEvents final : public CharacterEventHost {
public:
    SharedPointer<NetworkPacket> CreateCharacterEvent(const SharedPointer<Player_t>&) override { return {}; }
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

// Stand-in (subsystem 24): the quest definitions' quest items and the objectives' item use are not built; no quest takes a quest item, so using one advances nothing; waits for the quest runtime's objectives.
class NoQuestItemUse final : public QuestItemUseHost {
public:
    std::optional<std::vector<uint16_t>> QuestItemObjectives(uint64_t, uint64_t) override { return std::nullopt; }
    Answer_t ItemUsed(Player_t&, const QuestID_t&, uint16_t, const SharedPointer<Terrain>&, bool) override {
        return {};
    }
};
