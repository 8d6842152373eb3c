/*
 * Checks what scripts can send to players: error, system and chat lines, and packets of a plugin's
 * own with a stored value inside. The line tests evaluate one Lua call per case, then empty the
 * player's queues and compare the packet found there, so a refusal must also have sent nothing.
 * The packet tests compare the payload byte for byte with one built by hand. The last test needs
 * no script and feeds raw bytes to the check for stored values.
 */
#include <string>

#include "game/scriptapi/ScriptObjects.h"
#include "net/packets/SocialPackets.h"
#include "scripting/LuaScriptPacket.h"
#include "tests/game/scriptapi/ScriptCallFixture.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/WireBytes.h"
#include "tests/world/characters/TestCharacters.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

namespace {

// Has bits set only above the low 32, so an ID cut to 32 bits would turn into 0 and fail the
// comparisons.
constexpr uint64_t kPluginId = uint64_t(5) << 32;

class ScriptMessages : public ScriptCallFixture {
protected:
    void SetUp() override {
        // This owner comes back as the sender of error lines and as the first 8 bytes of every
        // packet compared below.
        context.owner = kPluginId;
        player = MakeTestPlayer(77, SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));
        npc = MakeCharacter(BUFFCAUSER_NPC, 41);
        vehicle = MakeCharacter(BUFFCAUSER_VEHICLE, 43);
        GiveCharacter("player", PlayerAsCharacter(player));
        GiveCharacter("npc", npc);
        GiveCharacter("vehicle", vehicle);
    }
    void TearDown() override { InventoryTest::TakeSent(*player); }

    // The one chat line the player was sent, on queue 3, as "channel/style/sender/text".
    std::string OneLine() {
        // Emptying the queues gives each case a fresh start. Several lines are joined with " | "
        // and a queue other than 3 is named in front, so a line sent twice or on the wrong queue
        // fails the comparison.
        auto sent = InventoryTest::TakeSent(*player);
        std::string out;
        for (size_t queue = 0; queue < sent.size(); ++queue)
            for (const auto& packet : sent[queue]) {
                auto* line = dynamic_cast<NetworkPacketChatMessage*>(packet.get());
                if (!line)
                    return "not a chat line";
                out += (out.empty() ? "" : " | ") + std::string(queue == 3 ? "" : "queue " + std::to_string(queue) + " ") +
                       std::to_string(line->channel) + "/" + std::to_string(line->kind) + "/" +
                       std::to_string(line->senderId) + "/" + line->text;
            }
        return out;
    }

    SharedPointer<Player_t> player;
    SharedPointer<TestCharacter> npc, vehicle;
};

TEST_F(ScriptMessages, ErrorAndSystemLinesToOnePlayer) {
    struct Case {
        const char* call;
        const char* result;
        const char* line;
    };
    const std::string plugin = std::to_string(kPluginId);
    // An unknown or differently spelled word does not refuse the call but falls back to the
    // default style, 2 for errors and 0 for system messages.
    for (const Case& c : std::initializer_list<Case>{
             {"SendError(player, 'Nope')", "true", "7/2/P/Nope"},
             {"SendError(player, 'Nope', 'ErrorPopUp')", "true", "7/0/P/Nope"},
             {"SendError(player, 'Nope', 'errorpopup')", "true", "7/2/P/Nope"}, // words are exact
             {"SendError(player, 'Nope', 'WarningPopUp')", "true", "7/1/P/Nope"},
             {"SendError(player, 'Nope', 'WarningMessage')", "true", "7/3/P/Nope"},
             {"SendError(player, 'Nope', 'Alert')", "true", "7/4/P/Nope"},
             {"SendError(player, 12)", "true", "7/2/P/12"}, // a number is taken as its text
             {"SendSystemMessage(player, 'Hi')", "true", "3/0/0/Hi"},
             {"SendSystemMessage(player, 'Hi', 'Alert')", "true", "3/1/0/Hi"},
             {"SendSystemMessage(player, 'Hi', 'Other')", "true", "3/0/0/Hi"},
             {"SendError(npc, 'Nope')", "false", ""}, // only players and encounters receive
             {"SendSystemMessage(vehicle, 'Hi')", "false", ""},
             {"SendError(player)", "false", ""},
             {"SendError(player, {})", "false", ""},
             {"SendError('player', 'x')", "false", ""},
         }) {
        EXPECT_EQ(Eval(c.call), c.result) << c.call;
        std::string want = c.line;
        // P stands for the plugin's number, which is not a literal: "7/2/P/Nope" becomes
        // "7/2/21474836480/Nope". System lines carry sender 0 and have no P to replace.
        if (auto at = want.find("/P/"); at != std::string::npos)
            want.replace(at + 1, 1, plugin);
        EXPECT_EQ(OneLine(), want) << c.call;
    }
}

