// Reading the character state blob back into the live character (the writer is
// Database::SerializePlayerState). Every version back to 0 is read: later versions added the
// cooldown kind (2), breath (3), the buff sizes (4), the linked servers (5), the cooldown
// duration (6), the client settings (7), the buffs' contributor lists (8) and the player's own
// generated quests (9).
#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "core/BoundedReader.h"
#include "core/Host.h"
#include "core/Log.h"
#include "net/packets/CombatPackets.h"
#include "world/characters/CharacterBuff.h"
#include "world/players/NpcCauserHost.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Player.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerTerrainCache.h"

namespace {

// Causer kinds the blob gives their own meaning.
constexpr uint8_t kCauserLocalNumber = 253; // a number of the player's table of local causers
constexpr uint8_t kCauserSelf = 254;        // the player itself

// Client settings longer than this are dropped, as the settings request refuses them.
constexpr uint64_t kMaxClientSettings = 65536;

// Reads the blob front to back. A value that is not there, or a count or length that the bytes
// left cannot hold, ends the reading, and ReadState logs the first damage in one WARNING: a
// damaged blob neither allocates by a declared count nor reads past its end.
class StateReader : public Network::BoundedReader {
public:
    explicit StateReader(std::span<const uint8_t> blob) : BoundedReader(blob) {}

    bool U8(uint8_t& v) { return Value(v, "a value"); }
    bool U16(uint16_t& v) { return Value(v, "a value"); }
    bool U32(uint32_t& v) { return Value(v, "a value"); }
    bool U64(uint64_t& v) { return Value(v, "a value"); }
    /// A 32-bit count, as Count.
    bool Count32(uint32_t& n, uint64_t minBytes, std::string_view what) { return Count(n, minBytes, what); }
    using BoundedReader::Count;
};

// Who applied a restored buff, for its caster reference. The player itself, other players online
// here, registered NPCs, loaded spaceships and live vehicles are found; an unknown causer stays
// empty.
SharedPointer<Entity> FindCauser(const BuffCauserKey_t& causer, const SharedPointer<Player_t>& self) {
    // The shared key of non-distinct buffs names no NPC.
    if (causer.first == BUFFCAUSER_NPC && causer.second != kSharedBuffCauser.second)
        return Host<NpcCauserHost>::Get().FindNpc(causer.second);
    if (causer.first == BUFFCAUSER_SPACESHIP)
        return Host<PlayerShipsHost>::Get().FindLoadedSpaceShipEntity(causer.second);
    if (causer.first == BUFFCAUSER_VEHICLE)
        return Host<PlayerVehicleHost>::Get().FindVehicleEntity(causer.second);
    if (causer.first != BUFFCAUSER_PLAYER || causer.second == Player_t::kNone)
        return {};
    if (causer.second == self->characterId)
        return self;
    return OnlinePlayers::GetPlayer(causer.second);
}

// Buff section. `self` is empty when the buffs are only stepped over.
bool ReadBuffs(Player_t& player, StateReader& in, uint32_t version, const SharedPointer<Player_t>& self, TIME now)
    REQUIRES(player.GetMutex()) {
    const bool sized = version >= 4;
    uint64_t groups = 0;
    if (!in.Count(groups, 17, "buff groups"))
        return false;
    for (uint64_t g = 0; g < groups; ++g) {
        uint8_t kind = 0;
        uint64_t id = 0, count = 0;
        if (!in.U8(kind) || !in.U64(id) || !in.Count(count, sized ? 16 : 8, "buffs"))
            return false;
        BuffCauserKey_t causer{EBuffCauser(kind), id};
        if (kind == kCauserSelf)
            causer = {BUFFCAUSER_PLAYER, player.characterId};
        else if (kind == kCauserLocalNumber)
            player.atomicActions.buffCausers.lastIndex = std::max(player.atomicActions.buffCausers.lastIndex, id);
        SharedPointer<Entity> caster = self ? FindCauser(causer, self) : SharedPointer<Entity>();
        for (uint64_t b = 0; b < count; ++b) {
            uint64_t buffId = 0;
            if (!in.U64(buffId))
                return false;
            SharedPointer<const Buff> definition = self ? Buff::GetBuff(buffId) : SharedPointer<const Buff>();
            SharedPointer<CharacterBuff> buff;
            if (sized) {
                uint64_t size = 0;
                std::span<const uint8_t> data;
                if (!in.U64(size) || !in.Bytes(size, data, "buff bytes"))
                    return false;
                Network::CBuffer_t bytes(data.data(), data.size());
                if (definition)
                    buff = CharacterBuff::CreateFromSerialized(self, caster, definition, bytes, version, &now);
            } else {
                // Without a stored size only the buff's own reader knows where it ends.
                if (!definition)
                    return in.Fail("buff " + std::to_string(buffId) + " cannot be restored, and a version " +
                                   std::to_string(version) + " blob stores no buff sizes to step over it");
                Network::CBuffer_t bytes = in.Rest();
                buff = CharacterBuff::CreateFromSerialized(self, caster, definition, bytes, version, &now);
                in.SkipTo(bytes);
            }
            if (buff)
                Entity::AddBuff(self, causer, buff);
        }
    }
    return true;
}

// Cooldown section. With `apply` each charge is entered, and with `self` all are sent to the
// client in one packet.
bool ReadCooldowns(Player_t& player, StateReader& in, uint32_t version, bool apply,
                   const SharedPointer<Player_t>& self, TIME now) REQUIRES(player.GetMutex()) {
    const uint64_t entryBytes = 16 + (version >= 2 ? 1 : 0) + (version >= 6 ? 4 : 0);
    uint64_t count = 0;
    if (!in.Count(count, entryBytes, "cooldowns"))
        return false;
    SharedPointer<NetworkPacketAbilityCooldown> packet;
    if (apply && self && count != 0)
        packet = CreateAbilityCooldownPacket(self, uint32_t(count));
    // A remaining time that would carry the expiry past the clock's range is cut there.
    const uint64_t room = uint64_t(std::numeric_limits<int64_t>::max() - std::max<int64_t>(now.ticks, 0));
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t id = 0, remaining = 0;
        uint8_t kind = 1;
        uint32_t durationMs = 0;
        if (!in.U64(id) || !in.U64(remaining) || (version >= 2 && !in.U8(kind)) ||
            (version >= 6 && !in.U32(durationMs)))
            return false;
        if (!apply)
            continue;
        const TIME readyAt = now + TIME(int64_t(std::min(remaining, room)));
        auto [at, added] = player.combat.cooldowns.try_emplace({uint32_t(kind), id});
        std::vector<Player_t::CooldownCharge_t>& charges = at->second.cooldown.charges;
        if (added)
            at->second.start = readyAt - TIME::FromMilliseconds(durationMs);
        charges.push_back({readyAt, durationMs}); // ordered once below: a sort per charge is quadratic
        if (!packet)
            continue;
        packet->element.abilityId = id;
        packet->element.times = {uint32_t(std::min<uint64_t>(remaining / 10000, std::numeric_limits<uint32_t>::max())),
                                 durationMs};
        packet->element.kind = kind;
        packet->AddElement();
    }
    // Each charge list by readiness, charges of equal readiness in the order they were stored.
    if (apply && count != 0)
        for (auto& [key, cooldown] : player.combat.cooldowns)
            Player_t::SortCharges(cooldown.cooldown);
    if (packet && packet->elementCount != 0)
        NetworkPacket::Send(SharedPointer<NetworkPacket>(packet), SharedPointer<NetworkPeer>(self), 2);
    return true;
}

