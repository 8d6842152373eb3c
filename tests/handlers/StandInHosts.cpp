// Every test of this program runs with the hosts start-up installs (tests/support/StandInHosts.h),
// the links to other game servers included, and a character store that holds no character.
#include "handlers/OtherServerPackets.h"
#include "tests/support/StandInHosts.h"
#include "world/players/PlayerStore.h"

namespace {

// No character is stored: information about a character that is not online finds none.
class NoStoredCharacters final : public PlayerStore {
public:
    bool LoadPlayer(const SharedPointer<Player_t>&, bool) override { return false; }
    void LoadInventoryItems(Player_t&) override {}
    EPlayerSave SavePlayer(Player_t&) override { return EPlayerSave::NoRow; }
    SharedPointer<NetworkPacket> GetOfflinePlayerInfo(uint64_t) override { return {}; }
    std::vector<uint8_t> SerializePlayerForTransfer(Player_t&) override { return {}; }
    uint8_t AddTemporaryPlayer(Player_t&, const Database::CharacterKey_t&, std::span<const uint8_t>, uint64_t,
                               const Database::StartPlace_t&, const VECTOR3<double>&, std::function<void()>&) override {
        return 3;
    }
};

class HandlerHostsEnvironment final : public TestHosts::StandInHostsEnvironment {
public:
    void SetUp() override {
        StandInHostsEnvironment::SetUp();
        Host<LinkedPlayerHost>::Install(&links);
        Host<PlayerLinkHost>::Install(&links);
        Host<PlayerStore>::Install(&store);
    }

private:
    OtherServerLinks links;
    NoStoredCharacters store;
};
::testing::Environment* const kHosts = ::testing::AddGlobalTestEnvironment(new HandlerHostsEnvironment);
} // namespace
