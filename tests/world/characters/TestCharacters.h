#pragma once
// Small concrete characters for the tests of the entity model: the players, NPCs and vehicles
// of the game are built on the same bases by their own subsystems.
#include <optional>
#include <set>
#include <string>

#include <string_view>
#include <vector>

#include "rules/Buff.h"
#include "rules/ValueRequestState.h"
#include "terrain/TerrainHandle.h"
#include "terrain/VoxelModel.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/CharacterBuff.h"

class TestCharacter final : public Character_t {
public:
    TestCharacter(EBuffCauser kind, uint64_t id) : Character_t({}, {}, {}, 1.0), kind_(kind), id_(id) {}
    ~TestCharacter() override { Entity::UnregisterAllBuffs(*this, buffs); }

    EBuffCauser GetEntityType() const override { return kind_; }
    bool IsAttackable() const override { return attackableFlag; }
    BuffMap& GetBuffs() override { return buffs; }
    const BuffMap& GetBuffsConst() const override { return buffs; }
    uint8_t GetOwnLevel(const Entity* observer) const override {
        return observer && levelSeenByOthers ? *levelSeenByOthers : level;
    }
    uint8_t GetLevel(const Entity*) const override { return level; }
    double GetValue(const std::string& key, double defaultValue) const override {
        return key == ownKey ? ownValue : defaultValue;
    }
    /// The first key of the list that is `ownKey` gives `ownValue`.
    double GetValue(const std::vector<std::string>& keys, double defaultValue) const override {
        for (const std::string& key : keys)
            if (key == ownKey)
                return ownValue;
        return defaultValue;
    }
    /// The character's own modifiers: `ownModifiers` adds to the value for each key it names;
    /// `firingKey` among the keys leaves a record that applies `firing` once.
    double ModifyValue(const ValueRequest_t& request, const std::vector<std::string>& keys, double value) override {
        for (const std::string& key : keys) {
            if (auto found = ownModifiers.find(key); found != ownModifiers.end())
                value += found->second;
            if (request.state && firing && key == firingKey)
                request.state->records.push_back({firing, 0});
        }
        return Character_t::ModifyValue(request, keys, value);
    }
    using Character_t::ModifyValue;
    SharedMutex& GetMutex() const override {
        return kind_ == BUFFCAUSER_NPC ? GetNpcStripeMutex(id_) : GetEntityProcessMutex();
    }

    SharedPointer<Terrain> GetTerrain() const override { return terrain; }
    SharedPointer<VoxelModel_t> GetModel() const override { return {}; }
    CharacterContext_t GetCharacterContext() const override { return context; }
    bool IsDead() const override { return dead; }
    VECTOR3<double> GetPosition() const override { return position; }
    VECTOR3<double> GetRotation() const override { return rotation; }
    const uint64_t* GetIDPointer() const override { return &id_; }
    VECTOR3<int64_t> GetBlockSize() const override { return {1, 2, 1}; }
    const PhaseSet_t& GetPhases() const override { return phases; }
    bool IsInAllPhases() const override { return false; }
    double GetDamageMultiplier() const override { return 1.0; }
    double GetDamageTakenMultiplier() const override { return 1.0; }
    double GetCriticalHitChance() const override { return 0.0; }
    double GetLevelScalingBase() const override { return levelScalingBase; }
    double GetHealthFraction() const override { return healthFraction; }
    uint32_t GetCharacterType() const override {
        return kind_ == BUFFCAUSER_PLAYER ? 1 : kind_ == BUFFCAUSER_VEHICLE ? 2 : 0;
    }
    double GetGroupScalingFactor() const override { return 1.0; }
    bool IsRemovedFromWorld() const override { return removed; }
    SharedPointer<CharacterBase> GetCombatTarget() const override { return combatTarget; }
    bool HasInteractionObject() const override { return interacting; }
    uint64_t GetInteractionObjectID() const override { return 0; }
    uint64_t GetTerrainInstanceID() const override { return instanceId; }
    bool IsInCombat() const override { return !threat.empty() || !combatPartners.empty(); }
    void SetRotation(const VECTOR3<double>& r) override { rotation = r; }
    bool IsValidTarget() const override { return validTarget; }
    void ReportLeftCombat() override { ++leftCombatReports; }
    VECTOR3<double> GetExtents() const override { return {0.5, 1.0, 0.5}; }
    uint64_t GetAttribute(const std::string& name) const override {
        auto found = attributes.find(name);
        return found == attributes.end() ? 0 : found->second;
    }
    uint64_t GetSpeciesID() const override { return 0; }
    void HandleAchievementEvent(std::string_view eventName) override { achievementEvents.emplace_back(eventName); }
    // Stands for a holder whose talent fires on `firingKey`: the in-context slot leaves a
    // record that applies `firing` once (none without a request state), then the buff stage.
    using Character_t::ModifyValueInContext;
    double ModifyValueInContext(const ValueRequest_t& request, const std::string& key, double value) override {
        if (request.state && firing && key == firingKey)
            request.state->records.push_back({firing, 0});
        return Character_t::ModifyValueInContext(request, key, value);
    }

