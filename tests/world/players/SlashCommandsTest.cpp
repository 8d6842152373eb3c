// The slash commands: who may use each, what each answers, the player list's filters, and the
// owners the commands reach.
#include <gtest/gtest.h>

#include "core/Host.h"
#include "core/ServerStop.h"
#include "core/TextEncoding.h"
#include "items/ItemDefinitions.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/MovementPackets.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/world/characters/TestCharacters.h"
#include "tests/world/players/ChatTestSupport.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/SlashCommands.h"

namespace {

using Lines_t = std::vector<SentLine_t>;

// Writes each call down as one line, such as "invite 1 2", so a test compares the whole vector and
// sees missing, extra and reordered calls alike. Nothing is carried out: after a recorded leave
// the player still points at the party.
struct RecordingOwners final : ChatCommandHost {
    std::vector<std::string> calls;
    void InviteToParty(const SharedPointer<Player_t>& inviter, const SharedPointer<Player_t>& invitee) override {
        calls.push_back("invite " + std::to_string(inviter->characterId) + " " + std::to_string(invitee->characterId));
    }
    void LeaveParty(const SharedPointer<Party>& party, const SharedPointer<Player_t>& player) override {
        EXPECT_FALSE(player->GetMutex().IsHeldByCurrentThread()) << "the leave runs without the sender's lock";
        calls.push_back("leave " + std::to_string(party->partyId) + " " + std::to_string(player->characterId));
    }
    void AddByName(const SharedPointer<Player_t>& player, const std::string& name, bool ignore) override {
        calls.push_back(std::string(ignore ? "ignore " : "friend ") + std::to_string(player->characterId) + " " + name);
    }
    // Keeps the name alone; the player and the lock passed in are ignored.
    void RenameSpaceShip(const SharedPointer<Player_t>&, const std::string& name, Lockable&) override {
        calls.push_back("rename " + name);
    }
    void ChangeQuest(const SharedPointer<Player_t>&, uint64_t questId, bool accept, Lockable&) override {
        calls.push_back(std::string(accept ? "accept " : "abort ") + std::to_string(questId));
    }
};

// Answers from its arguments, so a test can read back from the packet what the command passed in.
// With 90 seconds, a lead of 500 and a duration of 5000 the values are {90000, 1500, 5000}.
struct FixedUniverseTime final : UniverseTimeHost {
    std::vector<uint64_t> added;
    bool AddUniverseTime(uint64_t seconds, uint64_t leadMs, uint64_t durationMs,
                         std::array<uint64_t, 3>& values) override {
        added.push_back(seconds);
        values = {seconds * 1000, 1000 + leadMs, durationMs};
        return true;
    }
};

// Describes a player by a character event naming it, and counts what it described.
struct NamingCharacterEvents final : CharacterEventHost {
    std::vector<uint64_t> described;
    SharedPointer<NetworkPacket> CreateCharacterEvent(const SharedPointer<Player_t>& player) override {
        // The event has to be built while the caller holds the described player's lock.
        player->GetMutex().AssertHeld();
        described.push_back(player->characterId);
        return SharedPointer<NetworkPacket>(NetworkPacketCharacterEvent::Single(0, player->characterId));
    }
};

// Stop state and item definitions are static and outlive a test, so both are reset before and
// after each one. The recorders belong to the fixture: a test that loops over cases has to clear
// them itself.
class SlashCommands : public ChatPlayers {
protected:
    SlashCommands() {
        ResetStopState();
        ItemManager::Reset();
        // Loads the definitions from the source tree's data directory, after the reset and before
        // a test sets up bags. The give tests rely on item 1 being among them.
        ItemManager::Initialize1(std::string(TESSAROTH_SOURCE_DIR) + "/data/");
    }
    ~SlashCommands() override {
        ResetStopState();
        ItemManager::Reset();
    }
    RecordingOwners owners;
    FixedUniverseTime universeTime;
    // Each scoped host is declared after the recorder it refers to. Members are destroyed in
    // reverse order, so the registration ends while the recorder still exists.
    ScopedHost<ChatCommandHost> ownersHost{owners};
    ScopedHost<UniverseTimeHost> timeHost{universeTime};
    NamingCharacterEvents characterEvents;
    ScopedHost<CharacterEventHost> eventsHost{characterEvents};

