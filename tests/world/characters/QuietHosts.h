#pragma once
// The hosts of the character rules as a world without players stored elsewhere, NPCs, quest
// areas or damage resolution answers them. The whole program runs with one installed
// (QuietHosts.cpp); a test derives from it, overrides what it watches and installs its fake
// with ScopedHost for the interfaces it overrides.
#include "core/Host.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/Entity.h"

class QuietCharacterHosts : public PlayerEntityHost,
                            public NpcObserverHost,
                            public NpcHost,
                            public QuestAreaHost,
                            public CombatHost {
public:
    bool IsStoredElsewhere(const Entity&) override { return false; }
    void AppendBuffUpdatePart(const Entity&, TIME, const BuffCauserKey_t&, uint64_t, const SharedPointer<CharacterBuff>&,
                              AtomicPlayerActionParts&) override {}
    void SendAtomicPlayerAction(const Entity&, AtomicPlayerActionParts&) override {}
    void SendToPartyAndNearby(const SharedPointer<Entity>&, const SharedPointer<NetworkPacket>&, Lockable&) override {}
    void SendToNpcObservers(const SharedPointer<Entity>&, const SharedPointer<NetworkPacket>&, Lockable&) override {}
    bool FindFaction(uint64_t, uint64_t&) override { return false; }
    void RemoveNpcFromWorld(uint64_t) override {}
    bool FindQuestArea(uint64_t, uint16_t, QuestArea_t&) override { return false; }
    bool ApplyBuffDamage(const BuffDamage_t&) override { return true; }
    void FireBuffAbilityDamage(const SharedPointer<CharacterBase>&, const SharedPointer<CharacterBase>&, uint64_t,
                               uint16_t, TIME) override {}
};
