/*
 * Checks batches of player actions from end to end: the byte form of each kind of part, the
 * building of parts on the sending side, their application with roll-back, and the count of
 * batches that still await an answer. Fakes replace the experience, quest, ship and link
 * subsystems and keep their state in one World per test, reached through a global pointer. Most
 * tests fill a list of parts, turn it into a payload, let it arrive for the player and compare a
 * snapshot from before with one from after. A refused batch must leave both snapshots equal, set
 * the player's failed flag and be reported once.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/JobManager.h"
#include "items/ItemHandle.h"
#include "net/PlayerNetworkData.h"
#include "rules/Buff.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/support/HexBytes.h"
#include "core/Host.h"
#include "tests/world/characters/TestCharacters.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "tests/support/NoPlayerShips.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kPlayerId = 42;
// The limit is used from both sides: a part with 1024 stones applies, one with 1025 is refused.
constexpr uint64_t kStone = 121; // stacks up to 1024
constexpr uint64_t kBuffId = 500;
// This is 2^32 + 5. A ship part built with key 5 adds 2^32 itself, so the tests write 5 where they
// mean this ship, 7 for kShipId + 2, and so on.
constexpr uint64_t kShipId = 0x100000005;

// The buffer is sized by GetSize and must be filled to the last byte by Serialize. Bytes left over
// mean the two disagree, which would shift every part that follows in a batch.
Bytes PartWire(const AtomicPlayerActionPart& part) {
    Bytes bytes(part.GetSize());
    Network::Buffer_t rest = part.Serialize(Network::Buffer_t(bytes));
    EXPECT_EQ(rest.remaining, 0u) << "GetSize and Serialize disagree for kind " << int(part.GetType());
    return bytes;
}

// --- stand-ins for the subsystems the parts call ------------------------------------------------

class FakeShip final : public AtomicSpaceShip {
public:
    // The owner id is compared with the character who sends the change. SetUp gives two ships to
    // the player and one to another character, so that both outcomes can be tested.
    FakeShip(uint64_t id, uint64_t owner) : id_(id), owner_(owner) {}
    uint64_t GetId() const override { return id_; }
    uint8_t GetOwnerKind() const override { return 0; }
    uint64_t GetOwnerId() const override { return owner_; }
    std::vector<uint8_t> SerializeItems() const override { return items; }
    void DeserializeItems(const std::vector<uint8_t>& bytes) override { items = bytes; }
    std::string GetName() const override { return name; }
    void SetName(const std::string& n) override { name = n; }
    // Items and name are public so that a snapshot can read them without going through the
    // interface under test. The starting values {1, 2} and "Old" are what a refused change must
    // leave behind.
    std::vector<uint8_t> items{1, 2};
    std::string name = "Old";

private:
    uint64_t id_, owner_;
};

// Records each call as a line of text instead of keeping a list. A call cannot be taken back from
// the log, so a friend part that ran in a batch that later failed would show up in the snapshot's
// friendOps.
class FakeList final : public SocialList_t {
public:
    void Add(const CharacterKey_t& key, const std::string& name) override { log.push_back("add " + name + Id(key)); }
    void Update(const CharacterKey_t& key, const std::string& name, const std::string& note) override {
        log.push_back("edit " + name + "/" + note + Id(key));
    }
    void Remove(const CharacterKey_t& key) override { log.push_back("remove" + Id(key)); }
    std::vector<std::string> log;

private:
    // The first number of the key is enough to tell the characters of these tests apart: key {7}
    // with name "Al" logs "add Al #7".
    static std::string Id(const CharacterKey_t& key) { return " #" + std::to_string(key[0]); }
};

// What the fakes keep per test.
struct World {
    uint64_t experience = 0;
    std::map<uint64_t, SharedPointer<FakeShip>> ships;
    std::map<QuestID_t, SharedPointer<GeneratedQuest>> quests;
    // Grows with each removal and is not part of any undo, so a test can see that a quest was
    // really removed even after a roll-back has put it back.
    std::vector<QuestID_t> removedQuests;
    int failuresReported = 0;
};
// Points to the fixture's world between SetUp and TearDown and is null otherwise. The fakes use it
// without a check, so code that reaches the subsystems has to run inside a fixture test.
World* g_world = nullptr;

// The subsystems a batch reaches, over the fakes' world.
struct FakeSubsystems final : PlayerExperienceHost, PlayerQuestsHost, NoPlayerShips, PlayerLinkHost {
    bool CanGrantExperience() const override { return true; }
    bool AddExperience(const SharedPointer<Player_t>&, uint32_t amount, Lockable&,
                       AtomicPlayerActionPart::PlayerAction& undo) override {
        // The total from before is captured by value and the undo writes it back whole. With two
        // such parts, 0 to 250 to 300, the undos must run last part first (300 to 250, then 250 to
        // 0); the other way round would end at 250.
        const uint64_t before = g_world->experience;
        g_world->experience += amount;
        undo = [before](const SharedPointer<Player_t>&) { g_world->experience = before; };
        return true;
    }
    const GeneratedQuest* GetGeneratedQuest(const SharedPointer<Player_t>&, const QuestID_t& key) override {
        auto found = g_world->quests.find(key);
        return found == g_world->quests.end() ? static_cast<const GeneratedQuest*>(nullptr) : found->second.get();
    }
    // Takes away the quest and its phase together. The undo of a quest part therefore has to
    // restore both, which the test of an ended quest checks.
    void RemoveAcceptedQuest(const SharedPointer<Player_t>& player, const GeneratedQuest& quest,
                             uint64_t sourceId) override {
        QuestID_t key{quest.generatedId, sourceId};
        g_world->removedQuests.push_back(key);
        player->questState->acceptedQuests.erase(key);
        player->questState->phases.erase(quest.generatedId);
    }
    Network::CBuffer_t ReadGeneratedQuest(Network::CBuffer_t bytes, uint32_t version,
                                          SharedPointer<const GeneratedQuest>& quest) override {
        // With any version but 4, or with fewer than the eight bytes of the id, `quest` stays
        // unset. The caller recognises an unreadable quest by that, and the whole batch is then
        // refused.
        if (version != 4 || bytes.remaining < 8)
            return bytes;
        auto* read = new GeneratedQuest;
        // The fake reads nothing but the id: after the version, 000000000000001F gives generatedId
        // 31.
        Network::CBuffer_t rest = Network::ReadU64(bytes, read->generatedId);
        quest = SharedPointer<const GeneratedQuest>(read);
        return rest;
    }
    std::vector<std::pair<uint64_t, SharedPointer<const GeneratedQuest>>> HeldGeneratedQuests(Player_t&) override {
        return {};
    }
    SharedPointer<const GeneratedQuest> TableQuestOf(Player_t&, const QuestID_t&) override { return {}; }
    void RegisterGeneratedQuest(Player_t&, uint64_t, const SharedPointer<const GeneratedQuest>&) override {}
    SharedPointer<AtomicSpaceShip> FindLoadedSpaceShip(uint64_t id) override {
        auto found = g_world->ships.find(id);
        return found == g_world->ships.end() ? SharedPointer<AtomicSpaceShip>() : SharedPointer<AtomicSpaceShip>(found->second);
    }
    void LeaveOtherServer(const Player_t&) override {}
    // Counted so that tests can demand exactly one report per failed batch, neither none nor one
    // for each undone part.
    void ReportFailedBatch(const SharedPointer<Player_t>&) override { ++g_world->failuresReported; }
};

// Everything a batch can change, in a comparable form.
struct Snapshot {
    // Id, flags, count and data, in this order; the tests pick the count with std::get<2> and the
    // data with std::get<3>.
    std::vector<std::tuple<uint64_t, uint16_t, uint16_t, Bytes>> slots;
    std::map<uint64_t, std::pair<uint64_t, AchievementProgress_t::Groups>> achievements;
    std::map<QuestID_t, std::pair<uint64_t, Bytes>> quests;
    std::set<QuestID_t> changedQuests; // what the next save writes
    std::set<uint64_t> phases;
    std::set<uint64_t> abilities, recipes;
    std::map<std::string, std::map<uint64_t, uint8_t>> talents;
    std::map<uint8_t, std::pair<uint64_t, uint8_t>> weaponSlots;
    std::map<uint64_t, std::pair<uint16_t, uint16_t>> professions;
    std::map<std::string, uint64_t> currencies;
    uint64_t experience = 0;
    Bytes shipItems;
    std::string shipName;
    size_t buffs = 0;
    // Holds only the number of calls to both lists. That is enough to prove that none was made;
    // the text of the calls is checked on the log itself.
    size_t friendOps = 0;
    // The defaulted comparison covers each member, so a field added here takes part in all
    // roll-back checks as soon as Take fills it.
    bool operator==(const Snapshot&) const = default;
};

} // namespace

// Gives each test a linked player in the world who already owns something of nearly everything a
// part can change. That way a batch both overwrites existing records and creates new ones, and a
// roll-back has to restore the former and remove the latter.
class AtomicPlayerActions : public ::testing::Test {
protected:
    void SetUp() override {
        items.Put("weapontypes.xml", kTestWeaponTypes);
        items.Put("armortypes.xml", kTestArmorTypes);
        items.Load(R"(<item Name="Stone" ID="121" Type="item"/>)");
        ASSERT_TRUE(ItemManager::GetItem(kStone));
        Buff::Register(MakeDefinition(kBuffId));
        g_world = &world;
        world.ships[kShipId].Reset(new FakeShip(kShipId, kPlayerId));
        world.ships[kShipId + 1].Reset(new FakeShip(kShipId + 1, kPlayerId));
        world.ships[kShipId + 2].Reset(new FakeShip(kShipId + 2, kPlayerId + 1));
        // The source id ~0 goes with quests that need no quest data in their part. Key {78, ~0} is
        // accepted without any, while {5, 5} is refused.
        world.quests[{77, ~uint64_t(0)}].Reset(new GeneratedQuest);
        world.quests[{77, ~uint64_t(0)}]->generatedId = 77;

        player.Reset(new Player_t({}));
        player->characterId = kPlayerId;
        player->loginState = ELoginState::InWorld;
        player->links.linkedId = 3; // linked to another server
        // Carried bags have no slots until slotCount is set. With 10, slots 0 to 9 of bag 0 exist
        // and slot 119 does not.
        player->inventory->bags[0].slotCount = 10;
        player->inventory->bags[0].slots[2] = {kStone, {}, 0, 7, ItemManager::GetItem(kStone)};
        player->inventory->currencies["Gold"] = 10;
        player->progress.achievements[9] = {1, {{1, {{2, {0xAA}}}}}};
        player->questState->acceptedQuests[{77, ~uint64_t(0)}] = {{77, ~uint64_t(0)}, 4, {1}, {}, {}};
        // The phase carries the quest's generatedId, which is how the fake finds it when the quest
        // is removed.
        player->questState->phases = {77};
        player->abilityState->learnedAbilities = {66};
        // Level 12 has room for three talent points but not for four: the talents {1: 2, 2: 1}
        // apply, {1: 2, 2: 2} are refused. "Maul" gets no level here, so its talents are refused
        // too.
        player->abilityState->weaponLevels["Sword"] = 12;
        // The bar names the same weapon pair as the entry in weaponAbilities on the next line.
        // GetCurrentWeaponBar thus finds that set, and the snapshot sees slot 1 with ability 5.
        player->abilityState->currentWeaponBar.emplace("Sword", "");
        player->progress.weaponAbilities[{"Sword", ""}].slots[1] = {5, 0};
        player->professionState->professions[4] = {10, 1};
        player->professionState->learnedRecipes = {55};
        friends.Reset(new FakeList);
        ignored.Reset(new FakeList);
        // The player and the fixture share the two lists: the player calls them, the tests read
        // the logs through `friends` and `ignored`.
        player->social.friendList = friends;
        player->social.ignoreList = ignored;
    }
    void TearDown() override {
        g_world = nullptr;
        Buff::ClearAll();
        // Jobs a test left in the player's queue are dropped here, so that none of them runs once
        // the fixture's world is gone.
        player->DropPlayerJobs();
    }

    // Copies the state rather than pointing to it, so a snapshot taken before a batch keeps its
    // values while the player changes.
    Snapshot Take() const {
        Snapshot s;
        // Bag 0 has no slot 119, so its pointer is null and is skipped. Five entries remain: slots
        // 2 and 3 of bag 0, then 2, 3 and 119 of bag 204. Tests rely on this order: slots[0] is
        // bag 0 slot 2, and slots.back() is bag 204 slot 119.
        for (uint8_t bag : {uint8_t(0), uint8_t(204)})
            for (uint16_t slot : {uint16_t(2), uint16_t(3), uint16_t(119)})
                if (InventoryItem_t* at = player->GetInventorySlot(bag, slot))
                    s.slots.emplace_back(at->id, at->flags, at->count, at->data);
        for (const auto& [id, record] : player->progress.achievements)
            s.achievements[id] = {record.value, record.groups};
        for (const auto& [key, record] : player->questState->acceptedQuests)
            s.quests[key] = {record.state, record.progress};
        s.changedQuests = player->questState->changedQuests;
        s.phases = player->questState->phases;
        s.abilities = {player->abilityState->learnedAbilities.begin(), player->abilityState->learnedAbilities.end()};
        s.recipes = {player->professionState->learnedRecipes.begin(), player->professionState->learnedRecipes.end()};
        s.talents = player->abilityState->talentPoints;
        // Without a current bar there is nothing to read and weaponSlots stays empty. A test that
        // resets the bar has to set it again before it compares snapshots.
        if (const WeaponAbilitySet_t* bar = player->GetCurrentWeaponBar())
            s.weaponSlots = bar->slots;
        for (const auto& [id, skill] : player->professionState->professions)
            s.professions[id] = {skill.skill, skill.level};
        s.currencies = player->inventory->currencies;
        s.experience = world.experience;
        s.shipItems = world.ships.at(kShipId)->items;
        s.shipName = world.ships.at(kShipId)->name;
        // Buffs are grouped by causer, so the sizes of the groups are added up.
        for (const auto& [key, buffs] : player->GetBuffsConst())
            s.buffs += buffs.size();
        s.friendOps = friends->log.size() + ignored->log.size();
        return s;
    }

    // One part of every kind, each of which applies to the player of SetUp.
    AtomicPlayerActionParts EveryKind() const {
        AtomicPlayerActionParts parts;
        // The friend part comes first but runs last: nothing can be undone after it.
        parts.emplace_back(new PlayerActionFriend({7}, "Al", "", PlayerActionFriend::AddFriend));
        parts.emplace_back(new PlayerActionAddExperience(250));
        parts.emplace_back(new PlayerActionSetItem(0, 2, {kStone, {}, 0, 9, ItemManager::GetItem(kStone)}));
        // The largest case that is still accepted: a full stack of 1024 in the last slot, 119, of
        // the last store bag, 204.
        parts.emplace_back(new PlayerActionSetItem(204, 119, {kStone, {0xEE}, 0x8000, 1024, ItemManager::GetItem(kStone)}));
        // Merges into the record from SetUp: group 1 keeps entry 2 and gains entry 3, group 4 is
        // new, and the value goes from 1 to 2. The next part creates achievement 10, so an undo
        // has to erase that record instead of restoring an old one.
        parts.emplace_back(new PlayerActionAddAchievementProgress(9, 2, {{1, {{3, {0xBB}}}}, {4, {{1, {}}}}}));
        parts.emplace_back(new PlayerActionAddAchievementProgress(10, 5, {{1, {{1, {0x01}}}}}));
        parts.emplace_back(new PlayerActionSetQuestProgress({77, ~uint64_t(0)}, 4, {1, 2}, nullptr));
        parts.emplace_back(new PlayerActionSetQuestProgress({78, ~uint64_t(0)}, 4, {9}, nullptr));
        // Slot 1 already holds ability 5 and is overwritten, while slot 2 in the next part is
        // still empty. Together they cover both ways of undoing a slot.
        parts.emplace_back(new PlayerActionChangeWeaponAbility("Sword", "", 8, true, 1));
        parts.emplace_back(new PlayerActionChangeWeaponAbility("Sword", "", 9, false, 2));
        parts.emplace_back(new PlayerActionSetTalentPoints("Sword", {{1, 2}, {2, 1}}));
        // Profession 4 is raised from skill 10, level 1; profession 5 is learned anew by the next
        // part and has to vanish on a roll-back.
        parts.emplace_back(new PlayerActionSetProfessionSkill(4, 20, 2));
        parts.emplace_back(new PlayerActionSetProfessionSkill(5, 1, 1));
        parts.emplace_back(new PlayerActionSetCurrencyAmount("Gold", 99));
        parts.emplace_back(new PlayerActionSetCurrencyAmount("Silver", 3));
        parts.emplace_back(new PlayerActionAddLearnedRecipe(55)); // known already: stays after a roll-back
        parts.emplace_back(new PlayerActionAddLearnedRecipe(56));
        parts.emplace_back(new PlayerActionAddLearnedAbility(67));
        // Key 5 becomes kShipId, the ship whose items and name the snapshot reads.
        auto ship = new PlayerActionUpdateSpaceship(5, "New", {9, 9, 9});
        parts.emplace_back(ship);
        auto buff = new PlayerActionUpdateBuff;
        buff->causerKind = PlayerActionUpdateBuff::kCauserSelf;
        buff->buffId = kBuffId;
        // The state bytes come from a real buff, because the receiver builds a buff from them
        // again. An empty state would not add a buff but ask for its removal.
        SharedPointer<CharacterBuff> state = MakeBuff(Buff::GetBuff(kBuffId), SharedPointer<Entity>(player), 5000, TIME::Now(), 2);
        // Serialize writes into the vector's own memory, so the vector must have its full size
        // first.
        buff->state.resize(state->GetSerializedSize());
        state->Serialize(Network::Buffer_t(buff->state), TIME::Now());
        parts.emplace_back(buff);
        return parts;
    }

    // The payload of the batch that carries `parts` (and `extra` bytes behind them).
    Bytes Payload(const AtomicPlayerActionParts& parts, const Bytes& extra = {}) {
        NetworkPacketAtomicPlayerActionSend sent(PacketIds_t{}, {});
        // Each part is copied by writing and reading it. The caller's list stays intact, and
        // whatever a part loses on the wire is missing in the tests as it would be over a real
        // link.
        for (const auto& part : parts) {
            Bytes wire = PartWire(*part);
            std::unique_ptr<AtomicPlayerActionPart> copy = CreateAtomicPlayerActionPart(part->GetType());
            copy->Deserialize(Network::CBuffer_t(wire));
            sent.parts.push_back(std::move(copy));
        }
        Bytes payload(sent.GetPayloadSize());
        sent.SerializeFields(Network::Buffer_t(payload));
        // The extra bytes go behind the sized payload, where the reader takes them for one more
        // part. {13} is thus a part of an unknown kind. {7, 0, 5, 'X'} is a currency part whose
        // name ends at once and which has two of the eight bytes of its amount.
        payload.insert(payload.end(), extra.begin(), extra.end());
        return payload;
    }
    // The batch arrives for the player over a link.
    void Receive(const AtomicPlayerActionParts& parts, const Bytes& extra = {}) {
        const Bytes payload = Payload(parts, extra);
        ReceivedAtomicPlayerActions_t batch(payload);
        ApplyAtomicPlayerActionBatch(batch, player);
    }

    ItemDataFixture items;
    // Declared before the player and the hosts, so it outlives them when the fixture is destroyed.
    World world;
    FakeSubsystems fakes;
    // Each installer refers to `fakes` and is declared after it. Members are destroyed in reverse
    // order, so the hosts are uninstalled while the object they point to still exists.
    ScopedHost<PlayerExperienceHost> installExperience{fakes};
    ScopedHost<PlayerQuestsHost> installQuests{fakes};
    ScopedHost<PlayerShipsHost> installShips{fakes};
    ScopedHost<PlayerLinkHost> installLinks{fakes};
    // Declared after the installers and so destroyed before them: the player's destruction still
    // finds the fake subsystems in place.
    SharedPointer<Player_t> player;
    SharedPointer<FakeList> friends, ignored;
};

// Pins the layout on the wire: big-endian numbers, names ended by a zero byte, blocks preceded by
// an eight-byte length. An item travels as bag, slot, id, flags, data and count, which is not the
// order of its initialiser. Map entries go out by ascending key, so talents given as 3, 1 are
// written as 1, 3.
TEST(AtomicPlayerActionWire, EveryKindByteForByte) {
    struct Case {
        std::function<std::unique_ptr<AtomicPlayerActionPart>()> make;
        const char* hex;
    };
    // Built field by field, because the constructor with arguments takes a causer and a buff and
    // works out the fields from them.
    auto buff = [] {
        auto part = std::make_unique<PlayerActionUpdateBuff>();
        part->causerKind = 254;
        part->buffId = 500;
        part->state = {1, 2, 3};
        return part;
    };
    // The order of the rows is the order of the kinds, from 0 for experience to 12 for friends.
    // The loop compares each part's type with a running number, so a row must not be moved.
    const Case cases[] = {
        {[] { return std::make_unique<PlayerActionAddExperience>(0x01020304); }, "01020304"},
        {[] { return std::make_unique<PlayerActionSetItem>(200, 0x0102, InventoryItem_t{121, {0xAA, 0xBB}, 0x8001, 5, {}}); },
         "C8 0102 0000000000000079 8001 0000000000000002AABB 0005"},
        {[] { return std::make_unique<PlayerActionAddAchievementProgress>(9, 16, AchievementProgress_t::Groups{{1, {{2, {0xCC}}, {3, {}}}}}); },
         "0000000000000009 0000000000000010 00000001 0000000000000001 00000002"
         " 0000000000000002 0000000000000001CC 0000000000000003 0000000000000000"},
        {[] { return std::make_unique<PlayerActionSetQuestProgress>(QuestID_t{5, ~uint64_t(0)}, 4, Bytes{1, 2}, nullptr); },
         "0000000000000005 FFFFFFFFFFFFFFFF 0000000000000004 00000000000000020102 0000000000000000"},
        {[] { return std::make_unique<PlayerActionChangeWeaponAbility>("A", "BC", 7, true, 3); },
         "4100 424300 0000000000000007 01 03"},
        {[] { return std::make_unique<PlayerActionSetTalentPoints>("Sword", std::map<uint64_t, uint8_t>{{3, 2}, {1, 1}}); },
         "53776F726400 00000002 000000000000000101 000000000000000302"},
        {[] { return std::make_unique<PlayerActionSetProfessionSkill>(0x11, 0x0203, 0x0405); }, "0000000000000011 0203 0405"},
        {[] { return std::make_unique<PlayerActionSetCurrencyAmount>("Gold", 0x100); }, "476F6C6400 0000000000000100"},
        {[] { return std::make_unique<PlayerActionAddLearnedRecipe>(0x55); }, "0000000000000055"},
        {[] { return std::make_unique<PlayerActionAddLearnedAbility>(0x66); }, "0000000000000066"},
        // The sender adds 2^32 to the ship key: key 5 travels as 4294967301.
        {[] { return std::make_unique<PlayerActionUpdateSpaceship>(5, "S", Bytes{0xDE}); },
         "0000000100000005 5300 0000000000000001DE"},
        {buff, "FE 0000000000000000 00000000000001F4 0000000000000003010203"},
        {[] { return std::make_unique<PlayerActionFriend>(CharacterKey_t{1, 2, 3, 4, 5, 6, 7, 8}, "Al", "n", PlayerActionFriend::EditFriend); },
         "0000000000000001 0000000000000002 0000000000000003 0000000000000004"
         " 0000000000000005 0000000000000006 0000000000000007 0000000000000008 416C00 6E00 02"},
    };
    uint8_t kind = 0;
    for (const Case& c : cases) {
        std::unique_ptr<AtomicPlayerActionPart> part = c.make();
        EXPECT_EQ(part->GetType(), kind++);
        const Bytes wire = PartWire(*part);
        // Compared as hex text, so that a failure shows both byte strings in readable form.
        EXPECT_EQ(ToHex(wire), ToHex(Hex(c.hex))) << "kind " << int(part->GetType());
        // Read back, it writes the same bytes; one byte less is a part cut short.
        std::unique_ptr<AtomicPlayerActionPart> back = CreateAtomicPlayerActionPart(part->GetType());
        Network::CBuffer_t rest = back->Deserialize(Network::CBuffer_t(wire));
        EXPECT_EQ(rest.remaining, 0u);
        EXPECT_FALSE(back->truncated);
        EXPECT_EQ(PartWire(*back), wire) << "kind " << int(part->GetType());
        std::unique_ptr<AtomicPlayerActionPart> cut = CreateAtomicPlayerActionPart(part->GetType());
        cut->Deserialize(Network::CBuffer_t(wire.data(), wire.size() - 1));
        EXPECT_TRUE(cut->truncated) << "kind " << int(part->GetType());
    }
    // The rows above use up kinds 0 to 12, so 13 is the first number without a part; creation
    // answers null instead of throwing.
    EXPECT_EQ(CreateAtomicPlayerActionPart(13), nullptr);
}

TEST(AtomicPlayerActionWire, RepeatedKeysKeepTheFirstValueAndHugeCountsStopAtTheEnd) {
    PlayerActionAddAchievementProgress achievement;
    // Group 1 appears twice, each time with entry 5, first as 11 and then as 22. The second group
    // is read to its end but not kept, so the part is complete and entry 5 stays 11.
    achievement.Deserialize(Network::CBuffer_t(Hex("0000000000000001 0000000000000000 00000002"
                                                   " 0000000000000001 00000001 0000000000000005 000000000000000111"
                                                   " 0000000000000001 00000001 0000000000000005 000000000000000122")));
    EXPECT_FALSE(achievement.truncated);
    EXPECT_EQ(achievement.groups, (AchievementProgress_t::Groups{{1, {{5, {0x11}}}}}));

    PlayerActionSetTalentPoints talents;
    // The count promises 4294967295 talents, the payload holds two, both with key 1. Reading must
    // end with the bytes, not with the count, and what was read so far is kept: talent 1 with 2
    // points.
    talents.Deserialize(Network::CBuffer_t(Hex("4100 FFFFFFFF 000000000000000102 000000000000000103")));
    EXPECT_TRUE(talents.truncated); // the count promises more than the payload holds
    EXPECT_EQ(talents.talents, (std::map<uint64_t, uint8_t>{{1, 2}}));

    PlayerActionSetQuestProgress quest; // a block longer than the payload reads as empty
    // Two halves of the quest key, state 4, then a length of 255 followed by a single byte. The
    // length is not to be believed, and no part of the block is handed out.
    quest.Deserialize(Network::CBuffer_t(Hex("0000000000000005 0000000000000001 0000000000000004 00000000000000FF 01")));
    EXPECT_TRUE(quest.truncated);
    EXPECT_TRUE(quest.progress.empty());
}

TEST(AtomicPlayerActionBuilding, SenderSideFieldsOfShipQuestAndBuffParts) {
    GeneratedQuest quest;
    PlayerActionSetQuestProgress withQuest({1, 2}, 0, {}, &quest);
    ASSERT_GE(withQuest.generatedQuestBytes.size(), 4u);
    // The first four bytes are the version, 4, the same one the fake's reader accepts.
    EXPECT_EQ(Bytes(withQuest.generatedQuestBytes.begin(), withQuest.generatedQuestBytes.begin() + 4), Hex("00000004"));
    EXPECT_TRUE(PlayerActionSetQuestProgress({1, 2}, 0, {}, nullptr).generatedQuestBytes.empty());
    // 5 + 2^32. The addition happens in the constructor, so shipId already holds the value that is
    // written.
    EXPECT_EQ(PlayerActionUpdateSpaceship(5, "", {}).shipId, 4294967301u);

    // Causers: the player himself travels as 254; others get the next index once and keep it.
    Player_t player({}, 9);
    player.characterId = kPlayerId;
    struct Case {
        BuffCauserKey_t causer;
        uint8_t kind;
        uint64_t value;
    };
    // Traced in order: NPC 1000 gets index 1, player 7 gets 2, and NPC 1000 finds its 1 again. A
    // causer that already is of kind 253 keeps its value 12 and takes no new index.
    const Case cases[] = {
        {{BUFFCAUSER_PLAYER, kPlayerId}, 254, 0},
        {{BUFFCAUSER_NPC, 1000}, 253, 1},
        {{BUFFCAUSER_PLAYER, 7}, 253, 2},
        {{BUFFCAUSER_NPC, 1000}, 253, 1},
        {{EBuffCauser(253), 12}, 253, 12},
    };
    for (const Case& c : cases) {
        PlayerActionUpdateBuff part(player, c.causer, kBuffId, {}, TIME::Now());
        EXPECT_EQ(part.causerKind, c.kind);
        EXPECT_EQ(part.causerValue, c.value);
        // No buff was given, so there is no state to send; on arrival such a part means a removal.
        EXPECT_TRUE(part.state.empty());
    }
    // Five parts were built, but only two causers needed an index. The map from index to causer
    // serves the receiving side and is not filled by sending.
    EXPECT_EQ(player.atomicActions.buffCausers.lastIndex, 2u);
    EXPECT_TRUE(player.atomicActions.buffCausers.causerOfIndex.empty());
}

TEST(InventorySlots, CarriedBagsUpToTheirSlotCountStoreBagsUpTo120) {
    Player_t player({});
    player.characterId = 1;
    // Bag 3 is the only carried bag with slots, 0 to 31. Bag 0 keeps the default and has none,
    // while store bags 200 to 204 have slots 0 to 119 without any setting.
    player.inventory->bags[3].slotCount = 32;
    struct Case {
        uint8_t bag;
        uint16_t slot;
        bool exists;
    };
    const Case cases[] = {{0, 0, false}, {3, 31, true}, {3, 32, false}, {8, 0, false}, {9, 0, false},
                          {199, 0, false}, {200, 0, true}, {204, 119, true}, {200, 120, false}, {205, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(player.GetInventorySlot(c.bag, c.slot) != nullptr, c.exists) << int(c.bag) << ":" << c.slot;
    // The same slot number in two store bags must be two places, not one shared slot.
    EXPECT_NE(player.GetInventorySlot(200, 5), player.GetInventorySlot(201, 5));
}

TEST_F(AtomicPlayerActions, EveryKindAppliesAndARollBackRestoresThePlayer) {
    const Snapshot before = Take();

    // The same parts, then a part that fails while applied: everything done is undone.
    AtomicPlayerActionParts failing = EveryKind();
    // State 3 ends a quest, and quest 999 was never accepted. This shows only when the part is
    // applied, and the part stands last, so the other parts have already changed the player by
    // then.
    failing.emplace_back(new PlayerActionSetQuestProgress({999, ~uint64_t(0)}, 3, {}, nullptr));
    Receive(failing);
    // Also proves that the friend part did not run, although it stands first in the batch:
    // friendOps is still 0.
    EXPECT_EQ(Take(), before);
    EXPECT_TRUE(player->atomicActions.failed);
    EXPECT_TRUE(player->IsRemovedFromWorld()); // disconnected
    EXPECT_TRUE(player->GetBuffsConst().empty());   // the deferred buff change never ran
    EXPECT_EQ(world.failuresReported, 1);

    // On a fresh player the batch without the bad part applies whole.
    player->atomicActions.failed = false;
    player->loginState = ELoginState::InWorld;
    Receive(EveryKind());
    EXPECT_EQ(world.failuresReported, 1);
    const Snapshot after = Take();
    EXPECT_EQ(std::get<2>(after.slots[0]), 9);
    EXPECT_EQ(std::get<3>(after.slots.back()), Bytes{0xEE});
    // Value 2 replaces the old 1, but the groups are merged: entry 2 from SetUp survives next to
    // the new entry 3.
    EXPECT_EQ(after.achievements.at(9),
              (std::pair<uint64_t, AchievementProgress_t::Groups>{2, {{1, {{2, {0xAA}}, {3, {0xBB}}}}, {4, {{1, {}}}}}}));
    EXPECT_EQ(after.quests.at({77, ~uint64_t(0)}), (std::pair<uint64_t, Bytes>{4, {1, 2}}));
    EXPECT_EQ(after.quests.at({78, ~uint64_t(0)}), (std::pair<uint64_t, Bytes>{4, {9}}));
    // The second number of each pair is the part's bool: slot 1 was sent with true, slot 2 with
    // false.
    EXPECT_EQ(after.weaponSlots, (std::map<uint8_t, std::pair<uint64_t, uint8_t>>{{1, {8, 1}}, {2, {9, 0}}}));
    EXPECT_EQ(after.talents.at("Sword"), (std::map<uint64_t, uint8_t>{{1, 2}, {2, 1}}));
    EXPECT_EQ(after.professions.at(4), (std::pair<uint16_t, uint16_t>{20, 2}));
    EXPECT_EQ(after.currencies, (std::map<std::string, uint64_t>{{"Gold", 99}, {"Silver", 3}}));
    EXPECT_EQ(after.recipes, (std::set<uint64_t>{55, 56}));
    EXPECT_EQ(after.abilities, (std::set<uint64_t>{66, 67}));
    EXPECT_EQ(after.experience, 250u);
    EXPECT_EQ(after.shipItems, (Bytes{9, 9, 9}));
    EXPECT_EQ(after.shipName, "New");
    EXPECT_EQ(after.buffs, 1u);
    // The part names its causer only as "self"; on arrival this becomes the receiving player's own
    // key.
    EXPECT_EQ(player->GetBuffsConst().begin()->first, (BuffCauserKey_t{BUFFCAUSER_PLAYER, kPlayerId}));
    EXPECT_EQ(friends->log, std::vector<std::string>{"add Al #7"});
    // Quest 78 is marked for the next save. In the failed batch the mark had to go as well, since
    // the snapshot contains the set.
    EXPECT_TRUE(player->questState->changedQuests.count({78, ~uint64_t(0)}));
    EXPECT_FALSE(player->atomicActions.failed);
}

// Puts one bad part behind a complete good batch, so each refusal comes with the largest possible
// amount of work to undo or to prevent.
TEST_F(AtomicPlayerActions, ABatchWithOneBadPartLeavesThePlayerUnchanged) {
    struct Case {
        const char* what;
        // Null for the rows that describe their bad part as raw bytes in `extra`, because such a
        // part cannot be built as an object.
        std::function<AtomicPlayerActionPart*()> bad;
        Bytes extra; // raw bytes behind the parts
    };
    const Case cases[] = {
        {"more than a stack", [] { return new PlayerActionSetItem(0, 3, {kStone, {}, 0, 1025, ItemManager::GetItem(kStone)}); }, {}},
        {"unknown item", [] { return new PlayerActionSetItem(0, 3, {9999, {}, 0, 1, {}}); }, {}},
        {"talents over the budget", [] { return new PlayerActionSetTalentPoints("Sword", {{1, 2}, {2, 2}}); }, {}},
        {"talents of a weapon below level 10", [] { return new PlayerActionSetTalentPoints("Maul", {{1, 1}}); }, {}},
        {"profession skill above its rank's cap", [] { return new PlayerActionSetProfessionSkill(4, 201, 2); }, {}},
        {"unknown buff", [] {
             auto* part = new PlayerActionUpdateBuff;
             part->buffId = 501;
             return part;
         }, {}},
        {"friend operation 6", [] { return new PlayerActionFriend({1}, "x", "", PlayerActionFriend::EOperation(6)); }, {}},
        {"ended quest never accepted", [] { return new PlayerActionSetQuestProgress({5, 5}, 3, {}, nullptr); }, {}},
        {"new foreign quest without its quest", [] { return new PlayerActionSetQuestProgress({5, 5}, 4, {}, nullptr); }, {}},
        {"no weapon ability set", [] { return new PlayerActionChangeWeaponAbility("", "", 1, false, 0); }, {}},
        {"second ship in one batch", [] { return new PlayerActionUpdateSpaceship(4, "x", {}); }, {}},
        {"unknown kind", nullptr, {13}},
        {"part cut short", nullptr, {7, 0, 5, 'X'}},
    };
    // Taken once for all rows. Each row starts from what the previous roll-back left, so a
    // leftover would also show in the rows after it.
    const Snapshot before = Take();
    for (const Case& c : cases) {
        // Without this reset the next row would be refused for the flag alone and would not test
        // its own part.
        player->atomicActions.failed = false;
        player->loginState = ELoginState::InWorld;
        world.failuresReported = 0;
        AtomicPlayerActionParts parts = EveryKind();
        // This refusal needs a player without a current bar. The good parts are not affected, as
        // they name "Sword" themselves.
        if (std::string(c.what) == "no weapon ability set")
            player->abilityState->currentWeaponBar.reset();
        if (c.bad)
            parts.emplace_back(c.bad());
        Receive(parts, c.extra);
        if (std::string(c.what) == "no weapon ability set") {
            // Set again before the comparison, because Take reads the weapon slots through the
            // current bar.
            player->abilityState->currentWeaponBar.emplace("Sword", "");
        }
        EXPECT_EQ(Take(), before) << c.what;
        EXPECT_TRUE(player->atomicActions.failed) << c.what;
        EXPECT_TRUE(player->IsRemovedFromWorld()) << c.what;
        EXPECT_EQ(world.failuresReported, 1) << c.what;
    }
}

TEST_F(AtomicPlayerActions, ABatchForAFlaggedOrUnlinkedPlayerChangesNothing) {
    const Snapshot before = Take();
    // The two causes are tested one at a time: first the flag with the link intact, then the flag
    // cleared and the link missing, where ~0 stands for no link. Each refusal is reported, hence 2
    // at the end.
    player->atomicActions.failed = true;
    Receive(EveryKind());
    player->atomicActions.failed = false;
    player->links.linkedId = ~uint64_t(0);
    Receive(EveryKind());
    EXPECT_EQ(Take(), before);
    EXPECT_EQ(world.failuresReported, 2);
}

TEST_F(AtomicPlayerActions, EdgesOfSingleParts) {
    // An empty batch changes nothing and succeeds.
    ReceivedAtomicPlayerActions_t empty({});
    EXPECT_TRUE(ApplyAtomicPlayerActionBatch(empty, player));

    // Slots the player does not have are passed over; count 0 empties a slot.
    AtomicPlayerActionParts parts;
    // Bag 9, bag 205 and slot 120 of bag 200 do not exist. Such a part counts as done and does not
    // fail the batch, unlike a stack that is too large.
    parts.emplace_back(new PlayerActionSetItem(9, 0, {kStone, {}, 0, 1, ItemManager::GetItem(kStone)}));
    parts.emplace_back(new PlayerActionSetItem(205, 0, {kStone, {}, 0, 1, ItemManager::GetItem(kStone)}));
    parts.emplace_back(new PlayerActionSetItem(200, 120, {kStone, {}, 0, 1, ItemManager::GetItem(kStone)}));
    parts.emplace_back(new PlayerActionSetItem(0, 2, {kStone, {}, 0, 0, {}}));
    // Slot 0 was empty and ability 0 clears it: nothing to undo.
    parts.emplace_back(new PlayerActionChangeWeaponAbility("", "", 0, false, 0));
    const Bytes payload = Payload(parts);
    ReceivedAtomicPlayerActions_t batch(payload);
    EXPECT_TRUE(ApplyAtomicPlayerActionBatch(batch, player));
    EXPECT_EQ(player->GetInventorySlot(0, 2)->count, 0);
    // Emptying a slot also clears the item id, although the part still named the stone.
    EXPECT_EQ(player->GetInventorySlot(0, 2)->id, 0u);
    // Index 4 is the weapon ability part, the fifth in the list. It changed nothing, so it must
    // not leave an undo behind.
    EXPECT_FALSE(batch.parts[4]->undo);

    // An ended quest is removed through the quest runtime and comes back on a roll-back, with
    // the phases it had.
    AtomicPlayerActionParts ending;
    // The first part succeeds and removes quest 77 with its phase. The second then fails, as the
    // player has no current bar, and forces the roll-back.
    ending.emplace_back(new PlayerActionSetQuestProgress({77, ~uint64_t(0)}, 3, {}, nullptr));
    ending.emplace_back(new PlayerActionChangeWeaponAbility("", "", 1, false, 0));
    player->abilityState->currentWeaponBar.reset();
    Receive(ending);
    // Still 1 after the roll-back: the removal did take place and was undone, rather than being
    // skipped.
    EXPECT_EQ(world.removedQuests.size(), 1u);
    EXPECT_EQ(player->questState->acceptedQuests.count({77, ~uint64_t(0)}), 1u);
    EXPECT_EQ(player->questState->phases, (std::set<uint64_t>{77}));
    EXPECT_TRUE(player->atomicActions.failed);
}

TEST_F(AtomicPlayerActions, AShipChangesOnlyWhenItIsLoadedAndThePlayersOwn) {
    // Key 7 becomes kShipId + 2, which belongs to kPlayerId + 1. Key 50 matches no ship in the
    // world.
    for (uint64_t key : {uint64_t(7), uint64_t(50)}) { // another character's ship; a ship not loaded
        player->atomicActions.failed = false;
        player->loginState = ELoginState::InWorld;
        AtomicPlayerActionParts parts;
        parts.emplace_back(new PlayerActionUpdateSpaceship(key, "Mine", {1}));
        Receive(parts);
        EXPECT_TRUE(player->atomicActions.failed) << key;
    }
    EXPECT_EQ(world.ships[kShipId + 2]->name, "Old");
    EXPECT_EQ(world.ships[kShipId + 2]->items, (Bytes{1, 2}));
}

TEST_F(AtomicPlayerActions, AGeneratedQuestTravelsWithItsPartAndIsReadOnArrival) {
    AtomicPlayerActionParts parts;
    auto* part = new PlayerActionSetQuestProgress({31, 8}, 4, {3}, nullptr);
    // Version 4, then the id 1F, which is 31. The bytes are set by hand because the constructor
    // was given no quest to serialise.
    part->generatedQuestBytes = Hex("00000004 000000000000001F");
    parts.emplace_back(part);
    auto* unreadable = new PlayerActionSetQuestProgress({32, 8}, 4, {3}, nullptr);
    // Same layout with version 3, which the fake's reader does not accept. The part has to fail
    // rather than store a quest without its data.
    unreadable->generatedQuestBytes = Hex("00000003 000000000000001F");
    Receive(parts);
    const AcceptedQuest_t& record = player->questState->acceptedQuests.at({31, 8});
    ASSERT_TRUE(record.generatedQuest);
    EXPECT_EQ(record.generatedQuest->generatedId, 31u);

    parts.clear();
    parts.emplace_back(unreadable);
    Receive(parts);
    EXPECT_TRUE(player->atomicActions.failed);
    EXPECT_EQ(player->questState->acceptedQuests.count({32, 8}), 0u);
}

TEST_F(AtomicPlayerActions, ABuffRemovalRunsAfterTheWholeBatch) {
    Entity::AddBuff(SharedPointer<Entity>(player), {BUFFCAUSER_NPC, 1000}, MakeBuff(Buff::GetBuff(kBuffId), SharedPointer<Entity>(player), 5000, TIME::Now()));
    // The receiver looks up index 1 in this map. It stands in for an earlier part that would have
    // introduced the NPC under that number.
    player->atomicActions.buffCausers.causerOfIndex[1] = {BUFFCAUSER_NPC, 1000};
    AtomicPlayerActionParts parts;
    auto* removal = new PlayerActionUpdateBuff;
    removal->causerKind = PlayerActionUpdateBuff::kCauserByIndex;
    removal->causerValue = 1;
    removal->buffId = kBuffId;
    parts.emplace_back(removal);
    const Bytes payload = Payload(parts);
    ReceivedAtomicPlayerActions_t walked(payload);
    // Runs the part alone, without the end of the batch. It reports success but only notes the
    // removal, so a batch that failed later would have no buff to bring back.
    ASSERT_TRUE(walked.parts[0]->Do(player));
    EXPECT_EQ(player->GetBuffsConst().size(), 1u) << "nothing before the walk ends";
    Receive(parts);
    EXPECT_TRUE(player->GetBuffsConst().empty());
}

TEST_F(AtomicPlayerActions, ALinkBatchWaitsInThePlayersOrderedQueue) {
    AtomicPlayerActionParts parts;
    parts.emplace_back(new PlayerActionAddExperience(250));
    const uint64_t before = world.experience;
    // This entry takes the link's peer and the raw payload. It does not apply the batch but queues
    // one job, which keeps it in order with the player's other jobs.
    ApplyAtomicPlayerActions(SharedPointer<NetworkPeer>(player), Payload(parts));
    EXPECT_EQ(player->GetPlayerJobCount(), 1u);
    EXPECT_EQ(world.experience, before) << "nothing applies beside the player's earlier jobs";
    player->RunPlayerJobs();
    EXPECT_EQ(player->GetPlayerJobCount(), 0u);
    EXPECT_EQ(world.experience, before + 250);
    JobManager::Stop(); // drops the runner queued for the player
}

TEST_F(AtomicPlayerActions, OnlyAPlayerFromAnotherServerIsSentABatch) {
    // A character stored here has no home server: its own client must never get the batch.
    SharedPointer<Player_t> local(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    local->characterId = 6;
    AtomicPlayerActionParts parts;
    parts.emplace_back(new PlayerActionAddLearnedRecipe(3));
    SendAtomicPlayerAction(local, std::move(parts));
    // The list is taken over even when nothing is sent, so the caller cannot send the same parts
    // again by mistake.
    EXPECT_TRUE(parts.empty());
    EXPECT_EQ(local->pendingAtomicActions.load(), 0u) << "no answer is awaited";
    EXPECT_TRUE(local->connection->sendQueues[2].empty());

    // An empty batch is none, also for a visitor.
    SharedPointer<Player_t> visitor(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t), 0x77));
    SendAtomicPlayerAction(visitor, AtomicPlayerActionParts{});
    EXPECT_EQ(visitor->pendingAtomicActions.load(), 0u);
    EXPECT_TRUE(visitor->connection->sendQueues[2].empty());
}

TEST_F(AtomicPlayerActions, SendingCountsTheBatchUntilTheHomeServerAnswersIt) {
    SharedPointer<Player_t> visitor(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t), 0x77));
    visitor->characterId = 5;
    AtomicPlayerActionParts parts;
    parts.emplace_back(new PlayerActionAddLearnedRecipe(3));
    parts.emplace_back(new PlayerActionAddExperience(2));
    SendAtomicPlayerAction(visitor, std::move(parts));
    EXPECT_TRUE(parts.empty());
    EXPECT_EQ(visitor->pendingAtomicActions.load(), 1u);
    // A reference, not a copy: the checks at the end of the test look at the same queue after it
    // was cleared and filled again.
    auto& queue = visitor->connection->sendQueues[2];
    ASSERT_EQ(queue.size(), 1u);
    NetworkPacket& packet = *queue.front()->packet;
    EXPECT_EQ(packet.header.type, 115);
    EXPECT_EQ(packet.header.playerId, 0x77u);
    // The batch does not go out as a reply to another packet; its own packetId is what the answer
    // is matched by.
    EXPECT_EQ(packet.header.replyId, -1);
    const WireBytes_t& bytes = packet.GetSerializedBuffer(true, true);
    // The last 14 bytes are the two parts: kind 8 and the eight-byte recipe id, then kind 0 and
    // the four-byte amount, 1 + 8 + 1 + 4.
    const Bytes payload(bytes.data.get() + bytes.size - 14, bytes.data.get() + bytes.size);
    EXPECT_EQ(ToHex(payload), ToHex(Hex("08 0000000000000003 00 00000002")));
    // Copied before the queue is cleared, as `packet` refers to the packet held there.
    const int32_t batchId = packet.header.packetId;
    ClearSendQueues(*visitor);
    EXPECT_EQ(visitor->pendingAtomicActions.load(), 1u) << "written is not yet applied at home";
    EXPECT_FALSE(AtomicPlayerActionBatchAnswered(visitor, batchId + 1, 0)) << "another batch";
    EXPECT_TRUE(AtomicPlayerActionBatchAnswered(visitor, batchId, 0));
    EXPECT_EQ(visitor->pendingAtomicActions.load(), 0u);
    EXPECT_FALSE(AtomicPlayerActionBatchAnswered(visitor, batchId, 0)) << "answered once";
    EXPECT_EQ(visitor->pendingAtomicActions.load(), 0u);

    // A refusal ends the wait too, and is reported.
    parts.emplace_back(new PlayerActionAddExperience(1));
    SendAtomicPlayerAction(visitor, std::move(parts));
    int32_t refusedId = -1;
    {
        auto& sent = visitor->connection->sendQueues[2];
        ASSERT_EQ(sent.size(), 1u);
        refusedId = sent.front()->packet->header.packetId;
    }
    ClearSendQueues(*visitor);
    // The answer is accepted although its result, 56, is not 0. If a refusal did not lower the
    // count, the player would wait for this batch forever.
    EXPECT_TRUE(AtomicPlayerActionBatchAnswered(visitor, refusedId, 56));
    EXPECT_EQ(visitor->pendingAtomicActions.load(), 0u);

    // A batch guard sends only for a player stored elsewhere, and only parts.
    {
        // The guard sends when it goes out of scope, hence the braces around each one. This one
        // has no parts and must leave the queue empty.
        AtomicPlayerActionBatch_t none(visitor);
    }
    {
        SharedPointer<Player_t> local(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
        local->characterId = 6;
        // This guard does have a part, but its player is stored here, so leaving the scope drops
        // the part without sending it.
        AtomicPlayerActionBatch_t guard(local);
        guard.parts.emplace_back(new PlayerActionAddLearnedRecipe(3));
    }
    EXPECT_TRUE(queue.empty());
    {
        AtomicPlayerActionBatch_t guard(visitor);
        guard.parts.emplace_back(new PlayerActionAddLearnedRecipe(3));
    }
    // One packet, from the third guard only; the visitor's queue was still empty after the first
    // two.
    EXPECT_EQ(queue.size(), 1u);
    ClearSendQueues(*visitor);
}
