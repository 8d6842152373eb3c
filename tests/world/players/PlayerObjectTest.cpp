#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "items/ItemDefinitions.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CombatPackets.h"
#include "rules/Buff.h"
#include "world/characters/CharacterBuff.h"
#include "world/players/Player.h"
#include "world/players/PlayerServices.h"

namespace {

SharedPointer<Player_t> MakePlayer(uint64_t characterId = 7) {
    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    player->characterId = characterId;
    return player;
}

/// An observer of a given kind and level, optionally controlled by another entity.
class Observer final : public Entity {
public:
    Observer(EBuffCauser kind, uint8_t level) : kind_(kind), level_(level) {}
    EBuffCauser GetEntityType() const override { return kind_; }
    uint8_t GetLevel(const Entity*) const override { return level_; }
    Entity* GetControllingEntity() override { return controller ? controller : this; }
    BuffMap& GetBuffs() override { return buffs_; }
    const BuffMap& GetBuffsConst() const override { return buffs_; }
    uint64_t GetID() const override { return 1; }
    Entity* controller = nullptr;

private:
    EBuffCauser kind_;
    uint8_t level_;
    BuffMap buffs_;
};

} // namespace

TEST(PlayerObject, IsAPlayerCharacterWithItsOwnIdentity) {
    SharedPointer<Player_t> player = MakePlayer(42);
    const Entity& entity = *player;
    const CharacterBase& character = *player;
    EXPECT_EQ(entity.GetEntityType(), BUFFCAUSER_PLAYER);
    EXPECT_EQ(character.GetCharacterType(), 1u);
    EXPECT_EQ(entity.GetID(), 42u);
    EXPECT_EQ(player->GetPlayerId(), 42u) << "the network layer sees the same character id";
    EXPECT_TRUE(entity.IsAttackable());
    EXPECT_TRUE(entity.IsTargetable());
    EXPECT_EQ(player->GetRecipientId(), Player_t::kNone) << "a directly connected player has no home elsewhere";
    EXPECT_EQ(player->GetExtents(), (VECTOR3<double>{0.21875, 0.9375, 0.21875}));
    EXPECT_EQ(player->GetBlockSize(), (VECTOR3<int64_t>{1, 4, 1}));
    EXPECT_EQ(player->GetTerrainInstanceID(), Player_t::kNone);
    EXPECT_FALSE(player->HasInteractionObject());
    EXPECT_FALSE(player->HasInteractionBlock());
    EXPECT_EQ(player->GetInteractionBlockPosition(), (VECTOR3<int64_t>{-1, -1, -1}));
    EXPECT_EQ(player->GetLevelScalingBase(), 1.09);
    EXPECT_EQ(player->GetGroupScalingFactor(), 1.0);
    EXPECT_TRUE(std::isnan(player->glideValue));
    EXPECT_LT(player->positionRecord->positionTime, TIME::Now() - TIME(999999999)) << "position time starts 100 s back";
}

TEST(PlayerObject, LocksComeFromTheConstructionOrderNotTheCharacterId) {
    SharedPointer<Player_t> first = MakePlayer(5);
    SharedPointer<Player_t> second = MakePlayer(5);
    EXPECT_EQ(second->lockIndex, first->lockIndex + 1);
    EXPECT_NE(&first->GetMutex(), &second->GetMutex()) << "neighbours in construction order use different entries";
    SharedMutex& before = first->GetMutex();
    first->characterId = 900;
    EXPECT_EQ(&first->GetMutex(), &before) << "binding a character must not move the lock of a live object";
    EXPECT_EQ(&static_cast<const Entity&>(*first).GetMutex(), &static_cast<const NetworkPeer&>(*first).GetMutex());
}

