/*
 * Checks the player object against bare instances: each test builds players with MakePlayer,
 * writes straight into their records (position, vitals, inventory, abilities) and then asks the
 * object what follows from them. Handles, locks and the online registries come first, then levels,
 * threat, quests and buffs, then abilities and items, and last the journey of a buff change from a
 * visiting player to its home. Armory, Equip and DefinitionFakes stand in for the item, species
 * and profession loaders of the ability tests. Species, professions, the rating table, registered
 * buffs and online players are process-wide state, so a test that fills one empties it again, and
 * later tests count on finding it empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "core/Host.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CombatPackets.h"
#include "rules/Buff.h"
#include "world/characters/CharacterBuff.h"
#include "rules/RuleDefinitions.h"
#include "tests/terrain/support/TestTerrains.h"
#include "terrain/TerrainViewers.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandle.h"
#include "world/npcs/NpcDefinitions.h"
#include "world/players/PlayerServices.h"

namespace {

// The id is written after construction, so it plays no part in how the player gets its lock. The
// player has connection data of its own but is not filed as online; a test that needs the
// registries has to add it itself.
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
    // Answers itself when nobody controls it, so a caller can ask the result for its kind and
    // level without a null check.
    Entity* GetControllingEntity() override { return controller ? controller : this; }
    BuffMap& GetBuffs() override { return buffs_; }
    const BuffMap& GetBuffsConst() const override { return buffs_; }
    uint64_t GetID() const override { return 1; }
    // Borrowed, not owned: the controlling entity has to outlive this observer, as two locals of
    // one test do.
    Entity* controller = nullptr;

private:
    EBuffCauser kind_;
    uint8_t level_;
    BuffMap buffs_;
};

} // namespace

// The identity is read through Entity and CharacterBase references, so the answers come from the
// overrides that other code reaches through those bases, not from members of the player class
// alone.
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
    // Exact comparison works because 0.21875 (7/32) and 0.9375 (15/16) have exact binary forms.
    EXPECT_EQ(player->GetExtents(), (VECTOR3<double>{0.21875, 0.9375, 0.21875}));
    EXPECT_EQ(player->GetBlockSize(), (VECTOR3<int64_t>{1, 4, 1}));
    EXPECT_EQ(player->GetTerrainInstanceID(), Player_t::kNone);
    EXPECT_FALSE(player->HasInteractionObject());
    EXPECT_FALSE(player->HasInteractionBlock());
    EXPECT_EQ(player->GetInteractionBlockPosition(), (VECTOR3<int64_t>{-1, -1, -1}));
    EXPECT_EQ(player->GetLevelScalingBase(), 1.09);
    EXPECT_EQ(player->GetGroupScalingFactor(), 1.0);
    // NaN is unequal to every value, itself included, so an equality check could not detect it.
    EXPECT_TRUE(std::isnan(player->movement.glideValue));
    // The bound is one unit short of 1000000000. With a start exactly that far back, the strict
    // comparison holds even if the clock has not advanced between constructing the player and this
    // line.
    EXPECT_LT(player->positionRecord->positionTime, TIME::Now() - TIME(999999999)) << "position time starts 100 s back";
}

// Code that knows the player class only by name converts handles through PlayerHandle.h and
// drops them through the one release compiled with the class.
TEST(PlayerObject, HandlesConvertToTheSameObjectAndTheLastOneDeletesIt) {
    // The smallest peer that is not a player. PeerAsPlayer needs a real object of another class to
    // refuse, since an empty handle would give an empty result for a different reason.
    struct OtherPeer final : NetworkPeer {
        PlayerNetworkData_t* GetNetworkData() const override { return nullptr; }
        bool IsRemovedFromWorld() const override { return false; }
        bool IsLinkConnection() const override { return false; }
        uint64_t GetRecipientId() const override { return 0; }
        uint64_t GetPlayerId() const override { return 0; }
        void AddPlayerJob(const SharedPointer<QueueJob>&) override {}
        void DropPlayerJobs() override {}
        SharedMutex& GetMutex() const override { return lock; }
        void Disconnect(LOCK&) override {}
        mutable SharedMutex lock;
    };
    SharedPointer<Player_t> player = MakePlayer(42);
    // Watches the object's lifetime without prolonging it, which lets the end of the test tell
    // whether the last strong handle really deleted the player.
    const WeakPointer<Player_t> weak(player);
    SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
    // A player has several base classes, and a base subobject may lie at another address than the
    // whole object. The expected pointer is therefore made with static_cast instead of comparing
    // raw addresses.
    EXPECT_EQ(peer.get(), static_cast<NetworkPeer*>(player.get()));
    EXPECT_EQ(PeerAsPlayer(peer), player);
    EXPECT_EQ(PlayerAsCharacter(player).get(), static_cast<CharacterBase*>(player.get()));
    EXPECT_EQ(&PlayerAsCharacter(*player), static_cast<CharacterBase*>(player.get()));
    EXPECT_FALSE(PeerAsPlayer(SharedPointer<NetworkPeer>(new OtherPeer))) << "another kind of peer is no player";
    // An empty handle converts to an empty handle, so callers may convert first and test
    // afterwards.
    EXPECT_FALSE(PlayerAsPeer(SharedPointer<Player_t>()));

    // The handles made inside the checks above were temporaries and are gone by now, so after this
    // line the peer handle alone keeps the player alive. Its release then goes through the base
    // class handle and must still destroy the whole player.
    player = nullptr;
    EXPECT_TRUE(weak.Lock()) << "the peer handle still holds the player";
    peer = nullptr;
    EXPECT_FALSE(weak.Lock()) << "the last handle deleted it";
}

// Both players carry character id 5 on purpose: a lock chosen by id would give them the same
// entry.
TEST(PlayerObject, LocksComeFromTheConstructionOrderNotTheCharacterId) {
    SharedPointer<Player_t> first = MakePlayer(5);
    SharedPointer<Player_t> second = MakePlayer(5);
    // Exactly one apart holds because nothing else constructs a player between the two calls
    // above.
    EXPECT_EQ(second->GetLockIndex(), first->GetLockIndex() + 1);
    EXPECT_NE(&first->GetMutex(), &second->GetMutex()) << "neighbours in construction order use different entries";
    SharedMutex& before = first->GetMutex();
    first->characterId = 900;
    EXPECT_EQ(&first->GetMutex(), &before) << "binding a character must not move the lock of a live object";
    // Both bases declare GetMutex, and the casts choose which one is asked. If they answered
    // different mutexes, code locking through one base would not exclude code locking through the
    // other.
    EXPECT_EQ(&static_cast<const Entity&>(*first).GetMutex(), &static_cast<const NetworkPeer&>(*first).GetMutex());
}

// One table holds the player locks and the inventory locks: a key and the key 128 further name the
// same player entry, and a key's player entry is not its inventory entry.
TEST(PlayerObject, LockKeysWrapAndKeepPlayerAndInventoryEntriesApart) {
    Player_t::GetMutex(5).Lock();
    Player_t::GetMutex(5).Unlock();
    // 5 + 128 = 133 falls on entry 5 again. Two live players whose lock indices are 128 apart
    // therefore share one mutex, so code that locks two players must not assume it holds two
    // different ones.
    EXPECT_EQ(&Player_t::GetMutex(5), &Player_t::GetMutex(5 + 128));
    EXPECT_NE(&Player_t::GetMutex(5), &Player_t::GetInventoryMutex(5));
}

TEST(PlayerObject, LevelAsObserversSeeIt) {
    SharedPointer<Player_t> player = MakePlayer();
    player->experienceRecord->level = 12;
    Observer otherPlayer(BUFFCAUSER_PLAYER, 30);
    Observer npc(BUFFCAUSER_NPC, 50);
    Observer controlledNpc(BUFFCAUSER_NPC, 50);
    // Makes the player of level 30 answer for this NPC. Its own level 50 appears in no expected
    // value, so a result of 50 would mean the controller was not looked up.
    controlledNpc.controller = &otherPlayer;

    struct Case {
        const char* what;
        bool inInstance;
        const Entity* observer;
        uint8_t want;
    };
    // The observer's level replaces the player's own when two things hold together: the player is
    // inside an instance, and the entity controlling the observer is a player. For the controlled
    // NPC inside, the lookup goes from the NPC (50) to its controller (30) and answers 30;
    // outside, the same observer gets 12.
    for (const Case& c : std::initializer_list<Case>{
             {"no observer", false, nullptr, 12},
             {"a player outside instances", false, &otherPlayer, 12},
             {"a player inside an instance sees its own level", true, &otherPlayer, 30},
             {"an NPC inside an instance", true, &npc, 12},
             {"an NPC controlled by a player, inside", true, &controlledNpc, 30},
             {"an NPC controlled by a player, outside", false, &controlledNpc, 12},
         }) {
        // Any instance id other than kNone counts as being inside; the 3 has no further meaning
        // here.
        player->positionRecord->terrainInstanceId = c.inInstance ? 3 : Player_t::kNone;
        EXPECT_EQ(player->GetLevel(c.observer), c.want) << c.what;
        // Takes the same observer but disregards it, for callers that need the real level even
        // inside an instance.
        EXPECT_EQ(player->GetOwnLevel(c.observer), 12) << c.what;
    }
}

// A fresh player has health 0 and maximum 0, so it starts out dead and its health fraction has to
// be answered without dividing.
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

    // Threat is keyed by the raw character pointer, and the partner map adds a weak handle under
    // the same key. Neither keeps the opponent alive; the locals a and b do that here.
    for (const SharedPointer<Player_t>& other : {a, b}) {
        player->threat[other.get()].threat = 10;
        player->combatPartners[other.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(other));
    }
    EXPECT_TRUE(player->IsInCombat());
    // The entries are read from the map instead of being assumed to be a and b, because the keys
    // are pointers and their order follows the allocations, not the character ids.
    const CharacterBase* first = player->threat.begin()->first;
    const CharacterBase* second = std::next(player->threat.begin())->first;

    // The second entry is chosen so that a lookup which ignores the stored key and answers the
    // first entry would be noticed. The target is stored as the pointer's number, not as a handle,
    // so it has to be looked up in the threat map before use.
    player->combat.combatTarget = reinterpret_cast<uint64_t>(second);
    EXPECT_EQ(player->GetCombatTarget().get(), second);
    player->UpdateCombatTarget();
    EXPECT_EQ(player->combat.combatTarget, reinterpret_cast<uint64_t>(second)) << "a target still in the map stays";

    player->threat.erase(second);
    EXPECT_EQ(player->GetCombatTarget().get(), first) << "a stale key answers the first entry";
    player->UpdateCombatTarget();
    // Updating clears a key that has left the map to 0; it does not store the entry that
    // GetCombatTarget falls back to.
    EXPECT_EQ(player->combat.combatTarget, 0u);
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

    // The three coordinates keep the -1 that a player without a block answers, so the fourth word,
    // 0, is the one thing telling this position from none. A check of the coordinates alone would
    // miss it.
    player->SetInteractionBlock(TerrainModelPosition_t{-1, -1, -1, 0}, 2);
    EXPECT_TRUE(player->HasInteractionBlock()) << "any of the four words counts, the model index too";

    player->SetInteractionObject(88, 4);
    EXPECT_TRUE(player->HasInteractionObject());
    EXPECT_EQ(player->GetInteractionObjectID(), 88u);
}

TEST(PlayerObject, RotationIsKeptAsFloats) {
    SharedPointer<Player_t> player = MakePlayer();
    player->SetRotation({0.1, 1.5, -2.0});
    // 0.1 has no exact float form, so the stored value differs from the double 0.1 and the
    // expectation has to make the same detour through float. 1.5 and -2.0 are exact in both types
    // and need none.
    EXPECT_EQ(player->GetRotation(), (VECTOR3<double>{double(0.1f), 1.5, -2.0}));
}

TEST(PlayerObject, OnlineRegistriesFindOnlyWhatIsFiled) {
    SharedPointer<Player_t> player = MakePlayer(1001);
    // Two words far apart are set so that the key below, which differs in word 7 alone, still
    // agrees in word 0. A comparison that stopped early would take the two for equal.
    player->characterKey[0] = 0xAB;
    player->characterKey[7] = 0x01;
    EXPECT_FALSE(OnlinePlayers::GetPlayer(1001)) << "not online";
    EXPECT_FALSE(OnlinePlayers::GetPlayerByKey(player->characterKey));

    OnlinePlayers::AddOnlinePlayer(player);
    EXPECT_EQ(OnlinePlayers::GetPlayer(1001), player);
    EXPECT_EQ(OnlinePlayers::GetPlayerByKey(player->characterKey), player);
    CharacterKey_t other = player->characterKey;
    other[7] = 0x02;
    EXPECT_FALSE(OnlinePlayers::GetPlayerByKey(other)) << "keys compare on every word";
    OnlineCharacterKeys discovery; // what LAN discovery answers
    EXPECT_TRUE(discovery.IsPlayerKeyInWorld(player->characterKey));
    EXPECT_FALSE(discovery.IsPlayerKeyInWorld(other));
    EXPECT_EQ(OnlinePlayers::GetOnlinePlayers().count(1001), 1u);

    // A newer object of the same character replaced the entries: removing the old one keeps them.
    SharedPointer<Player_t> newer = MakePlayer(1001);
    newer->characterKey = player->characterKey;
    OnlinePlayers::AddOnlinePlayer(newer);
    // Removal goes by the object, not by its id or key: the old player shares both with the newer
    // one, yet the newer one's entries must survive. Otherwise a late cleanup of a replaced object
    // would take a character offline that is still playing.
    OnlinePlayers::RemoveOnlinePlayer(*player);
    EXPECT_EQ(OnlinePlayers::GetPlayer(1001), newer);
    // Also leaves the registries as they were found; an entry left behind would keep character
    // 1001 visible to later tests of the same process.
    OnlinePlayers::RemoveOnlinePlayer(*newer);
    EXPECT_FALSE(OnlinePlayers::GetPlayer(1001));
    EXPECT_FALSE(OnlinePlayers::GetPlayerByKey(newer->characterKey));
}

// A quest item asks for the state byte of a quest the player holds, by quest and source id.
TEST(PlayerObject, AcceptedQuestStatesForTheQuestItems) {
    // No connection data is passed, since the quest lookup works from the player's records alone.
    SharedPointer<Player_t> player(new Player_t({}));
    LOCK lock(player->GetMutex());
    player->questState->acceptedQuests[{7, 2}].state = 0x01000104; // the runtime's bits above the byte
    player->questState->acceptedQuests[{8, 2}].state = 1;
    PlayerAcceptedQuests quests;
    struct Case {
        uint64_t questId, sourceId;
        bool held;
        uint32_t state;
    };
    // 99 marks an output that was not written: for a quest the player does not hold, the lookup
    // answers false and leaves the caller's value alone. Quest 7 with source 3 fails although
    // quest 7 is held, because both ids must match. For the held one, 0x01000104 is cut to its low
    // byte, 4.
    for (const Case& c : {Case{7, 2, true, 4}, Case{8, 2, true, 1}, Case{7, 3, false, 99}, Case{9, 2, false, 99}}) {
        uint32_t state = 99;
        EXPECT_EQ(quests.FindQuestState(*player, c.questId, c.sourceId, state), c.held) << c.questId << "/" << c.sourceId;
        EXPECT_EQ(state, c.state) << c.questId << "/" << c.sourceId;
    }
}

TEST(PlayerObject, TakenOverPlayersAreCountedWhileTheyLive) {
    // The counter covers the whole process, so the checks compare with the value found at the
    // start instead of with 0.
    const uint64_t before = Player_t::GetTakenOverPlayerCount();
    SharedPointer<Player_t> host = MakePlayer(1);
    {
        // This constructor makes a player carried over another player's connection: it shares the
        // host's connection and takes the id at home, the link number and the host. It raises the
        // counter, and the end of this block destroys the player and lowers it again.
        SharedPointer<Player_t> carried(new Player_t(host->connection, 555, 3, host));
        EXPECT_EQ(Player_t::GetTakenOverPlayerCount(), before + 1);
        EXPECT_EQ(carried->GetRecipientId(), 555u) << "packets to it carry its id at home";
        EXPECT_EQ(carried->linkNumber, 3u);
        // The host is held weakly, so a carried player does not keep its host alive and code has
        // to lock the handle and check the result.
        EXPECT_EQ(carried->hostPlayer.Lock(), host);
        EXPECT_EQ(carried->links.linkedId, Player_t::kNone);
    }
    EXPECT_EQ(Player_t::GetTakenOverPlayerCount(), before);
}

TEST(PlayerObject, StatPercentagesComeFromTheRatings) {
    ItemManager::Reset();
    // Without the table there are no rows to turn ratings into percentages. It is process-wide,
    // which is why it is reset before being filled and again by the guard below.
    ItemManager::InitializeStatRatingTable();
    // Gone however the test ends: the table would give every later player a critical chance.
    struct ResetAtEnd {
        ~ResetAtEnd() { ItemManager::Reset(); }
    } resetAtEnd;
    SharedPointer<Player_t> player = MakePlayer();
    player->experienceRecord->level = 1;
    EXPECT_DOUBLE_EQ(player->GetCriticalHitChance(), 0.1) << "rating 0 answers the stat's base";
    EXPECT_DOUBLE_EQ(player->GetDamageTakenMultiplier(), 1.0);
    EXPECT_DOUBLE_EQ(player->GetHasteFactor(), 1.0);
    EXPECT_DOUBLE_EQ(player->GetStatPercentage("NoSuchStat", 500), 0.0) << "a stat without row counts as 0 and 0";

    player->vitals->stats["Willpower"] = 200;
    // The expectation is computed from the row's two values, the level and the rating, so it
    // checks that the player passes its own level and its own rating instead of repeating a result
    // by hand.
    const double willpower = GetStatPercentage(0.0, 0.2, 1, 200);
    EXPECT_GT(willpower, 0.0);
    EXPECT_DOUBLE_EQ(player->GetWillpowerPercentage(), willpower);
    EXPECT_DOUBLE_EQ(player->GetDamageTakenMultiplier(), 1.0 - willpower);

    player->vitals->stats["Haste"] = 300;
    // The level is changed along with the rating, so the haste check fails if the percentage were
    // still worked out for level 1.
    player->experienceRecord->level = 20;
    // Asking through the base class checks that the player overrides the question, since ability
    // use does not know which kind of character it is dealing with.
    const Character_t& character = *player;
    EXPECT_DOUBLE_EQ(character.GetHasteFactor(), 1.0 - GetStatPercentage(0.0, 0.3, 20, 300))
        << "ability use asks any character; the player answers from its Haste rating";
    EXPECT_LT(character.GetHasteFactor(), 1.0);
}

TEST(PlayerObject, BuffsLiveInTheActiveRecord) {
    SharedPointer<Player_t> player = MakePlayer();
    SharedPointer<Entity> entity(player);
    SharedPointer<Buff> definition(new StackableBuff);
    definition->id = 31;
    SharedPointer<CharacterBuff> buff(new CharacterBuffWithEvent(definition, {}, true));

    // Held for the rest of the test, because the buff calls below change and read the player's
    // state.
    LOCK lock(player->GetMutex());
    Entity::AddBuff(entity, kSharedBuffCauser, buff);
    EXPECT_EQ(Entity::GetBuff(entity, kSharedBuffCauser, 31), buff);
    EXPECT_EQ(player->buffs.GetPrimary().buffs.size(), 1u);

    // Copies the primary record and makes the copy the active one. Reads and changes through the
    // player now reach the copy, so the removal that follows leaves the primary untouched.
    player->buffs.UseSubstitute();
    Entity::RemoveBuff(entity, kSharedBuffCauser, 31);
    EXPECT_FALSE(Entity::GetBuff(entity, kSharedBuffCauser, 31)) << "the substitute copy answers now";
    EXPECT_EQ(player->buffs.GetPrimary().buffs.size(), 1u) << "the primary copy keeps the committed state";
    // Drops the copy together with its changes, so the removed buff is back. This is how tentative
    // changes are undone: nothing is repaired, the active record is simply switched.
    player->buffs.UsePrimary();
    EXPECT_EQ(Entity::GetBuff(entity, kSharedBuffCauser, 31), buff);
}

TEST(PlayerObject, PacketsAboutThePlayerReachItsConnection) {
    SharedPointer<Player_t> player = MakePlayer();
    player->loginState = ELoginState::InWorld;
    EXPECT_FALSE(Host<PlayerEntityHost>::Get().IsStoredElsewhere(*player));
    SharedPointer<NetworkPacket> packet(new NetworkPacketBuff(PacketIds_t{}, {}, NetworkPacketBuff::kType, 1));
    // The packet takes the path used for everything observers should see, and the player itself is
    // among the receivers.
    Entity::SendNetworkPacketToObservers(packet, SharedPointer<Entity>(player));
    {
        // The send queues are read under the connection's own lock, not the player's. The block
        // ends the guard before the queues are cleared below.
        LOCK guard(player->connection->sendLock);
        ASSERT_EQ(player->connection->sendQueues[1].size(), 1u) << "queue 1: the player's party and surroundings";
        EXPECT_EQ(player->connection->sendQueues[1].front()->packet, packet);
    }
    // The player owns its connection, the connection owns the queue and the queued entry holds the
    // player, so leaving the entry there would close a circle and neither would be freed.
    ClearSendQueues(*player); // the queued entry holds the player

    SharedPointer<Player_t> carried(new Player_t(player->connection, 9, 1, player));
    EXPECT_TRUE(Host<PlayerEntityHost>::Get().IsStoredElsewhere(*carried));
}

TEST(DualRecord, SubstituteCopyStandsInUntilThePrimaryReturns) {
    DualRecord_t<PlayerNameRecord_t> record;
    record->name = "Ada";
    EXPECT_FALSE(record.HasSubstitute());
    record.UseSubstitute().name = "Bea";
    EXPECT_TRUE(record.IsSubstituteActive());
    EXPECT_EQ(record->name, "Bea");
    EXPECT_EQ(record.GetPrimary().name, "Ada");
    // If the second call copied the primary again, the name would fall back to "Ada" and changes
    // made since the first call would be lost. Nested code may therefore ask for the substitute
    // without knowing whether one exists.
    record.UseSubstitute();
    EXPECT_EQ(record->name, "Bea") << "a constructed substitute is kept, not copied again";
    // Discards the substitute as well as deactivating it, so a later UseSubstitute starts from a
    // new copy of the primary.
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
    // The context flags carry the mode number itself in their low bits, with named bits added on
    // top. In these cases protection begins at mode 2, while the spectator bit belongs to mode 4
    // alone: mode 5 counts as spectator or admin but does not get the bit, and it still counts as
    // outside instances and not spectating.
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
    // The mode stays as constructed, so being in an instance is by itself enough to turn the
    // answer false.
    inside->positionRecord->terrainInstanceId = 12;
    EXPECT_FALSE(inside->IsOutsideInstancesAndNotSpectator());
}

namespace {

using WeaponType = ItemWeapon::WeaponType_t;

/// Weapon types and items as the loaders would make them: a one-handed "Sword", a "Dagger" whose
/// abilities also serve in the off hand, and a two-handed "Maul"; an armour piece that grants
/// "Shield Wall".
struct Armory {
    // The weapon items point at these members, so an Armory has to outlive its items and must not
    // be copied or moved. In return a test can change a type after construction and the items see
    // the change.
    WeaponType sword, dagger, maul;
    SharedPointer<const Item> swordItem, daggerItem, maulItem, armorItem;

    Armory() {
        sword.name = "Sword";
        sword.hand = WeaponType::HandEither;
        // The second number is the weapon level the ability needs. With the weapon level 6 used
        // below, 101 (needs 5) is granted and 102 (needs 7) is not.
        sword.abilities.push_back(std::make_unique<WeaponType::AbilityInfoLearnedByLevel>(101, 5));
        sword.abilities.push_back(std::make_unique<WeaponType::AbilityInfoLearnedByLevel>(102, 7));
        // The talent is left with its default id 0, which is why the tests give or take its rank
        // through entry 0 of the "Sword" talent points.
        sword.abilities.push_back(
            std::make_unique<WeaponType::AbilityInfoLearnedByTalent>(103, SharedPointer<const Talent>(new Talent)));
        sword.abilities.push_back(std::make_unique<WeaponType::AbilityInfoLearnedByOther>(104, 1));
        dagger.name = "Dagger";
        dagger.hand = WeaponType::HandEither;
        dagger.abilities.push_back(std::make_unique<WeaponType::AbilityInfoLearnedByLevel>(201, 5));
        // Off-hand use has a list of its own; an ability named only in the main list would not be
        // served from the off hand. Here 201 is in both.
        dagger.offhandAbilities.push_back(std::make_unique<WeaponType::AbilityInfoLearnedByLevel>(201, 5));
        maul.name = "Maul";
        maul.hand = WeaponType::HandBoth;
        swordItem = Weapon(7, sword);
        daggerItem = Weapon(8, dagger);
        maulItem = Weapon(9, maul);
        // Filled through a plain pointer because the handle it moves into gives const access only.
        auto* armor = new ItemArmor;
        armor->id = 20;
        armor->abilities = {"Shield Wall"};
        armorItem.Reset(armor);
    }
    static SharedPointer<const Item> Weapon(uint64_t id, const WeaponType& type) {
        auto* weapon = new ItemWeapon;
        weapon->id = id;
        // Stores the address, not a copy; the caller's type must stay where it is for as long as
        // the item is used.
        weapon->weaponType = &type;
        return SharedPointer<const Item>(weapon);
    }
};

// Writes the equipment slot directly, without any checks of the item. The tests use slot 4 for the
// main hand, 5 for the off hand and 0 for armour; an empty item handle empties the slot.
void Equip(Player_t& player, uint16_t slot, const SharedPointer<const Item>& item) {
    InventoryItem_t& stack = player.inventory->bags[PlayerInventory_t::kEquipmentBag].slots[slot];
    stack = item ? InventoryItem_t{item->id, {}, 0, 1, item} : InventoryItem_t{};
}

// Weapon types and species grant by id, professions and equipment by name, so a test fills in
// whichever its source looks at and leaves the other neutral.
Ability MakeAbility(uint64_t id, std::string name = "") {
    Ability ability;
    ability.id = id;
    ability.name = std::move(name);
    return ability;
}

// The species and professions a test installs in place of their loaders.
constexpr SpeciesAbility_t kSpecies3[] = {{301, 10, true}, {302, 11, true}, {303, 1, false}};
// Each grant pairs a profession with the skill it needs. The test player has skill 50 in
// profession 4, so 50 is just reached and 51 just missed. Profession 9 is one it lacks, which
// counts as skill 0 and so meets a requirement of 0.
constexpr ProfessionAbilityRequirement_t kSmelting[] = {{4, 50}};
constexpr ProfessionAbilityRequirement_t kForging[] = {{4, 51}};
constexpr ProfessionAbilityRequirement_t kForaging[] = {{9, 0}};

// Defines what the species and profession loaders would, for the duration of a test.
struct DefinitionFakes {
    DefinitionFakes() {
        Species::DefinePlayable(3, {std::begin(kSpecies3), std::end(kSpecies3)}, {});
        for (const auto& [name, grants] : {std::pair{"Smelting", std::span(kSmelting)},
                                           std::pair{"Forging", std::span(kForging)},
                                           std::pair{"Foraging", std::span(kForaging)}})
            for (const ProfessionAbilityRequirement_t& grant : grants)
                Profession::DefineGrant(name, grant);
    }
    // Runs however the test ends. Definitions left behind would make the test without definitions
    // find grants it expects to be absent.
    ~DefinitionFakes() {
        Species::ResetPlayable();
        Profession::ResetGrants();
    }
};

} // namespace

// Every case starts from one player equipped with all sources at once and then changes a single
// thing, so a refusal shows that no other source stepped in. The two outputs tell which source
// answered: weapons name their type, other sources leave the name alone.
TEST(PlayerAbilities, EverySourceInItsOrder) {
    Armory armory;
    DefinitionFakes fakes;
    struct Case {
        const char* what;
        Ability ability;
        std::function<void(Player_t&)> change;
        bool granted;
        std::string weaponType; // "-": left as it was
        bool fromOffHand;
    };
    const auto none = [](Player_t&) {};
    for (const Case& c : std::initializer_list<Case>{
             {"main hand, weapon level reached", MakeAbility(101), none, true, "Sword", false},
             {"main hand, weapon level 6 of 7", MakeAbility(102), none, false, "-", false},
             {"main hand, by a talent rank", MakeAbility(103), none, true, "Sword", false},
             {"main hand, talent rank 0",
              MakeAbility(103), [](Player_t& p) { p.abilityState->talentPoints["Sword"][0] = 0; }, false, "-", false},
             {"main hand, not learned", MakeAbility(104), none, false, "-", false},
             {"main hand, learned",
              MakeAbility(104), [](Player_t& p) { p.abilityState->learnedAbilities.insert(104); }, true, "Sword", false},
             {"a weapon type without a level counts level 1",
              MakeAbility(101), [](Player_t& p) { p.abilityState->weaponLevels.clear(); }, false, "-", false},
             {"off hand, at the main hand's weapon level", MakeAbility(201), none, true, "Dagger", true},
             {"off hand of the main hand's type is not asked",
              MakeAbility(201), [&](Player_t& p) { Equip(p, 5, armory.swordItem); }, false, "-", false},
             {"off hand only beside a main-hand weapon",
              MakeAbility(201), [&](Player_t& p) { Equip(p, 4, {}); }, false, "-", false},
             {"species, from its level on", MakeAbility(301), none, true, "-", false},
             {"species, below its level", MakeAbility(302), none, false, "-", false},
             {"species, not yet learned", MakeAbility(303), none, false, "-", false},
             {"species, learned",
              MakeAbility(303), [](Player_t& p) { p.abilityState->learnedAbilities.insert(303); }, true, "-", false},
             {"an NPC or unknown species grants nothing",
              MakeAbility(301), [](Player_t& p) { p.speciesRecord->speciesId = 4; }, false, "-", false},
             {"profession skill reached", MakeAbility(1, "Smelting"), none, true, "-", false},
             {"profession skill one short", MakeAbility(1, "Forging"), none, false, "-", false},
             {"a profession the player lacks counts skill 0", MakeAbility(1, "Foraging"), none, true, "-", false},
             {"equipment naming the ability", MakeAbility(1, "Shield Wall"), none, true, "-", false},
             {"nothing grants it", MakeAbility(999, "Fireball"), none, false, "-", false},
         }) {
        SharedPointer<Player_t> player = MakePlayer();
        player->experienceRecord->level = 10;
        player->speciesRecord->speciesId = 3;
        // Ability 201 needs weapon level 5. The dagger's own level is 1, so its grant from the off
        // hand can come only from the main hand's level 6.
        player->abilityState->weaponLevels = {{"Sword", 6}, {"Dagger", 1}};
        player->abilityState->talentPoints["Sword"][0] = 1; // the talent of ability 103
        player->professionState->professions[4].skill = 50;
        Equip(*player, 4, armory.swordItem);
        Equip(*player, 5, armory.daggerItem);
        Equip(*player, 0, armory.armorItem);
        // Applied last so that a case can override anything set up above, equipment included.
        c.change(*player);
        std::string weaponType = "-";
        // Starts at true, the opposite of nearly every expected value, which shows that HasAbility
        // writes this output even when it refuses. The name starts as "-" for the contrary reason:
        // it must stay untouched unless a weapon grants.
        bool fromOffHand = true;
        EXPECT_EQ(player->HasAbility(c.ability, weaponType, fromOffHand), c.granted) << c.what;
        EXPECT_EQ(weaponType, c.weaponType) << c.what;
        EXPECT_EQ(fromOffHand, c.fromOffHand) << c.what;
    }
}

// Creates no DefinitionFakes, so species and profession lookups find nothing. Level 50 is far
// above what species 3 would ask, so the refusals come from the missing definitions and not from
// the player's level.
TEST(PlayerAbilities, WithoutDefinitionsOnlyItemsGrant) {
    Armory armory;
    SharedPointer<Player_t> player = MakePlayer();
    player->experienceRecord->level = 50;
    player->speciesRecord->speciesId = 3;
    player->abilityState->weaponLevels["Sword"] = 9;
    Equip(*player, 4, armory.swordItem);
    std::string weaponType;
    EXPECT_FALSE(player->HasAbility(MakeAbility(301), weaponType));
    EXPECT_FALSE(player->HasAbility(MakeAbility(1, "Smelting"), weaponType));
    EXPECT_TRUE(player->HasAbility(MakeAbility(101), weaponType));
    EXPECT_EQ(weaponType, "Sword");
}

TEST(PlayerAbilities, MainHandWeaponTypeAndDamageFactor) {
    Armory armory;
    struct Case {
        const char* what;
        SharedPointer<const Item> main, off;
        uint64_t abilityId;
        const WeaponType* type;
        double factor;
    };
    // The factor is 1.0 for a two-handed weapon, for two weapons of one type, and for an off-hand
    // weapon whose off-hand list holds the ability; otherwise it is 0.75. Sword and dagger give
    // 1.0 for ability 201, which the dagger lists, but 0.75 for ability 5. The main stat is left
    // unset, so it adds nothing to these numbers.
    for (const Case& c : std::initializer_list<Case>{
             {"no weapon", {}, {}, 201, nullptr, 0.75},
             {"armour in the main hand is no weapon", armory.armorItem, {}, 201, nullptr, 0.75},
             {"two-handed", armory.maulItem, {}, 201, &armory.maul, 1.0},
             {"one-handed alone", armory.swordItem, {}, 201, &armory.sword, 0.75},
             {"one-handed pair of one type", armory.swordItem, armory.swordItem, 5, &armory.sword, 1.0},
             {"off-hand weapon serving the ability", armory.swordItem, armory.daggerItem, 201, &armory.sword, 1.0},
             {"off-hand weapon without that ability", armory.swordItem, armory.daggerItem, 5, &armory.sword, 0.75},
         }) {
        SharedPointer<Player_t> player = MakePlayer();
        player->experienceRecord->level = 20;
        Equip(*player, 4, c.main);
        Equip(*player, 5, c.off);
        // Compared by address: the answer is the main hand's own type object, null without a
        // weapon there, and never the off hand's type.
        EXPECT_EQ(player->GetWeaponType(), c.type) << c.what;
        EXPECT_DOUBLE_EQ(player->GetDamageMultiplier(c.abilityId), c.factor) << c.what;
    }
}

// The main stat raises the factor by half its share of the level's scale (level 20: 436).
TEST(PlayerAbilities, MainStatRaisesTheDamageFactor) {
    Armory armory;
    SharedPointer<Player_t> player = MakePlayer();
    player->experienceRecord->level = 20;
    player->vitals->mainStat = 200;
    Equip(*player, 4, armory.maulItem);
    // Main stat 200 is 200/436 of the scale, and half of that is 100/436, about 0.229. The
    // two-handed factor becomes about 1.229. The one-handed penalty below multiplies the whole,
    // giving about 0.922, and is not merely subtracted.
    EXPECT_DOUBLE_EQ(player->GetDamageMultiplier(201), 1.0 + 100.0 / 436.0);
    Equip(*player, 4, armory.swordItem);
    EXPECT_DOUBLE_EQ(player->GetDamageMultiplier(201), 0.75 * (1.0 + 100.0 / 436.0)) << "one-handed alone";
}

TEST(PlayerAbilities, AttributesAddSpeciesWeaponTypeAndChosenTalentRanks) {
    Armory armory;
    // Set after the items were made; it takes effect because they refer to this type by address.
    armory.sword.followerLimits = {{"Wolf", 1}, {"Bear", 2}};
    SharedPointer<Talent> pack(new Talent), other(new Talent);
    pack->id = 11;
    // The limits of a rank replace those of the rank before it and are not added up: rank 2 gives
    // 4 wolves, not 2 + 4. With 10 from the species and 1 from the weapon type that makes 15
    // wolves, and 2 + 1 = 3 bears.
    pack->rankFollowerLimits = {{1, {{"Wolf", 2}}}, {2, {{"Wolf", 4}, {"Bear", 1}}}};
    other->id = 12;
    other->rankFollowerLimits = {{1, {{"Wolf", 100}}}};
    // The second talent would add 100 wolves, but the player's points in it are filed under
    // "Dagger", so it must not show while a sword is held. The empty handle checks that a gap in
    // the list is skipped.
    armory.sword.talents = {pack, other, {}};
    Species::DefinePlayable(3, {}, {{"Wolf", 10}});
    struct Case {
        const char* what;
        std::function<void(Player_t&)> change;
        uint64_t wolf, bear;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"species, weapon type and rank 2 of one talent", [](Player_t&) {}, 10 + 1 + 4, 2 + 1},
             {"rank 1", [](Player_t& p) { p.abilityState->talentPoints["Sword"][11] = 1; }, 10 + 1 + 2, 2},
             {"a rank without limits", [](Player_t& p) { p.abilityState->talentPoints["Sword"][11] = 5; }, 11, 2},
             {"ranks of another weapon type do not count",
              [](Player_t& p) { p.abilityState->talentPoints.erase("Sword"); }, 11, 2},
             {"no weapon: the species alone", [](Player_t& p) { Equip(p, 4, {}); }, 10, 0},
             {"another species", [](Player_t& p) { p.speciesRecord->speciesId = 4; }, 1 + 4, 3},
         }) {
        SharedPointer<Player_t> player = MakePlayer();
        player->speciesRecord->speciesId = 3;
        player->abilityState->talentPoints = {{"Sword", {{11, 2}}}, {"Dagger", {{12, 1}}}};
        Equip(*player, 4, armory.swordItem);
        c.change(*player);
        EXPECT_EQ(player->GetAttribute("Wolf"), c.wolf) << c.what;
        EXPECT_EQ(player->GetAttribute("Bear"), c.bear) << c.what;
        EXPECT_EQ(player->GetAttribute("Cat"), 0u) << c.what;
    }
    // The definition is process-wide and this test uses no guard object, so the reset has to stay
    // reachable at its end.
    Species::ResetPlayable();
}

TEST(PlayerItems, CountingVisitsBagsInOrderAndKeepsReservationsPerKey) {
    SharedPointer<Player_t> player = MakePlayer();
    PlayerInventory_t& bags = *player->inventory;
    // The slot count decides how far a bag is searched. Slots are kept in a map and may lie beyond
    // it, as the 9 items placed in bag 0 below do; those must never be counted.
    bags.bags[7].slotCount = 10;
    bags.bags[0].slotCount = 2;
    bags.bags[5].slotCount = 5;
    auto put = [&](uint8_t bag, uint16_t slot, uint64_t id, uint16_t count) {
        bags.bags[bag].slots[slot] = InventoryItem_t{id, {}, 0, count, {}};
    };
    put(0, 0, 41, 5);
    put(0, 2, 41, 9); // beyond bag 0's two slots
    put(7, 3, 41, 4);
    put(5, 1, 41, 6);
    put(6, 2, 41, 1);
    put(7, 4, 42, 8);
    const Player_t::ItemFilter is41 = [](const InventoryItem_t& s) { return s.id == 41; };
    using Pos = InventoryPosition_t;

    // Bag 7 comes first: 4 there, then 2 of bag 0.
    Player_t::ItemReservations reserved;
    // Besides the sum, the call records per position and key how much it took. It wants 6: slot 3
    // of bag 7 gives all its 4, so bag 0 has to give only 2 of its 5, and the search stops there.
    EXPECT_EQ(player->CountItems(is41, 6, reserved, Player_t::SearchBags, 1, {}, {}), 6u);
    EXPECT_EQ(reserved, (Player_t::ItemReservations{{Pos{7, 3}, {{1, 4}}}, {Pos{0, 0}, {{1, 2}}}}));

    // Another key finds only what is not reserved yet; the equipment and extra positions follow.
    const Pos extra[] = {{5, 1}, {8, 0}, {5, 7}};
    // Key 2 sees what key 1 left over: bag 7 has 4 - 4 = 0, bag 0 has 5 - 2 = 3, the equipment has
    // 1 and the extra position 6, together 10. Wanting 100 keeps the search from stopping early.
    EXPECT_EQ(player->CountItems(is41, 100, reserved, Player_t::SearchBags | Player_t::SearchEquipment, 2, extra, {}),
              3u + 1 + 6);
    EXPECT_EQ(reserved.at(Pos{0, 0}), (std::map<uint64_t, uint16_t>{{1, 2}, {2, 3}}));
    EXPECT_EQ(reserved.at(Pos{7, 3}).at(2), 0) << "nothing left there: the key reserves 0";
    EXPECT_EQ(reserved.at(Pos{6, 2}), (std::map<uint64_t, uint16_t>{{2, 1}}));
    EXPECT_EQ(reserved.at(Pos{5, 1}), (std::map<uint64_t, uint16_t>{{2, 6}}));

    // A key that reserved a slot before counts it again but does not record it twice.
    EXPECT_EQ(player->CountItems(is41, 100, reserved, Player_t::SearchBags, 1, {}, {}), 0u);
    EXPECT_EQ(reserved.at(Pos{0, 0}).at(1), 2);

    struct Case {
        const char* what;
        uint64_t wanted;
        uint32_t flags;
        std::vector<Pos> excluded;
        uint64_t want;
    };
    // Each call begins without reservations, so the full stacks are there again: 4 + 5 = 9 in the
    // bags and 1 in the equipment. Excluding the slot in bag 7 leaves 5. The 6 items in bag 5
    // belong to neither flag and show up in no case.
    for (const Case& c : std::initializer_list<Case>{
             {"bags only", 100, Player_t::SearchBags, {}, 9},
             {"equipment only", 100, Player_t::SearchEquipment, {}, 1},
             {"both", 100, Player_t::SearchBags | Player_t::SearchEquipment, {}, 10},
             {"stops at the wanted count", 1, Player_t::SearchBags, {}, 1},
             {"nothing wanted", 0, Player_t::SearchBags, {}, 0},
             {"an excluded slot", 100, Player_t::SearchBags, {{7, 3}}, 5},
             {"no search flag", 100, 0, {}, 0},
         })
        EXPECT_EQ(player->CountItemsWithFlags(is41, c.wanted, c.flags, c.excluded), c.want) << c.what;
}

TEST(PlayerObject, ReleasingUsedModelsLeavesTheTerrainsPositionMap) {
    SharedPointer<Player_t> player = MakePlayer(), other = MakePlayer(8);
    const TerrainModelPosition_t model{10, 30, 20, 1};
    SharedPointer<Terrain> terrain = MakeFlatTerrain(false);
    // Both players are filed at the same model and the same instance number 6, so a release that
    // cleared the whole position would take the other player's entry along.
    AddModelViewer(*terrain, model, player.get(), player, 6);
    AddModelViewer(*terrain, model, other.get(), other, 6);
    auto playersAtModel = [&] { return TerrainViewers::ModelViewers(*terrain, model, 6).size(); };

    // Without a terrain only the second position is forgotten.
    player->movement.usedModelPosition = model;
    player->movement.secondModelPosition = {1, 2, 3, 4};
    player->ReleaseUsedModels();
    // The used position has to survive while there is no terrain: it is the one record of which
    // entry must still be removed, and the call further down uses it once a terrain is set.
    EXPECT_EQ(player->movement.usedModelPosition, model);
    EXPECT_EQ(player->movement.secondModelPosition, (TerrainModelPosition_t{-1, -1, -1, -1}));
    EXPECT_EQ(playersAtModel(), 2u);

    player->positionRecord->terrain = terrain;
    // Has to match the instance the viewers were filed under, since the entry is looked up by
    // position and instance together.
    player->positionRecord->terrainInstanceId = 6;
    player->ReleaseUsedModels();
    EXPECT_EQ(player->movement.usedModelPosition, (TerrainModelPosition_t{-1, -1, -1, -1}));
    EXPECT_EQ(playersAtModel(), 1u) << "only the player's own entry goes";
    player->ReleaseUsedModels(); // nothing used any more: nothing changes
    EXPECT_EQ(playersAtModel(), 1u);
}

// A buff goes when both conditions hold: it is limited to combat and its caster is an opponent.
// Buff 1 (caster known through threat alone) and buff 2 (caster a partner) go. Buff 3 is not
// limited to combat, buff 4 comes from a bystander and buff 5 has no caster, so these three stay.
TEST(PlayerObject, LeavingCombatDropsTheCombatBuffsItsOpponentsCaused) {
    SharedPointer<Player_t> player = MakePlayer(1);
    SharedPointer<Player_t> threatOnly = MakePlayer(2), partner = MakePlayer(3), bystander = MakePlayer(4);
    player->threat[threatOnly.get()].threat = 5;
    player->threat[partner.get()].threat = 7;
    player->combatPartners[partner.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(partner));
    player->combat.combatTarget = reinterpret_cast<uint64_t>(partner.get());

    auto definition = [](uint64_t id, bool limitToCombat) {
        SharedPointer<Buff> buff(new StackableBuff);
        buff->id = id;
        buff->limitToCombat = limitToCombat;
        return SharedPointer<const Buff>(buff);
    };
    BuffMap& buffs = player->buffs->buffs;
    auto give = [&](uint64_t id, bool limitToCombat, const SharedPointer<Player_t>& caster, BuffCauserKey_t key) {
        // Indexing creates the causer's map and an empty handle on first use, and Reset then fills
        // it. This bypasses Entity::AddBuff, so a buff can be put under a key that does not name
        // its caster.
        buffs[key][id].Reset(new CharacterBuffWithEvent(definition(id, limitToCombat), SharedPointer<Entity>(caster), true));
    };
    give(1, true, threatOnly, {BUFFCAUSER_PLAYER, 2});
    give(2, true, partner, kSharedBuffCauser); // found by its caster, whatever key it is kept under
    give(3, false, partner, {BUFFCAUSER_PLAYER, 3});
    give(4, true, bystander, {BUFFCAUSER_PLAYER, 4});
    give(5, true, {}, kSharedBuffCauser);

    {
        LOCK lock(player->GetMutex());
        // Called with the player's lock held. Besides the buffs it empties the threat and partner
        // maps and the target, so the opponents have to be compared with the casters before those
        // maps are cleared.
        player->DropCombatBuffs();
    }
    std::set<uint64_t> left;
    for (const auto& [key, ofCauser] : buffs)
        for (const auto& [id, buff] : ofCauser)
            left.insert(id);
    EXPECT_EQ(left, (std::set<uint64_t>{3, 4, 5}));
    EXPECT_TRUE(player->threat.empty());
    EXPECT_TRUE(player->combatPartners.empty());
    EXPECT_EQ(player->combat.combatTarget, 0u);
}

TEST(PlayerObject, BuffChangesOfAPlayerStoredElsewhereTravelHome) {
    SharedPointer<Buff> definition(new StackableBuff);
    definition->id = 31;
    // The home side below receives bytes, not handles, so it can get at the definition only
    // through the registry, by its id.
    Buff::Register(definition);
    SharedPointer<Player_t> host = MakePlayer(1);
    // The visitor has two ids: 0x99 at home and character id 12 here. They differ so that the
    // packet check further down shows which one is used as the address.
    SharedPointer<Player_t> visitor(new Player_t(host->connection, 0x99, 1, host));
    visitor->characterId = 12;
    SharedPointer<Entity> entity(visitor);
    SharedPointer<CharacterBuff> buff(new CharacterBuffWithEvent(definition, SharedPointer<Entity>(host), true));
    const BuffCauserKey_t causer{BUFFCAUSER_PLAYER, 1};

    // The visiting side: the buff code records the change and sends it home.
    std::vector<uint8_t> payload;
    int32_t batchId = -1;
    {
        LOCK lock(visitor->GetMutex());
        Entity::AddBuff(entity, causer, buff);
        AtomicPlayerActionParts parts;
        // Appends the change to the parts without sending it. The causer is not written out but
        // given an index, remembered in the visitor's table so that the same number can stand for
        // it.
        Entity::CreateBuffUpdate(entity, causer, 31, TIME::Now(), parts);
        ASSERT_EQ(parts.size(), 1u);
        auto* part = dynamic_cast<PlayerActionUpdateBuff*>(parts.front().get());
        ASSERT_TRUE(part);
        EXPECT_EQ(part->causerKind, PlayerActionUpdateBuff::kCauserByIndex) << "another player is known by its index";
        EXPECT_EQ(visitor->atomicActions.buffCausers.indexOfCauser.at(causer), part->causerValue);

        // Takes the parts over, leaving the list empty, and counts one pending action until the
        // home side's answer arrives.
        Host<PlayerEntityHost>::Get().SendAtomicPlayerAction(*visitor, parts);
        EXPECT_TRUE(parts.empty());
        EXPECT_EQ(visitor->pendingAtomicActions.load(), 1u);
        // The connection's send lock is taken while the player's lock is held, so code that takes
        // both should keep to this order.
        LOCK guard(visitor->connection->sendLock);
        ASSERT_EQ(visitor->connection->sendQueues[2].size(), 1u);
        auto* sent = dynamic_cast<NetworkPacketAtomicPlayerActionSend*>(
            visitor->connection->sendQueues[2].front()->packet.get());
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->header.playerId, 0x99u) << "addressed to the character on its home server";
        // The buffer writes into memory it is given, so the vector must have its full size before
        // the fields are serialized. Payload and packet id are copied out because the packet
        // belongs to the queue, which is cleared below.
        payload.resize(sent->GetPayloadSize());
        sent->SerializeFields(Network::Buffer_t(payload));
        batchId = sent->header.packetId;
        Entity::RemoveBuff(entity, causer, 31);
    }
    ClearSendQueues(*visitor);
    // The answer is matched by the packet id of the batch and settles the pending count, bringing
    // it from 1 back to 0. It is given after the player's lock has been released.
    EXPECT_TRUE(AtomicPlayerActionBatchAnswered(visitor, batchId, 0));
    EXPECT_EQ(visitor->pendingAtomicActions.load(), 0u);

    // The home side: the stored character gets the buff.
    SharedPointer<Player_t> home = MakePlayer(0x99);
    home->loginState = ELoginState::InWorld;
    home->links.linkedId = 3;
    ReceivedAtomicPlayerActions_t batch(payload);
    // No player lock is held during the call; the test takes it just afterwards, to look at the
    // result.
    EXPECT_TRUE(ApplyAtomicPlayerActionBatch(batch, home));
    LOCK lock(home->GetMutex());
    ASSERT_EQ(home->buffs->buffs.size(), 1u);
    // The causer's key is not checked, as it is whatever the batch resolves the index to on this
    // side; what counts is that buff 31 arrived.
    EXPECT_TRUE(home->buffs->buffs.begin()->second.contains(31));
    Entity::RemoveBuff(SharedPointer<Entity>(home), home->buffs->buffs.begin()->first, 31);
    lock.Unlock();
    // Empties the registry for later tests. The buff has been taken off the player first, and the
    // lock is released before the definitions go.
    Buff::ClearAll();
}