    BuffMap buffs;
    SharedPointer<Terrain> terrain;
    VECTOR3<double> position{};
    VECTOR3<double> rotation{};
    bool dead = false;
    double healthFraction = 1.0;
    double levelScalingBase = 1.0;
    std::vector<std::string> achievementEvents;
    bool attackableFlag = false;
    uint8_t level = 1;
    std::optional<uint8_t> levelSeenByOthers; // GetOwnLevel with an observer, when set
    SharedPointer<CharacterBase> combatTarget;
    std::string ownKey;
    double ownValue = 0.0;
    CharacterContext_t context;
    std::map<std::string, uint64_t> attributes;
    std::map<std::string, double> ownModifiers;
    std::string firingKey;
    SharedPointer<const Buff> firing;
    PhaseSet_t phases;
    uint64_t instanceId = ~uint64_t(0);
    bool validTarget = true;
    bool interacting = false; // uses an interaction object
    bool removed = false;
    int leftCombatReports = 0;

private:
    EBuffCauser kind_;
    uint64_t id_;
};

/// A space object: only the entity base.
class TestSpaceObject final : public Entity {
public:
    explicit TestSpaceObject(uint64_t id) : id_(id) {}
    BuffMap& GetBuffs() override { return buffs; }
    const BuffMap& GetBuffsConst() const override { return buffs; }
    uint64_t GetID() const override { return id_; }
    BuffMap buffs;

private:
    uint64_t id_;
};

inline SharedPointer<TestCharacter> MakeCharacter(EBuffCauser kind, uint64_t id) {
    return SharedPointer<TestCharacter>(new TestCharacter(kind, id));
}

/// A definition with the given id; the test adjusts the rest.
inline SharedPointer<Buff> MakeDefinition(uint64_t id, uint32_t maxStacks = 5) {
    SharedPointer<Buff> definition(new StackableBuff);
    definition->id = id;
    definition->name = "Buff" + std::to_string(id);
    definition->maxStacks = maxStacks;
    return definition;
}

/// A buff of `definition` on `carrier`, driven by a stackable event of `durationMs` that starts at
/// `start` (not filed on any scheduler), with `stacks` stacks.
inline SharedPointer<CharacterBuff> MakeBuff(const SharedPointer<const Buff>& definition,
                                             const SharedPointer<Entity>& carrier, uint32_t durationMs, TIME start,
                                             uint32_t stacks = 1, const SharedPointer<Entity>& caster = {}) {
    auto* buff = new CharacterBuffWithEvent(definition, caster, false);
    SharedPointer<CharacterBuff> shared(buff);
    buff->stacks = stacks;
    buff->event.Reset(new TickEventStackableBuff(carrier, caster, Entity::GetCauserKey(caster, *definition),
                                                 definition, durationMs, definition->onAddStack, start));
    return shared;
}