TEST(PlayerObject, LevelAsObserversSeeIt) {
    SharedPointer<Player_t> player = MakePlayer();
    player->experienceRecord->level = 12;
    Observer otherPlayer(BUFFCAUSER_PLAYER, 30);
    Observer npc(BUFFCAUSER_NPC, 50);
    Observer controlledNpc(BUFFCAUSER_NPC, 50);
    controlledNpc.controller = &otherPlayer;

    struct Case {
        const char* what;
        bool inInstance;
        const Entity* observer;
        uint8_t want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"no observer", false, nullptr, 12},
             {"a player outside instances", false, &otherPlayer, 12},
             {"a player inside an instance sees its own level", true, &otherPlayer, 30},
             {"an NPC inside an instance", true, &npc, 12},
             {"an NPC controlled by a player, inside", true, &controlledNpc, 30},
             {"an NPC controlled by a player, outside", false, &controlledNpc, 12},
         }) {
        player->positionRecord->terrainInstanceId = c.inInstance ? 3 : Player_t::kNone;
        EXPECT_EQ(player->GetLevel(c.observer), c.want) << c.what;
        EXPECT_EQ(player->GetOwnLevel(c.observer), 12) << c.what;
    }
}

TEST(PlayerObject, HealthDecidesDeathAndTargeting) {
    SharedPointer<Player_t> player = MakePlayer();
    EXPECT_TRUE(player->IsDead()) << "a player without health is dead";
    EXPECT_FALSE(player->IsValidTarget());
    EXPECT_EQ(player->GetHealthFraction(), 0.0) << "no maximum: no division by zero";
    player->vitals->maxHealth = 400;
    player->vitals->health = 100;
    EXPECT_FALSE(player->IsDead());
    EXPECT_TRUE(player->IsValidTarget());
    EXPECT_EQ(player->GetHealthFraction(), 0.25);
}

TEST(PlayerObject, CombatTargetFallsBackToTheFirstThreatEntry) {
    SharedPointer<Player_t> player = MakePlayer(1);
    SharedPointer<Player_t> a = MakePlayer(2), b = MakePlayer(3);
    EXPECT_FALSE(player->GetCombatTarget()) << "no threat, no target";
    EXPECT_FALSE(player->IsInCombat());

    for (const SharedPointer<Player_t>& other : {a, b}) {
        player->threat[other.get()].threat = 10;
        player->combatPartners[other.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(other));
    }
    EXPECT_TRUE(player->IsInCombat());
    const CharacterBase* first = player->threat.begin()->first;
    const CharacterBase* second = std::next(player->threat.begin())->first;

    player->combatTarget = reinterpret_cast<uint64_t>(second);
    EXPECT_EQ(player->GetCombatTarget().get(), second);
    player->UpdateCombatTarget();
    EXPECT_EQ(player->combatTarget, reinterpret_cast<uint64_t>(second)) << "a target still in the map stays";

    player->threat.erase(second);
    EXPECT_EQ(player->GetCombatTarget().get(), first) << "a stale key answers the first entry";
    player->UpdateCombatTarget();
    EXPECT_EQ(player->combatTarget, 0u);
}

TEST(PlayerObject, InteractionBlockAndObject) {
    SharedPointer<Player_t> player = MakePlayer();
    EXPECT_TRUE(player->SetInteractionBlock(VECTOR3<int64_t>{4, 5, 6}, 9));
    EXPECT_TRUE(player->HasInteractionBlock());
    EXPECT_EQ(player->GetInteractionBlockPosition(), (VECTOR3<int64_t>{4, 5, 6}));
    EXPECT_EQ(player->GetInteractionType(), 9u);
    player->ClearInteraction();
    EXPECT_FALSE(player->HasInteractionBlock());
    EXPECT_EQ(player->GetInteractionType(), 0u);

    player->SetInteractionBlock(TerrainModelPosition_t{-1, -1, -1, 0}, 2);
    EXPECT_TRUE(player->HasInteractionBlock()) << "any of the four words counts, the model index too";

    player->SetInteractionObject(88, 4);
    EXPECT_TRUE(player->HasInteractionObject());
    EXPECT_EQ(player->GetInteractionObjectID(), 88u);
}

TEST(PlayerObject, RotationIsKeptAsFloats) {
    SharedPointer<Player_t> player = MakePlayer();
    player->SetRotation({0.1, 1.5, -2.0});
    EXPECT_EQ(player->GetRotation(), (VECTOR3<double>{double(0.1f), 1.5, -2.0}));
}