TEST_F(ScriptMessages, ChatLinesBySpeakerAndWord) {
    struct Case {
        const char* call;
        const char* result;
        const char* line;
    };
    // The speaker picks the channel (5 for an NPC, 1 for a player, 3 for 'System') and also which
    // words are valid, so 'Whisper' is style 2 from the NPC and 6 from the player. Here, unlike in
    // SendError, a word that does not fit refuses the call.
    for (const Case& c : std::initializer_list<Case>{
             {"SendChatMessage('Halt', 'Yell', npc, player)", "true", "5/1/41/Halt"},
             {"SendChatMessage('Psst', 'Whisper', npc, player)", "true", "5/2/41/Psst"},
             {"SendChatMessage('Hey', 'Say', player, player)", "true", "1/4/77/Hey"},
             {"SendChatMessage('Hey', 'Whisper', player, player)", "true", "1/6/77/Hey"},
             {"SendChatMessage('Note', 'Alert', 'System', player)", "true", "3/1/0/Note"},
             {"SendChatMessage('Note', 'Message', 'System', player)", "true", "3/0/0/Note"},
             {"SendChatMessage('Note', 'Message', 'system', player)", "false", ""},
             {"SendChatMessage('Note', 'Yell', 'System', player)", "false", ""}, // a word of another row
             {"SendChatMessage('Halt', 'Alert', npc, player)", "false", ""},
             {"SendChatMessage('Vroom', 'Say', vehicle, player)", "false", ""},
             {"SendChatMessage('Halt', 'Yell', npc, npc)", "false", ""},
             {"SendChatMessage('Halt', 'Yell')", "false", ""},
             // No recipient: only the players near a speaker with a terrain hear it; the result
             // is false either way.
             {"SendChatMessage('Halt', 'Yell', npc)", "false", ""},
             {"SendChatMessage('Note', 'Alert', 'System')", "false", ""},
         }) {
        EXPECT_EQ(Eval(c.call), c.result) << c.call;
        EXPECT_EQ(OneLine(), c.line) << c.call;
    }
}