    // A player whose bags are ready to take items.
    SharedPointer<Player_t> MakeWithBags(uint64_t id, const std::string& name, uint64_t faction, int32_t rank = 0) {
        SharedPointer<Player_t> p = Make(id, name, faction, rank);
        LOCK lock(p->GetMutex());
        p->InitializeInventory(true);
        return p;
    }
    // Adds up stacks over all bags, so a gift split between slots still counts in full. It takes
    // the player's lock itself; the tests call it without holding that lock.
    static uint32_t CountOf(Player_t& p, uint64_t itemId) {
        LOCK lock(p.GetMutex());
        uint32_t count = 0;
        for (const auto& bag : p.inventory->bags)
            for (const auto& stack : bag.slots)
                if (stack.id == itemId)
                    count += stack.count;
        return count;
    }
    // The names in the player list `player` was sent on its list queue.
    static std::vector<std::string> Listed(Player_t& player) {
        // Takes the packets off every queue, so a second call for the same command finds no list,
        // and chat lines sent along with it are gone too.
        const auto sent = InventoryTest::TakeSent(player);
        std::vector<std::string> names;
        const auto lists = SentOf<NetworkPacketPlayerList>(sent[4]);
        // A filter that matches nobody still has to send one list. Its payload is then empty,
        // which passes the size check below and gives no names.
        EXPECT_EQ(lists.size(), 1u);
        for (const auto* list : lists) {
            const std::vector<uint8_t> bytes = Payload(*const_cast<NetworkPacketPlayerList*>(list));
            EXPECT_EQ(bytes.size() % 61, 0u);
            // One entry is 61 bytes. The name takes 22 UTF-16 units from offset 8 to 51, and the
            // level is the last byte, at offset 60.
            for (size_t at = 0; at + 61 <= bytes.size(); at += 61) {
                std::u16string units;
                for (size_t i = 0; i < 22; ++i) {
                    // Units are sent high byte first. The last one, i = 21, is read from offsets
                    // 50 and 51 of the entry.
                    const char16_t unit = char16_t(bytes[at + 8 + 2 * i] << 8 | bytes[at + 9 + 2 * i]);
                    // A zero unit ends a short name. A name that fills the field has none, and the
                    // loop bound ends it.
                    if (unit == 0)
                        break;
                    units.push_back(unit);
                }
                names.push_back(Utf16ToUtf8(units));
            }
        }
        return names;
    }
};

// Each typed command leaves its mark in a different place: bags, owner calls, universe time, game
// mode and stop state. One that slips past the rank check is therefore seen on its own. Rank 6 is
// refused as well, so a higher rank does not include these rights.
TEST_F(SlashCommands, AdministratorCommandsNeedRankFourAndALocalSender) {
    struct Case { int32_t rank; bool visitor; bool runs; };
    for (const Case& c : std::initializer_list<Case>{{4, false, true}, {0, false, false}, {2, false, false},
                                                     {6, false, false}, {4, true, false}}) {
        const SharedPointer<Player_t> admin = MakeWithBags(1, "Admin", 1, c.rank);
        if (c.visitor) {
            LOCK lock(admin->GetMutex());
            // The link is the sole difference from the first case, which has the same rank and
            // runs.
            admin->links.linkedId = 77;
        }
        Type(admin, "/give 1 5");
        Type(admin, "/quest abort 12");
        Type(admin, "/timeAdd 30");
        Type(admin, "/gamemode creative");
        Type(admin, "/shutdown");
        const std::string what = "rank " + std::to_string(c.rank) + (c.visitor ? " visiting" : "");
        EXPECT_EQ(CountOf(*admin, 1), c.runs ? 5u : 0u) << what;
        EXPECT_EQ(owners.calls, c.runs ? std::vector<std::string>{"abort 12"} : std::vector<std::string>{}) << what;
        EXPECT_EQ(universeTime.added, c.runs ? std::vector<uint64_t>{30} : std::vector<uint64_t>{}) << what;
        {
            LOCK lock(admin->GetMutex());
            EXPECT_EQ(admin->gameMode, c.runs ? 2u : 0u) << what;
        }
        EXPECT_EQ(GetStopState(), c.runs ? STOP_STATE_STOP : STOP_STATE_RUNNING) << what;
        // Silence is checked for refused senders alone, because a command that runs does answer,
        // as /give does with GIVE_ITEM.
        if (!c.runs) {
            EXPECT_TRUE(Lines(*admin).empty()) << "no answer at all: " << what;
        }
        // The next case makes "Admin" with id 1 again, so the name is given up first. The
        // recorders and the stop state would otherwise carry the first case's results into the
        // refused ones, which expect nothing.
        UnregisterPlayerName(*admin);
        InventoryTest::TakeSent(*admin);
        owners.calls.clear();
        universeTime.added.clear();
        ResetStopState();
    }
}

TEST_F(SlashCommands, GiveTakesItsNumbersWholeAndGivesOnlyKnownItems) {
    const SharedPointer<Player_t> admin = MakeWithBags(1, "Admin", 1, 4);
    const SharedPointer<Player_t> bob = MakeWithBags(2, "Bob", 2);
    Type(admin, "/give 1 5");
    EXPECT_EQ(CountOf(*admin, 1), 5u);
    EXPECT_EQ(Lines(*admin), Lines_t{System("GIVE_ITEM|id=1&count=5&name=")});

    // The order is item, flags, count, name: the answer shows 3 as the flags and 5 as the count.
    // "bob" finds "Bob", and the answer repeats the name as it was typed.
    Type(admin, "/giveEx 1 3 5 bob");
    EXPECT_EQ(CountOf(*bob, 1), 5u) << "the named player of any faction";
    EXPECT_EQ(Lines(*admin), Lines_t{System("GIVE_ITEM|id=1&count=5&flags=3&name=bob")});
    // The text after the marker does not redirect the gift: the sender goes from 5 to 7 and the
    // answer's name is empty.
    Type(admin, "/give 1 2 <*>bob");
    EXPECT_EQ(CountOf(*admin, 1), 7u) << "the marker names the sender";
    EXPECT_EQ(Lines(*admin), Lines_t{System("GIVE_ITEM|id=1&count=2&name=")});

    // Each line fails on its item or its numbers and gets no answer. 70000 does not fit in 16
    // bits, where cutting it would leave 4464, and 18446744073709551616 is 2^64, one more than a
    // uint64_t holds. Neither may be shortened into a usable number.
    for (const char* line : {"/give 999999 5", "/give 1", "/give 1 70000", "/give x 5", "/give 1 -5",
                             "/giveEx 1 70000 5", "/give 18446744073709551616 1"}) {
        Type(admin, line);
        EXPECT_TRUE(Lines(*admin).empty()) << line;
    }
    EXPECT_EQ(CountOf(*admin, 1), 7u);
    // Valid numbers with an unknown name do get an answer, unlike the lines above.
    Type(admin, "/give 1 5 nobody");
    EXPECT_EQ(Lines(*admin), Lines_t{System("PLAYER_NOT_FOUND|name=nobody")});

    // Both start from level 1 with no experience, so the sums below can be worked out exactly.
    for (const SharedPointer<Player_t>& p : {admin, bob}) {
        LOCK lock(p->GetMutex());
        *p->experienceRecord = PlayerExperience_t{1, 0, 0};
    }
    Type(admin, "/addxp 100");
    EXPECT_EQ(Lines(*admin), Lines_t{System("ADD_XP|xp=100&name=")});
    Type(admin, "/addxp 25000 bob");
    EXPECT_EQ(Lines(*admin), Lines_t{System("ADD_XP|xp=25000&name=bob")});
    {
        LOCK lock(admin->GetMutex());
        EXPECT_EQ(admin->experienceRecord->experience, 100u);
    }
    LOCK lock(bob->GetMutex());
    // From level 1, 25000 - 10000 leaves 15000 at level 2, and 15000 - 11000 leaves 4000 at level
    // 3. What is left over is kept as progress in the new level.
    EXPECT_EQ(bob->experienceRecord->level, 3) << "25000 passes the thresholds 10000 and 11000";
    EXPECT_EQ(bob->experienceRecord->experience, 4000u);
}

// Foe is of another faction and Master has rank 2, so an ordinary asker sees neither, even where
// the filter fits: Master is species 3 but is missing from "Species:3".
TEST_F(SlashCommands, WhoFilters) {
    const SharedPointer<Player_t> asker = Make(100, "Asker", 1);
    struct Who { uint64_t id; const char* name; uint64_t faction; int32_t rank; uint64_t species; uint8_t level; };
    for (const Who& w : std::initializer_list<Who>{{1, "Anna", 1, 0, 3, 10},
                                                   {2, "BOBBY", 1, 0, 4, 20},
                                                   {3, "Carl15", 1, 0, 3, 30},
                                                   {4, "Dora", 1, 0, 5, 15},
                                                   {5, "Foe", 2, 0, 7, 10},
                                                   {6, "Master", 1, 2, 3, 10},
                                                   {7, "Ed-20", 1, 0, 6, 40}}) {
        const SharedPointer<Player_t> p = Make(w.id, w.name, w.faction, w.rank);
        Species::DefinePlayable(w.species, {}, {}, w.faction);
        LOCK lock(p->GetMutex());
        p->speciesRecord->speciesId = w.species;
        p->experienceRecord->level = w.level;
    }
    {
        LOCK lock(asker->GetMutex());
        // A new player is level 1 and would turn up under "/who -20". Level 99 keeps the asker out
        // of the level filters, while a plain /who still lists it.
        asker->experienceRecord->level = 99;
    }
    // The order of the list is not part of the check. The wanted names have to be written in byte
    // order, capitals before small letters, so "BOBBY" comes before "Carl15".
    const auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    struct Case { const char* line; std::vector<std::string> want; };
    // A slash separates alternatives and a blank adds a condition: "ann/bob 10-20" takes Anna at
    // 10 and BOBBY at 20, both ends included, while "ann dora" asks for both names in one player
    // and finds none. A doubled slash is skipped, but "ann /" matches nobody.
    for (const Case& c : std::initializer_list<Case>{
             {"/who", {"Anna", "Asker", "BOBBY", "Carl15", "Dora", "Ed-20"}},
             {"/who ann/bob 10-20", {"Anna", "BOBBY"}},
             {"/who Species:3", {"Anna", "Carl15"}},
             {"/who 15", {"Carl15", "Dora"}},
             {"/who -20", {"Anna", "BOBBY", "Dora", "Ed-20"}},
             {"/who 10-", {}},
             {"/who d-20", {"Ed-20"}},
             {"/who  ann//dora ", {"Anna", "Dora"}},
             {"/who ann dora", {}},
             {"/who ann /", {}},
             {"/who Species:99999999999999999999999", {}},
             {"/who 99999999999", {}},
             {"/whoann", {"Anna", "Asker", "BOBBY", "Carl15", "Dora", "Ed-20"}},
         }) {
        // A number is tried as level and as part of a name: "15" finds Dora by level and Carl15 by
        // name, and "-20" adds Ed-20, who is level 40, to those up to 20. "10-" is no open range,
        // and numbers too long to hold match nobody.
        Type(asker, c.line);
        EXPECT_EQ(sorted(Listed(*asker)), c.want) << c.line;
    }
    // The same asker now has rank 4. Anna, Foe and Master are all level 10, so the two extra names
    // come from the rank alone.
    asker->accountRank = 4;
    Type(asker, "/who 10");
    EXPECT_EQ(sorted(Listed(*asker)), (std::vector<std::string>{"Anna", "Foe", "Master"}))
        << "a game master sees every faction and the game masters";
}

TEST_F(SlashCommands, WhoListsAtMostAHundredAndCutsLongNames) {
    const SharedPointer<Player_t> asker = Make(1000, "Asker", 1);
    const SharedPointer<Player_t> longName = Make(999, "Abcdefghijklmnopqrstuvwxyz", 1);
    Type(asker, "/who abc");
    const auto sent = InventoryTest::TakeSent(*asker);
    ASSERT_EQ(SentOf<NetworkPacketPlayerList>(sent[4]).size(), 1u);
    const std::vector<uint8_t> bytes = Payload(*SentOf<NetworkPacketPlayerList>(sent[4])[0]);
    ASSERT_EQ(bytes.size(), 61u);
    // The 22nd letter of the alphabet is v. It is unit 21, whose low byte lies at 8 + 2 * 21 + 1 =
    // 51.
    EXPECT_EQ(bytes[8 + 43], 'v') << "22 units, no zero unit after them";
    EXPECT_EQ(bytes[60], 1) << "level";
    // With the asker and the long name, 122 players fit a plain /who, well past the limit. Which
    // hundred are sent is not checked.
    for (uint64_t id = 1; id <= 120; ++id)
        Make(id, "P" + std::to_string(id), 1);
    Type(asker, "/who");
    EXPECT_EQ(Listed(*asker).size(), 100u);
}

TEST_F(SlashCommands, RollPlayedAddressAndLeave) {
    const SharedPointer<Player_t> ann = Make(1, "Ann", 1);
    const SharedPointer<Player_t> bob = Make(2, "Bob", 2);
    struct Case { const char* line; uint64_t min, max; };
    // One number sets the maximum and leaves the minimum at 1, and a word that is no number falls
    // back to 1 to 100. Equal bounds are allowed.
    for (const Case& c : std::initializer_list<Case>{{"/roll", 1, 100}, {"/roll 6", 1, 6}, {"/roll 10 20", 10, 20},
                                                     {"/roll x", 1, 100}, {"/roll 5 5", 5, 5}}) {
        Type(ann, c.line);
        const Lines_t got = Lines(*ann);
        ASSERT_EQ(got.size(), 1u) << c.line;
        const std::string prefix = "ROLL|min=" + std::to_string(c.min) + "&max=" + std::to_string(c.max) + "&value=";
        ASSERT_EQ(got[0].text.substr(0, prefix.size()), prefix) << c.line;
        // The value is random, so it is cut out between the known prefix and "&name=" and checked
        // against the bounds.
        const size_t end = got[0].text.find("&name=");
        const uint64_t value = std::stoull(got[0].text.substr(prefix.size(), end - prefix.size()));
        EXPECT_GE(value, c.min) << c.line;
        EXPECT_LE(value, c.max) << c.line;
        EXPECT_EQ(got[0].text.substr(end), "&name=Ann");
    }
    // Both ranges are upside down: "/roll 0" means 1 to 0. They are dropped without an answer.
    for (const char* line : {"/roll 20 10", "/roll 0"}) {
        Type(ann, line);
        EXPECT_TRUE(Lines(*ann).empty()) << line;
    }
    // The party is put together by hand. Bob is in its member list, but his own party link stays
    // unset, so he hears Ann's roll through the list and yet has no party to leave further down.
    SharedPointer<Party> party(new Party(5));
    {
        LOCK lock(party->GetMutex());
        party->members[1].player = ann;
        party->members[2].player = bob;
    }
    {
        LOCK lock(ann->GetMutex());
        ann->social.party = party;
    }
    // A range of one value makes the roll certain, so the whole line can be compared for both
    // listeners.
    Type(ann, "/roll 1 1");
    EXPECT_EQ(Lines(*ann), Lines_t{System("ROLL|min=1&max=1&value=1&name=Ann")});
    EXPECT_EQ(Lines(*bob), Lines_t{System("ROLL|min=1&max=1&value=1&name=Ann")}) << "the party hears the roll";

    Type(ann, "/gleave");
    EXPECT_EQ(owners.calls, std::vector<std::string>{"leave 5 1"});
    Type(bob, "/leave");
    // Bob's lines are dropped; the error code read next is what counts.
    Lines(*bob);
    EXPECT_EQ(lastErrors, std::vector<uint32_t>{101});
    {
        LOCK lock(ann->GetMutex());
        // The recorder did not carry out the leave, so the link is released here.
        ann->social.party.Release();
        ann->presence.playTime = 3600;
        // The total is 3600 + 60 = 3660. Character 1's own time is in this table as well as in
        // playTime and must not be counted twice.
        ann->presence.accountPlayTimes = {{1, 3600}, {9, 60}};
    }
    Type(ann, "/played");
    EXPECT_EQ(Lines(*ann), (Lines_t{System("Chat.PlayTime|time=<time>3600"), System("Chat.PlayTimeAll|time=<time>3660")}));

    Type(ann, "/address");
    EXPECT_EQ(Lines(*ann), Lines_t{System("PUBLIC_SERVER_ADDRESS_NOT_AVAILABLE")});
    ann->homeId = 42;
    Type(ann, "/address");
    EXPECT_EQ(Lines(*ann), Lines_t{System("PUBLIC_SERVER_ADDRESS_ACCESS_DENIED")});
    ann->homeId = Player_t::kNone;
}

TEST_F(SlashCommands, InvitesFriendsIgnoresAndShips) {
    const SharedPointer<Player_t> ann = Make(1, "Ann", 1);
    const SharedPointer<Player_t> bob = Make(2, "Bob", 1);
    const SharedPointer<Player_t> foe = Make(3, "Foe", 2);
    Type(ann, "/invite bob");
    Type(ann, "/ginvite Bob");
    Type(ann, "/invite Bob extra"); // the name must end the line
    // No player Carl exists, and Foe below is of another faction. Friend and ignore names are
    // handed to the owner as typed, without the lookup that /invite makes.
    Type(ann, "/friend Carl");
    Type(ann, "/ignore Foe");
    Type(ann, "/renameSpaceship   Star Runner  ");
    Type(ann, "/quest accept 4"); // not an administrator
    // The line with "extra" and the quest line leave no entry. Blanks around the ship's name are
    // cut off, the one inside it stays.
    EXPECT_EQ(owners.calls, (std::vector<std::string>{"invite 1 2", "invite 1 2", "friend 1 Carl", "ignore 1 Foe",
                                                      "rename Star Runner"}));
    EXPECT_TRUE(Lines(*ann).empty());
    Type(ann, "/invite Foe");
    EXPECT_EQ(Lines(*ann), Lines_t{System("PLAYER_NOT_FOUND|name=Foe")}) << "another faction is not found";
}

TEST_F(SlashCommands, GameModeOfTheSenderOrANamedPlayer) {
    const SharedPointer<Player_t> admin = Make(1, "Admin", 1, 4);
    const SharedPointer<Player_t> bob = Make(2, "Bob", 1);
    const auto modeOf = [](Player_t& p) {
        LOCK lock(p.GetMutex());
        return p.gameMode;
    };
    const auto setMode = [](Player_t& p, uint32_t mode) {
        LOCK lock(p.GetMutex());
        p.gameMode = mode;
    };
    // The chat lines a player was sent and how many character events named it (queue 2 both).
    const auto seen = [](Player_t& p) {
        // Lines and events come out of one take, because taking empties the queue and a second
        // take would find neither.
        const auto sent = InventoryTest::TakeSent(p);
        Lines_t lines;
        for (const NetworkPacketChatMessage* line : SentOf<NetworkPacketChatMessage>(sent[Chat::kChatQueue]))
            lines.push_back({line->text, line->senderId, line->kind, line->channel});
        size_t events = 0;
        // Counts events that name this same player. One about somebody else would not show up
        // here.
        for (const NetworkPacketCharacterEvent* event : SentOf<NetworkPacketCharacterEvent>(sent[Chat::kChatQueue]))
            events += event->value == p.characterId;
        return std::pair{lines, events};
    };
    struct Case {
        const char* line;
        uint32_t mode;
    };
    // The words are prefixes: what follows a word up to the next blank does not count.
    for (const Case& c : std::initializer_list<Case>{{"/gamemode admin", 5}, {"/gamemode adventure", 0},
                                                     {"/gamemode build", 1}, {"/gamemode creative", 2},
                                                     {"/gamemode spectator", 4}, {"/gamemode creatively", 2}}) {
        // None of the words gives mode 3, so even "adventure", which gives 0, has to make a
        // visible change.
        setMode(*admin, 3);
        Type(admin, c.line);
        EXPECT_EQ(modeOf(*admin), c.mode) << c.line;
        // The count is written as size_t so that both pairs have the same type and can be
        // compared.
        EXPECT_EQ(seen(*admin), std::pair(Lines_t{System("GamemodeChanged")}, size_t{1})) << c.line;
    }
    setMode(*admin, 3);
    Type(admin, "/gamemode flying");
    EXPECT_EQ(modeOf(*admin), 3u);
    EXPECT_EQ(seen(*admin), std::pair(Lines_t{}, size_t{0}));

    Type(admin, "/gamemode build bob");
    EXPECT_EQ(modeOf(*bob), 1u);
    EXPECT_EQ(modeOf(*admin), 3u);
    EXPECT_EQ(seen(*admin), std::pair(Lines_t{System("GamemodeChangedOther|name=bob")}, size_t{0}));
    EXPECT_EQ(seen(*bob), std::pair(Lines_t{System("GamemodeChanged")}, size_t{1}));
    Type(admin, "/gamemode build Nobody");
    EXPECT_EQ(Lines(*admin), Lines_t{System("PLAYER_NOT_FOUND|name=Nobody")});
    // Six entries come from the table's changes to the sender and one from Bob. The unknown word
    // and the unknown name describe nobody.
    EXPECT_EQ(characterEvents.described, (std::vector<uint64_t>{1, 1, 1, 1, 1, 1, 2}));
}

TEST_F(SlashCommands, SuicideEndsTheSendersFights) {
    const SharedPointer<Player_t> admin = MakeWithBags(1, "Admin", 1, 4);
    auto foe = MakeCharacter(BUFFCAUSER_NPC, 50);
    {
        // Threat is entered on both sides, since the command has to clear the foe's table as well
        // as the sender's. The locks end with this block, before the command is typed, and are
        // taken again for the checks.
        MULTILOCK both(admin->GetMutex(), foe->GetMutex());
        admin->threat[foe.get()] = {1, SharedPointer<CharacterBase>(foe)};
        foe->threat[admin.get()] = {1, SharedPointer<CharacterBase>(admin)};
    }
    Type(admin, "/suicide");
    MULTILOCK both(admin->GetMutex(), foe->GetMutex());
    EXPECT_TRUE(admin->IsDead());
    EXPECT_FALSE(admin->threat.contains(foe.get()));
    EXPECT_FALSE(foe->threat.contains(admin.get()));
}

TEST_F(SlashCommands, RestartAndTimeAdd) {
    const SharedPointer<Player_t> admin = Make(1, "Admin", 1, 4);
    const SharedPointer<Player_t> other = Make(2, "Other", 2);
    // Zero and a missing amount must not reach the host at all.
    Type(admin, "/timeAdd 0");
    Type(admin, "/timeAdd");
    EXPECT_TRUE(universeTime.added.empty());
    Type(admin, "/timeAdd 90");
    // The two players are of different factions, and both get the packet.
    for (const auto& p : {admin, other}) {
        const auto sent = InventoryTest::TakeSent(*p);
        const auto times = SentOf<NetworkPacketAddUniverseTime>(sent[2]);
        ASSERT_EQ(times.size(), 1u);
        // 1500 is the host's fixed 1000 plus a lead of 500, so the command asks for a lead of 500
        // ms and a duration of 5000 ms.
        EXPECT_EQ(times[0]->values, (std::array<uint64_t, 3>{90000, 1500, 5000}));
    }
    // A delay of 0 takes effect before Type returns. The fixture's destructor sets the stop state
    // back for the next test.
    Type(admin, "/restart 0");
    EXPECT_EQ(GetStopState(), STOP_STATE_RESTART);
}

} // namespace