TEST(PlayerObject, OnlineRegistriesFindOnlyWhatIsFiled) {
    SharedPointer<Player_t> player = MakePlayer(1001);
    player->characterKey[0] = 0xAB;
    player->characterKey[7] = 0x01;
    EXPECT_FALSE(Player_t::GetPlayer(1001)) << "not online";
    EXPECT_FALSE(Player_t::GetPlayerByKey(player->characterKey));

    Player_t::AddOnlinePlayer(player);
    EXPECT_EQ(Player_t::GetPlayer(1001), player);
    EXPECT_EQ(Player_t::GetPlayerByKey(player->characterKey), player);
    CharacterKey_t other = player->characterKey;
    other[7] = 0x02;
    EXPECT_FALSE(Player_t::GetPlayerByKey(other)) << "keys compare on every word";
    EXPECT_EQ(Player_t::GetOnlinePlayers().count(1001), 1u);

    // A newer object of the same character replaced the entries: removing the old one keeps them.
    SharedPointer<Player_t> newer = MakePlayer(1001);
    newer->characterKey = player->characterKey;
    Player_t::AddOnlinePlayer(newer);
    Player_t::RemoveOnlinePlayer(*player);
    EXPECT_EQ(Player_t::GetPlayer(1001), newer);
    Player_t::RemoveOnlinePlayer(*newer);
    EXPECT_FALSE(Player_t::GetPlayer(1001));
    EXPECT_FALSE(Player_t::GetPlayerByKey(newer->characterKey));
}

TEST(PlayerObject, TakenOverPlayersAreCountedWhileTheyLive) {
    const uint64_t before = Player_t::GetTakenOverPlayerCount();
    SharedPointer<Player_t> host = MakePlayer(1);
    {
        SharedPointer<Player_t> carried(new Player_t(host->connection, 555, 3, host));
        EXPECT_EQ(Player_t::GetTakenOverPlayerCount(), before + 1);
        EXPECT_EQ(carried->GetRecipientId(), 555u) << "packets to it carry its id at home";
        EXPECT_EQ(carried->linkNumber, 3u);
        EXPECT_EQ(carried->hostPlayer.Lock(), host);
        EXPECT_EQ(carried->linkedId, Player_t::kNone);
    }
    EXPECT_EQ(Player_t::GetTakenOverPlayerCount(), before);
}

TEST(PlayerObject, StatPercentagesComeFromTheRatings) {
    ItemManager::Reset();
    ItemManager::InitializeStatRatingTable();
    SharedPointer<Player_t> player = MakePlayer();
    player->experienceRecord->level = 1;
    EXPECT_DOUBLE_EQ(player->GetCriticalHitChance(), 0.1) << "rating 0 answers the stat's base";
    EXPECT_DOUBLE_EQ(player->GetDamageTakenMultiplier(), 1.0);
    EXPECT_DOUBLE_EQ(player->GetHasteFactor(), 1.0);
    EXPECT_DOUBLE_EQ(player->GetStatPercentage("NoSuchStat", 500), 0.0) << "a stat without row counts as 0 and 0";

    player->vitals->stats["Willpower"] = 200;
    const double willpower = GetStatPercentage(0.0, 0.2, 1, 200);
    EXPECT_GT(willpower, 0.0);
    EXPECT_DOUBLE_EQ(player->GetWillpowerPercentage(), willpower);
    EXPECT_DOUBLE_EQ(player->GetDamageTakenMultiplier(), 1.0 - willpower);

    player->vitals->stats["Haste"] = 300;
    player->experienceRecord->level = 20;
    const Character_t& character = *player;
    EXPECT_DOUBLE_EQ(character.GetHasteFactor(), 1.0 - GetStatPercentage(0.0, 0.3, 20, 300))
        << "ability use asks any character; the player answers from its Haste rating";
    EXPECT_LT(character.GetHasteFactor(), 1.0);
    ItemManager::Reset();
}

