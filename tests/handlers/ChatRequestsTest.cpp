// Chat lines as they arrive from the client: what is dropped unanswered before routing (short,
// long, malformed and control-byte lines, floods), and a whisper end to end with its bytes.
#include "handlers/ChatRequests.h"

#include <gtest/gtest.h>

#include "core/Settings.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/SocialPackets.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/world/players/ChatTestSupport.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerNames.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Thirteen zero bytes stand in for the fixed fields ahead of the text. The text has no length of
// its own: it runs to the end of the payload, so "hi" gives 15 bytes.
Bytes ChatPayload(std::string_view text) {
    Bytes out(13, 0);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

struct ChatRequests : ChatPlayers {
    SharedPointer<Player_t> ann = Make(1, "Ann", 1);
    SharedPointer<Player_t> bob = Make(2, "Bob", 1);

    ChatRequests() { RegisterChatRequestHandlers(); }
    // Goes through the receive path, so a line reaches its handler only by way of the registration
    // in the constructor. Type 21 is the chat line's; another value tests the routing.
    static void FromClient(const SharedPointer<Player_t>& sender, const Bytes& payload, int32_t type = 21) {
        ReceiveFrom<NetworkPacketChatMessage>(PlayerAsPeer(sender), type, payload);
    }
    // The payloads of the chat packets `p` was sent.
    static std::vector<Bytes> Received(Player_t& p) {
        std::vector<Bytes> out;
        // Taking the packets also clears them, so a second call shows only what was sent since the
        // first. The local keeps the packets alive while the loop uses raw pointers to them.
        const auto sent = InventoryTest::TakeSent(p);
        for (NetworkPacketChatMessage* line : SentOf<NetworkPacketChatMessage>(sent[2]))
            out.push_back(Payload(*line));
        return out;
    }
};

TEST(ChatPayload, HostileLinesAreRefused) {
    struct Case { Bytes payload; bool ok; const char* what; };
    const Bytes twelve(12, 0);
    // The limit of 16 counts the text alone: sixteen letters make a payload of 29 bytes and still
    // pass. The zero-byte case gives its length of 3 explicitly, since a plain literal would end
    // at "a".
    for (const Case& c : std::initializer_list<Case>{
             {twelve, false, "shorter than the fixed fields"},
             {ChatPayload(""), true, "empty text"},
             {ChatPayload("hi there"), true, "text"},
             {ChatPayload("\xC3\xA4hnlich"), true, "UTF-8"},
             {ChatPayload(std::string(16, 'x')), true, "at the limit"},
             {ChatPayload(std::string(17, 'x')), false, "over the limit"},
             {ChatPayload("\xC3"), false, "a cut sequence"},
             {ChatPayload("\xC0\xAF"), false, "an overlong form"},
             {ChatPayload("\xED\xA0\x80"), false, "a surrogate"},
             {ChatPayload(std::string("a\0b", 3)), false, "a zero byte"},
             {ChatPayload("a\nb"), false, "a line feed"},
             {ChatPayload("\x1b[2J"), false, "an escape sequence"},
         })
        EXPECT_EQ(IsAcceptableChatPayload(c.payload, 16), c.ok) << c.what;
}

TEST_F(ChatRequests, TheFloodBudgetRefillsAndCostlyLinesCostMore) {
    const ServerConfig& config = ServerSettings::Config();
    // The times and counts below follow from these three values, so other settings stop the test
    // here.
    ASSERT_EQ(config.chatLinesPerInterval, 10u);
    ASSERT_EQ(config.chatIntervalSeconds, 10u);
    ASSERT_EQ(config.chatCostlyLineCost, 5u);
    const NetworkPacketChatMessage say("hi", 0, 0, 0), universe("/u hi", 0, 0, 0), who("/who", 0, 0, 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(TakeChatBudget(*ann, say, 1000)) << i;
    EXPECT_FALSE(TakeChatBudget(*ann, say, 1000)) << "the eleventh line at once";
    // Ten lines per ten seconds is one line per 1000 ms, and 999 ms is not enough. The refusal
    // does not restart the wait, or the line at 2000 would fail too.
    EXPECT_FALSE(TakeChatBudget(*ann, say, 1999));
    EXPECT_TRUE(TakeChatBudget(*ann, say, 2000)) << "one line a second comes back";
    EXPECT_FALSE(TakeChatBudget(*ann, say, 2000));

    // Bob's budget is separate from Ann's and starts full; two lines at 5 each use up his 10.
    EXPECT_TRUE(TakeChatBudget(*bob, universe, 0));
    EXPECT_TRUE(TakeChatBudget(*bob, who, 0));
    EXPECT_FALSE(TakeChatBudget(*bob, say, 0)) << "two costly lines spend the budget";
    // Four seconds return 4 of the 5 needed; the fifth second completes the cost.
    EXPECT_FALSE(TakeChatBudget(*bob, universe, 4000));
    EXPECT_TRUE(TakeChatBudget(*bob, universe, 5000));
    EXPECT_TRUE(TakeChatBudget(*bob, say, 100000)) << "a long pause refills no more than the budget";
}

TEST_F(ChatRequests, AWhisperEndToEndWithItsBytes) {
    FromClient(ann, ChatPayload("/w bob hi"));
    // Each side gets the other's id in the first eight bytes, highest byte first: 1 for Ann, 2 for
    // Bob. The next four hold 0 for the receiver and 1 for the sender's echo. The name is the
    // player's own spelling, "Bob", though "bob" was typed.
    const Bytes toBob{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 4, '3', '|', 'A', 'n', 'n', ' ', 'h', 'i'};
    const Bytes echo{0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 4, '3', '|', 'B', 'o', 'b', ' ', 'h', 'i'};
    EXPECT_EQ(Received(*bob), std::vector<Bytes>{toBob});
    EXPECT_EQ(Received(*ann), std::vector<Bytes>{echo});

    // The text is the one delivered above, so only the type can cause the drop. With six lines in
    // all, the flood budget of ten is not what stops these.
    FromClient(ann, ChatPayload("/w bob hi"), 22);
    FromClient(ann, Bytes(12, 0));
    FromClient(ann, ChatPayload("/w bob h\x07i"));
    FromClient(ann, ChatPayload("/w bob \xFF"));
    // The seven bytes of "/w bob " put the text over the limit whatever the setting is.
    FromClient(ann, ChatPayload("/w bob " + std::string(ServerSettings::Config().chatLineBytes, 'x')));
    EXPECT_TRUE(Received(*bob).empty()) << "another type, a short payload, a control byte, bad UTF-8, too long";
    EXPECT_TRUE(Received(*ann).empty()) << "dropped without an answer";
}

TEST_F(ChatRequests, AFloodIsCutToTheBudget) {
    for (int i = 0; i < 30; ++i)
        FromClient(ann, ChatPayload("/w bob hi"));
    // The handler is given no time here, so a slow run may refill a line or more; hence a range,
    // not exactly ten.
    const size_t heard = Received(*bob).size();
    EXPECT_GE(heard, 10u);
    EXPECT_LT(heard, 30u) << "lines beyond the budget are dropped";
}

} // namespace
