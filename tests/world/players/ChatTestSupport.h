#pragma once
// Players who chat: each is in the world, named, of a faction and a rank, listed by name, and
// keeps what it is sent until the test reads it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/packets/LoginPackets.h"
#include "net/packets/SocialPackets.h"
#include "tests/support/TypedChatLine.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/Chat.h"
#include "world/players/PlayerNames.h"

/// One chat packet as its receiver gets it.
struct SentLine_t {
    std::string text;
    uint64_t senderId = 0;
    uint32_t kind = 0;
    uint8_t category = 0;
    friend bool operator==(const SentLine_t&, const SentLine_t&) = default;
};
inline std::ostream& operator<<(std::ostream& out, const SentLine_t& l) {
    return out << "{\"" << l.text << "\", " << l.senderId << ", " << l.kind << ", " << int(l.category) << "}";
}

class ChatPlayers : public ::testing::Test {
protected:
    ~ChatPlayers() override {
        for (const SharedPointer<Player_t>& p : made) {
            UnregisterPlayerName(*p);
            InventoryTest::TakeSent(*p);
        }
        Species::ResetPlayable();
    }
    /// The playable species of `faction` that `Make` gives its players.
    static constexpr uint64_t kSpeciesOfFaction = 1000;

    /// A listed player in the world.
    SharedPointer<Player_t> Make(uint64_t id, const std::string& name, uint64_t faction, int32_t rank = 0) {
        SharedPointer<Player_t> p = PlayerInWorld(id, {});
        Species::DefinePlayable(kSpeciesOfFaction + faction, {}, {}, faction);
        NameTestPlayer(*p, name, kSpeciesOfFaction + faction, rank);
        RegisterPlayerName(p);
        made.push_back(p);
        return p;
    }

    /// `player` types `text`.
    static void Type(const SharedPointer<Player_t>& player, const std::string& text) { TypeChatLine(player, text); }

    /// The chat lines `player` was sent on `queue` since the last look (every queue is emptied).
    static std::vector<SentLine_t> Lines(Player_t& player, int queue = Chat::kChatQueue) {
        std::vector<SentLine_t> out;
        const auto sent = InventoryTest::TakeSent(player);
        for (const NetworkPacketChatMessage* line : SentOf<NetworkPacketChatMessage>(sent[size_t(queue)]))
            out.push_back({line->text, line->senderId, line->kind, line->channel});
        lastErrors.clear();
        for (const NetworkPacketErrorCode* error : SentOf<NetworkPacketErrorCode>(sent[size_t(Chat::kChatQueue)]))
            lastErrors.push_back(error->errorCode);
        return out;
    }
    /// The error codes of the last Lines call.
    static inline std::vector<uint32_t> lastErrors;

    static SentLine_t System(const std::string& key) { return {key, 0, 0, 3}; }

    std::vector<SharedPointer<Player_t>> made;
};