// The player's own generated quests: a key, then a format version and the quest, which delimits
// itself. One that cannot be read hides the records behind it; those before it are kept.
bool ReadGeneratedQuests(Player_t& player, StateReader& in, bool apply) REQUIRES(player.GetMutex()) {
    uint32_t count = 0;
    if (!in.Count32(count, 8 + 4, "generated quests"))
        return false;
    PlayerQuestsHost& quests = Host<PlayerQuestsHost>::Get();
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t key = 0;
        uint32_t version = 0;
        if (!in.U64(key) || !in.U32(version))
            return false;
        SharedPointer<const GeneratedQuest> quest;
        in.Continue(quests.ReadGeneratedQuest(in.Rest(), version, quest),
                    "generated quest " + std::to_string(key) + " (format " + std::to_string(version) +
                        ") cannot be read");
        if (!in.Ok())
            return false;
        if (apply)
            quests.RegisterGeneratedQuest(player, key, quest);
    }
    return true;
}

void ReadSections(Player_t& player, StateReader& in, bool apply, const SharedPointer<Player_t>& self)
    REQUIRES(player.GetMutex()) {
    uint32_t version = 0;
    if (!in.U32(version) || version == 0 || (!apply && version <= 4))
        return;
    if (version > Player_t::kStateBlobVersion) {
        in.Fail("version " + std::to_string(version) + " is newer than this server reads");
        return;
    }
    const TIME now = TIME::Now();
    const SharedPointer<Player_t> restorer = apply ? self : SharedPointer<Player_t>();
    if (!ReadBuffs(player, in, version, restorer, now) || !ReadCooldowns(player, in, version, apply, restorer, now))
        return;
    if (version >= 3) {
        uint32_t breath = 0;
        if (!in.U32(breath))
            return;
        player.vitals->breath = breath;
    }
    if (version >= 5) {
        uint32_t servers = 0;
        if (!in.Count32(servers, 11, "linked servers"))
            return;
        for (uint32_t i = 0; i < servers; ++i) {
            uint64_t id = 0;
            std::string host;
            uint16_t port = 0;
            if (!in.U64(id) || !in.Text(host) || !in.U16(port))
                return;
            player.links.otherServers.try_emplace(id, std::move(host), port);
        }
    }
    if (version >= 7) {
        player.save.clientSettings.clear();
        uint64_t length = 0;
        std::span<const uint8_t> settings;
        if (!in.U64(length) || !in.Bytes(length, settings, "client settings bytes"))
            return;
        if (length <= kMaxClientSettings)
            player.save.clientSettings.assign(settings.begin(), settings.end());
    }
    if (version >= 9 && !ReadGeneratedQuests(player, in, apply))
        return;
}

void ReadState(Player_t& player, std::span<const uint8_t> blob, bool apply, const SharedPointer<Player_t>& self)
    REQUIRES(player.GetMutex()) {
    StateReader in(blob);
    ReadSections(player, in, apply, self);
    if (!in.Ok())
        Log(LOGFILE_ERROR, LOG_WARNING,
            "State of character " + std::to_string(player.characterId) + ": " + in.Failure().why +
                "; the rest is not read.");
}

} // namespace

void Player_t::RestoreState(bool apply, std::span<const uint8_t> blob, const SharedPointer<Player_t>& self) {
    if (blob.empty())
        return;
    ReadState(*this, blob, apply, self.get() == this ? self : SharedPointer<Player_t>());
    if (apply)
        save.storedState.clear(); // after the reading: `blob` may be this very vector
}
