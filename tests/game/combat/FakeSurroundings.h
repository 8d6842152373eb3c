#pragma once
// The surroundings of the combat tests and benchmarks: who stands around a place (the characters
// a test puts there), the online players, the timed events filed and the animations sent,
// recorded; and characters without weapons or talents for the damage evaluation. One thread at a time, except gathering (read-only) and the counter.
#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include "core/TickEvent.h"
#include "damage/DamageHosts.h"
#include "game/combat/CombatCharacters.h"
#include "game/combat/CombatSurroundings.h"
#include "net/packets/CombatPackets.h"
#include "world/characters/CharacterBase.h"

class FakeSurroundings final : public CombatSurroundings {
public:
    struct Filed_t {
        SharedPointer<TickEvent> event;
        TIME at;
    };
    explicit FakeSurroundings(CombatCharacters& characters) : characters_(characters) {}

    void CollectCharactersInRadius(Terrain& terrain, const VECTOR3<double>& position, double radius, uint64_t instanceId,
                                   std::vector<SharedPointer<CharacterBase>>& out) override {
        ++gatherings;
        for (const SharedPointer<CharacterBase>& c : around)
            if (c->GetTerrain().get() == &terrain && c->GetTerrainInstanceID() == instanceId &&
                (c->GetPosition() - position).GetLength() <= radius)
                out.push_back(c);
        if (afterGathering)
            afterGathering();
    }
    SharedPointer<CharacterBase> GetOnlinePlayer(uint64_t id) override {
        for (const SharedPointer<CharacterBase>& c : online)
            if (c->GetID() == id)
                return c;
        return {};
    }
    void FileTimedDamage(const SharedPointer<TickEvent>& event, TIME at) override { filed.push_back({event, at}); }
    void SendToNearbyPlayers(Terrain&, const VECTOR3<double>& position, uint64_t,
                             const SharedPointer<NetworkPacket>& packet) override {
        if (auto* animation = dynamic_cast<NetworkPacketDamageAnimation*>(packet.get()))
            animations.push_back({animation->element, position});
    }
    CombatCharacters& Characters() override { return characters_; }

    /// Runs the earliest filed event at its due time (its filing time plus its interval) and
    /// forgets it; false when none is filed.
    bool RunNext() {
        if (filed.empty())
            return false;
        auto first = std::min_element(filed.begin(), filed.end(), [](const Filed_t& a, const Filed_t& b) {
            return Due(a) < Due(b);
        });
        Filed_t next = *first;
        filed.erase(first);
        next.event->due = Due(next);
        next.event->DoTickAction();
        next.event->Cancel();
        return true;
    }
    static TIME Due(const Filed_t& f) { return f.at + TIME::FromMilliseconds(f.event->interval); }

    struct Animation_t {
        NetworkPacketDamageAnimation::Element_t element;
        VECTOR3<double> place;
    };
    std::vector<SharedPointer<CharacterBase>> around;
    std::vector<SharedPointer<CharacterBase>> online;
    std::function<void()> afterGathering;
    std::vector<Filed_t> filed;
    std::vector<Animation_t> animations;
    std::atomic<int> gatherings{0};

private:
    CombatCharacters& characters_;
};

/// Characters without weapons or talents, on open ground.
class BareCharacters final : public DamageCharacterHost {
public:
    double SweepThroughTerrain(const SharedPointer<CharacterBase>&, Terrain&, const CollisionRay<double>&, double length,
                               TIME, const PhaseSet_t&, uint64_t, bool) override {
        return length;
    }
    bool GetAbilityWeaponType(const CharacterBase&, const Ability&, std::string&) override { return false; }
    uint8_t GetTalentRank(const CharacterBase&, uint64_t) override { return 0; }
    void FillTargetFacts(const CharacterBase&, const CharacterBase*, NpcAbility_t::CandidateFacts_t&) override {}
};