TEST(PlayerObject, BuffsLiveInTheActiveRecord) {
    SharedPointer<Player_t> player = MakePlayer();
    SharedPointer<Entity> entity(player);
    SharedPointer<Buff> definition(new Buff);
    definition->id = 31;
    SharedPointer<CharacterBuff> buff(new CharacterBuffWithEvent(definition, {}, true));

    LOCK lock(player->GetMutex());
    Entity::AddBuff(entity, kSharedBuffCauser, buff);
    EXPECT_EQ(Entity::GetBuff(entity, kSharedBuffCauser, 31), buff);
    EXPECT_EQ(player->buffs.GetPrimary().buffs.size(), 1u);

    player->buffs.UseSubstitute();
    Entity::RemoveBuff(entity, kSharedBuffCauser, 31);
    EXPECT_FALSE(Entity::GetBuff(entity, kSharedBuffCauser, 31)) << "the substitute copy answers now";
    EXPECT_EQ(player->buffs.GetPrimary().buffs.size(), 1u) << "the primary copy keeps the committed state";
    player->buffs.UsePrimary();
    EXPECT_EQ(Entity::GetBuff(entity, kSharedBuffCauser, 31), buff);
}

TEST(PlayerObject, PacketsAboutThePlayerReachItsConnection) {
    RegisterPlayerPeers();
    SharedPointer<Player_t> player = MakePlayer();
    player->loginState = ELoginState::InWorld;
    EXPECT_FALSE(EntityServices::isStoredElsewhere(*player));
    SharedPointer<NetworkPacket> packet(new NetworkPacketBuff(PacketIds_t{}, {}, NetworkPacketBuff::kType, 1));
    Entity::SendNetworkPacketToObservers(packet, SharedPointer<Entity>(player));
    {
        LOCK guard(player->connection->sendLock);
        ASSERT_EQ(player->connection->sendQueues[1].size(), 1u) << "queue 1: the player's party and surroundings";
        EXPECT_EQ(player->connection->sendQueues[1].front()->packet, packet);
    }
    ClearSendQueues(*player); // the queued entry holds the player

    SharedPointer<Player_t> carried(new Player_t(player->connection, 9, 1, player));
    EXPECT_TRUE(EntityServices::isStoredElsewhere(*carried));
}

TEST(DualRecord, SubstituteCopyStandsInUntilThePrimaryReturns) {
    DualRecord_t<PlayerNameRecord_t> record;
    record->name = "Ada";
    EXPECT_FALSE(record.HasSubstitute());
    record.UseSubstitute().name = "Bea";
    EXPECT_TRUE(record.IsSubstituteActive());
    EXPECT_EQ(record->name, "Bea");
    EXPECT_EQ(record.GetPrimary().name, "Ada");
    record.UseSubstitute();
    EXPECT_EQ(record->name, "Bea") << "a constructed substitute is kept, not copied again";
    record.UsePrimary();
    EXPECT_FALSE(record.HasSubstitute());
    EXPECT_EQ(record->name, "Ada");
}

TEST(PlayerObject, GameModesDecideProtectionAndSpectating) {
    struct Case {
        uint32_t mode;
        bool creativeOrAbove, spectatorOrAdmin;
        uint32_t flags;
    };
    using namespace ContextFlags;
    for (const Case& c : std::initializer_list<Case>{
             {0, false, false, 0},
             {1, false, false, 1},
             {2, true, false, 2 | protectedMode},
             {4, true, true, 4 | protectedMode | spectator},
             {5, true, true, 5 | protectedMode},
         }) {
        SharedPointer<Player_t> player = MakePlayer();
        player->gameMode = c.mode;
        EXPECT_EQ(player->IsCreativeOrAbove(), c.creativeOrAbove) << c.mode;
        EXPECT_EQ(player->IsSpectatorOrAdmin(), c.spectatorOrAdmin) << c.mode;
        EXPECT_EQ(player->IsOutsideInstancesAndNotSpectator(), c.mode != 4) << c.mode;
        const CharacterContext_t context = player->GetCharacterContext();
        EXPECT_EQ(context.kind, kContextPlayer);
        EXPECT_EQ(context.isPlayer, 1);
        EXPECT_EQ(context.flags, c.flags) << c.mode;
        EXPECT_EQ(context.character, player.get());
    }
    SharedPointer<Player_t> inside = MakePlayer();
    inside->positionRecord->terrainInstanceId = 12;
    EXPECT_FALSE(inside->IsOutsideInstancesAndNotSpectator());
}
