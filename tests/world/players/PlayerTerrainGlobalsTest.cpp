// A player who comes onto a terrain, or holds it from elsewhere, is given the terrain's saved
// globals records.
#include <gtest/gtest.h>

#include <vector>

#include "terrain/TerrainGlobals.h"
#include "net/NetworkPeer.h"
#include "terrain/TerrainPresence.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/players/support/TestPlayers.h"

namespace {

// A record that notes whom it was applied to; `saved` is what IsSaved answers.
class NotingGlobals final : public TerrainRecords::Globals {
public:
    NotingGlobals(uint64_t key, bool saved) : Globals(kTypeVillage, key), saved_(saved) {}
    bool IsSaved(bool flag) const override { return saved_ && flag; }
    void Apply(const SharedPointer<Player_t>& player) override { appliedTo.push_back(player.get()); }
    bool Read(Network::CBuffer_t&) override { return true; }
    void Write(std::vector<uint8_t>&) const override {}
    std::vector<const Player_t*> appliedTo;

private:
    bool saved_;
};

TEST(PlayerTerrainGlobals, SavedRecordsAreAppliedToTheArrivingPlayer) {
    TempFolder folder;
    RecordingTerrainPlayers host;
    SharedPointer<Terrain> terrain = MakeFlatTerrain(true, 0, folder.Path("t/"));
    SharedPointer<NotingGlobals> saved(new NotingGlobals(1, true)), unsaved(new NotingGlobals(2, false));
    StoreTerrainGlobal(*terrain, saved);
    StoreTerrainGlobal(*terrain, unsaved);
    SharedPointer<Player_t> arriving = MakeTestPlayer(1), holding = MakeTestPlayer(2);
    for (const auto& p : {arriving, holding})
        PlayerAsPeer(*p).loginState = ELoginState::InWorld;

    TerrainPresence::AddPlayer(terrain, arriving);
    TerrainPresence::MarkPlayerLeaving(terrain, holding);
    EXPECT_EQ(saved->appliedTo, (std::vector<const Player_t*>{arriving.get(), holding.get()}));
    EXPECT_TRUE(unsaved->appliedTo.empty());
}

} // namespace
