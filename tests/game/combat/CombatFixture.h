#pragma once
// Two or three small characters, a fake view of what the combat rules read of NPCs, players and
// vehicles (health, rank, vitals, parties, what a player's client hears), and a resolution over
// them: the fixture of the damage and combat-state tests.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Host.h"
#include "core/Mutex.h"
#include "damage/AbilityDamageContext.h"
#include "game/combat/CombatCharacters.h"
#include "game/combat/DamageRecords.h"
#include "game/combat/DamageResolution.h"
#include "net/NetworkPacket.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/game/combat/FakeCombatCharacters.h"
#include "tests/game/combat/ResolutionHosts.h"
#include "tests/rules/RulesTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/world/characters/QuietHosts.h"
#include "tests/world/characters/TestCharacters.h"
#include "world/characters/CombatStateHost.h"
#include "world/characters/DamageCall.h"

/// The packets delivered to the viewers of NPCs and players, by the character they are about.
class RecordingViewers final : public QuietCharacterHosts {
public:
    void SendToPartyAndNearby(const SharedPointer<Entity>& about, const SharedPointer<NetworkPacket>& packet,
                              Lockable&) override {
        delivered.emplace_back(about.get(), packet);
    }
    void SendToNpcObservers(const SharedPointer<Entity>& about, const SharedPointer<NetworkPacket>& packet,
                            Lockable&) override {
        delivered.emplace_back(about.get(), packet);
    }
    /// The damage elements delivered about `about`, in order.
    std::vector<NetworkPacketDamage::Element_t> DamageAbout(const Entity* about) const {
        std::vector<NetworkPacketDamage::Element_t> out;
        for (const auto& [entity, packet] : delivered)
            if (auto* damage = dynamic_cast<NetworkPacketDamage*>(packet.get()); damage && entity == about)
                out.push_back(damage->element);
        return out;
    }
    std::vector<std::pair<const Entity*, SharedPointer<NetworkPacket>>> delivered;
};

/// A player (id 1, level 10) attacks a hostile NPC (id 2, level 10); both stand in one place.
/// The NPC, of no faction, is hostile toward players by its own default attitude.
struct Combat_f : RulesData_f, ::testing::Test {
    Combat_f() {
        player->level = 10;
        npc->level = 10;
        player->context = Context(kContextPlayer, 1, player.get());
        npc->context = Context(kContextNpc, 0, npc.get()); // no faction: its own attitude counts
        npc->context.defaultAttitude = ATTITUDE_HOSTILE;
        characters.vitals[player.get()] = {1000, 1000, 50, 80, 100};
    }
    // Threat entries hold their opponents: a fight left open would keep both sides alive.
    ~Combat_f() override {
        for (const SharedPointer<TestCharacter>& c : {player, npc}) {
            c->threat.clear();
            c->combatPartners.clear();
        }
    }
    static CharacterContext_t Context(uint32_t kind, uint64_t faction, const CharacterBase* self) {
        CharacterContext_t c;
        c.kind = kind;
        c.factionId = faction;
        c.isPlayer = kind == kContextPlayer;
        c.character = self;
        return c;
    }

    /// One descriptor of `amount` against `target`, every modifier bit set, aimed at it.
    static AbilityDamage_DamageDesc_t Hit(const SharedPointer<CharacterBase>& target, double amount,
                                          const std::string& type = "Physical") {
        AbilityDamage_DamageDesc_t d;
        d.target = target;
        d.damageType = type;
        d.amount = amount;
        d.directHit = true;
        return d;
    }
    /// A call from the player at the NPC (ability 0 unless told), seeded so that rolls repeat.
    ApplyDamageCall_t Call(const std::vector<AbilityDamage_DamageDesc_t>& descs) {
        ApplyDamageCall_t call;
        call.descs = &descs;
        call.attacker = player;
        call.primaryTarget = npc;
        call.time = kNow;
        call.seed = 12345;
        return call;
    }
    /// Resolves through the characters' entry point under a multi-lock of the player and the
    /// NPC, as a caller holds it.
    void Resolve(ApplyDamageCall_t call) {
        MULTILOCK both(player->GetMutex(), npc->GetMutex());
        call.lock = &both;
        DamageCore::Apply(call);
    }

    static constexpr TIME kNow = TIME::FromMilliseconds(9000000);
    RecordingViewers viewers;
    ScopedHost<PlayerEntityHost> playerHost{viewers};
    ScopedHost<NpcObserverHost> npcHost{viewers};
    FakeCombatCharacters characters;
    DamageResolution resolution{characters};
    ResolutionHosts combatHosts{resolution};
    ScopedHost<CombatStateHost> combatStateHost{combatHosts};
    ScopedHost<DamageResolutionHost> damageHost{combatHosts};
    SharedPointer<TestCharacter> player = MakeCharacter(BUFFCAUSER_PLAYER, 1);
    SharedPointer<TestCharacter> npc = MakeCharacter(BUFFCAUSER_NPC, 2);
    TempFolder terrainFolder{"tessaroth-combat-terrain-"};
    SharedPointer<Terrain> testTerrain = TestGround(terrainFolder.Path("t") + "/").Handle();
};
