#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/game/scriptapi/ScriptWorld.h"
#include "world/characters/CharacterSummons.h"
#include "world/npcs/definitions/Species.h"

namespace {

// Followers of the player (character 77) or of the fixture's NPC, made in the fixture's chunk
// after the call has committed.
class FollowerFunctions : public ScriptWorld_f {
protected:
    void SetUp() override {
        ScriptWorld_f::SetUp();
        NameCharacter("me", Self());
        NameCharacter("npc", npc);
        NameBuff("fur", 601);
    }
    // The temporary NPCs filed in the chunk since the last call; handed to the fixture, which
    // takes them out of the world at the end.
    std::vector<SharedPointer<NPC_t>> Spawned() {
        std::vector<SharedPointer<NPC_t>> found;
        {
            SHAREDLOCK guard(chunk.GetEntityMutex());
            for (const auto& [id, entry] : chunk.npcs)
                if (SharedPointer<NPC_t> n{entry}; n && n->IsTemporary() && !known.contains(id))
                    found.push_back(n);
        }
        for (const SharedPointer<NPC_t>& n : found) {
            known.insert(n->ID);
            made.push_back(n);
        }
        return found;
    }
    std::string Trail() { return Call("local t = spawned spawned = nil return t"); }

    std::set<uint64_t> known;
    CharacterSummons summons; // the followers' groups on their master, as the server keeps them
    ScopedHost<SummonHost> summonHost{summons};
};

TEST_F(FollowerFunctions, FollowersOfAMasterCallBackOncePerFollower) {
    EXPECT_EQ(Call("return SpawnFollower(me, 'NpcID:3;Count:3;Strength:Elite;Dependency:combat;Lua:Spawned;LuaArg:f', npc)"),
              "true");
    const std::vector<SharedPointer<NPC_t>> followers = Spawned();
    ASSERT_EQ(followers.size(), 3u);
    for (const SharedPointer<NPC_t>& f : followers) {
        LOCK lock(f->GetMutex());
        EXPECT_EQ(f->GetSpeciesID(), 3u);
        EXPECT_EQ(f->Flags & NPC_t::FlagBits::strengthMask, 4u);
    }
    EXPECT_EQ(Trail(), "'f:userdata:userdata f:userdata:userdata f:userdata:userdata '");
}

TEST_F(FollowerFunctions, RefusedCallsAndEmptyRunsMakeNoFollower) {
    struct Case { const char* call; const char* want; };
    for (const Case& c : std::initializer_list<Case>{
             {"SpawnFollower(me)", "false"}, {"SpawnFollower(fur, 'NpcID:3')", "false"},
             {"SpawnFollower(me, {})", "false"}, {"SpawnFollower('me', 'NpcID:3')", "false"},
             // Queued, but nothing to make: no species 77; no options give species 0; a category the
             // master may hold none of caps the count at 0.
             {"SpawnFollower(me, 'NpcID:77')", "true"}, {"SpawnFollower(me, 3)", "true"},
             {"SpawnFollower(me, 'NpcID:3;Count:4;Category:guards')", "true"},
             {"SpawnFollower(me, 'NpcID:3;Count:0;Lua:Spawned')", "true"}}) {
        EXPECT_EQ(Call(std::string("return ") + c.call), c.want) << c.call;
        EXPECT_TRUE(Spawned().empty()) << c.call;
    }
    EXPECT_EQ(Call("return SpawnFollower(me, 'NpcID:3')", EEnd::Drop), "true");
    EXPECT_TRUE(Spawned().empty()) << "a call that did not commit makes nothing";
    EXPECT_EQ(Trail(), "nil");
}

// A huge count keeps no worker busy: without a category the call makes a bounded number.
TEST_F(FollowerFunctions, AHugeCountIsBounded) {
    EXPECT_EQ(Call("return SpawnFollower(me, 'NpcID:3;Count:18446744073709551615;Duration:30')"), "true");
    const size_t n = Spawned().size();
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, 64u);
}

} // namespace