TEST_F(ScriptMessages, CreatePacketWritesPluginNameAndValueByteForByte) {
    ASSERT_EQ(Run("p = CreatePacket('Ping', NewVariable('uint32', 258))"), "");
    auto object = SharedPointer<Lua::NetworkPacketObject>(ObjectOf("p"));
    ASSERT_TRUE(object);
    // The plugin number, the name with its zero byte, a type byte, then the value. 258 is 0x0102,
    // so its two low bytes differ and a swapped byte order would show.
    EXPECT_EQ(Payload(*object->packet), Wire().U64(kPluginId).Zero("Ping").U8(2).U32(258).bytes);

    // q has to be a global because ObjectOf finds it by name, while m can stay local. The name
    // given as the number 7 is written as the text "7".
    ASSERT_EQ(Run(R"(
        local m = NewVariable('stored_map')
        AddElement(m, 'a', NewVariable('string', 'xy'))
        q = CreatePacket(7, m)
    )"), "");
    auto map = SharedPointer<Lua::NetworkPacketObject>(ObjectOf("q"));
    ASSERT_TRUE(map);
    EXPECT_EQ(Payload(*map->packet),
              Wire().U64(kPluginId).Zero("7").U8(11).U64(1).Zero("a").U8(10).Zero("xy").bytes);
    EXPECT_TRUE(IsWellFormedStoredValue(map->packet->value)) << "what a script creates, the server accepts";
}

TEST_F(ScriptMessages, CreatePacketLimitsAndBadVariables) {
    struct Case {
        std::string call;
        const char* want;
    };
    const std::string name1024(1024, 'n');
    // The name may have 1024 characters. The value may take 1048576 bytes with its type byte and
    // closing zero byte, so a text of 1048574 just fits and one more character is refused.
    for (const Case& c : std::vector<Case>{
             {"CreatePacket('" + name1024 + "', NewVariable('bool', true))", "handle"},
             {"CreatePacket('" + name1024 + "n', NewVariable('bool', true))", "nil"},
             {"CreatePacket('x', NewVariable('string', string.rep('v', 1048574)))", "handle"}, // 1 + 1048574 + 1
             {"CreatePacket('x', NewVariable('string', string.rep('v', 1048575)))", "nil"},
             {"CreatePacket('x', NewVariable('map'))", "nil"}, // not storable
             {"CreatePacket('x', NewVariable('vector'))", "nil"},
             {"CreatePacket('x', npc)", "nil"},
             {"CreatePacket('x')", "nil"},
             {"CreatePacket({}, NewVariable('bool', true))", "nil"},
             {"AttachPacket(CreatePacket('x', NewVariable('bool', true)), 5)", "false"},
             {"AttachPacket(npc, npc)", "false"},
         })
        EXPECT_EQ(Eval(c.call), c.want) << c.call.substr(0, 60);
}

// What a client may send as a script packet's value: exactly one well-formed stored value.
TEST(ScriptPacketReceipt, OnlyWholeBoundedValuesAreAccepted) {
    // Wraps a two-byte value in depth vectors of 9 bytes each, a type byte and a 64-bit count:
    // nested(32) is 32 * 9 + 2 = 290 bytes. The bytes are well formed at either depth, so only the
    // nesting limit can refuse 33.
    auto nested = [](int depth) {
        Wire w;
        for (int i = 0; i < depth; ++i)
            w.U8(12).U64(1); // a stored vector holding one element
        return w.U8(9).U8(1).bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    // The two count cases fail at different points. 2^60 elements cannot fit in the 2 bytes that
    // follow, so the count alone is enough to refuse. A count of 2 is no larger than those 2
    // bytes, but the first element uses both and the second has nothing to read.
    for (const Case& c : std::initializer_list<Case>{
             {"a number", Wire().U8(3).U64(9).bytes, true},
             {"a text", Wire().U8(10).Zero("hi").bytes, true},
             {"nested 32 deep", nested(32), true},
             {"nested 33 deep", nested(33), false},
             {"an empty map", Wire().U8(11).U64(0).bytes, true},
             {"nothing", {}, false},
             {"an unknown type", Wire().U8(14).bytes, false},
             {"a truncated number", Wire().U8(3).U32(9).bytes, false},
             {"a text without its zero byte", Wire().U8(10).Text("hi").bytes, false},
             {"bytes after the value", Wire().U8(9).U8(1).U8(0).bytes, false},
             {"a count beyond the bytes left", Wire().U8(12).U64(uint64_t(1) << 60).U8(9).U8(1).bytes, false},
             {"a count one too many", Wire().U8(12).U64(2).U8(9).U8(1).bytes, false},
             {"a map key without its zero byte", Wire().U8(11).U64(1).Text("k").bytes, false},
         })
        EXPECT_EQ(IsWellFormedStoredValue(c.bytes), c.accepted) << c.what;
}

} // namespace
