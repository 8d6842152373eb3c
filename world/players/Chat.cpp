/*
 * Routes one line of chat from a player: plain text is speech to those nearby, a slash with a
 * two-byte prefix picks whisper, yell, a channel or the party, and other slash lines go to the
 * command runner. ProcessMessage takes the sender's lock and copies what it needs of him into a
 * Speaker_t, which the handlers use in place of the live player. Handlers that visit other players
 * let go of that lock first, while the party path keeps it. Lines of a speaker who is not local
 * are mostly relayed to the other server instead of being delivered here. Faction decides who
 * receives or understands a line, except that a game master reaches everyone.
 */
#include "world/players/Chat.h"

#include <cstring>

#include "core/Mutex.h"
#include "core/Random.h"
#include "net/NetworkPacket.h"
#include "net/connections/GameServerConnection.h"
#include "net/packets/PacketFactory.h"
#include "net/packets/SocialPackets.h"
#include "terrain/TerrainArea.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainPresence.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerNames.h"
#include "world/players/SlashCommands.h"

namespace Chat {

namespace {

// The name goes straight after the "=", so it must be escaped first, as SendPlayerNotFound does.
constexpr std::string_view kNotFoundKey = "PLAYER_NOT_FOUND|name=";
constexpr std::string_view kTargetMarker = "<*>";

// The words of a channel line: what follows the slash and its two-byte prefix.
std::string_view AfterPrefix(std::string_view line) { return line.size() > 3 ? line.substr(3) : std::string_view(); }

// Expects a non-empty line, since substr(1) throws on an empty one; the slash itself is tested by
// the caller. The space belongs to the prefix: "/w Bob hi" matches "w ", while "/who" does not and
// falls through to the slash commands.
bool HasPrefix(std::string_view line, std::string_view prefix) { return line.substr(1, prefix.size()) == prefix; }

SharedPointer<NetworkPacket> MakeLine(std::string text, uint64_t senderId, uint32_t kind, uint8_t category) {
    return SharedPointer<NetworkPacket>(new NetworkPacketChatMessage(std::move(text), senderId, kind, category));
}

// A line of `speaker` carrying `words`.
SharedPointer<NetworkPacket> SpokenLine(const Speaker_t& speaker, std::string_view words, uint32_t kind,
                                        uint8_t category) {
    return MakeLine(SpokenText(DisplayName(speaker.name, speaker.rank), words), speaker.characterId, kind, category);
}

// Copies the fields so that they stay usable after the lock is released. `local` and `storedHere`
// come from two different ids, so neither may be derived from the other.
Speaker_t ReadSpeaker(Player_t& player) REQUIRES(player.GetMutex()) {
    Speaker_t s;
    s.characterId = player.characterId;
    s.name = player.nameRecord->name;
    s.rank = player.accountRank.load();
    s.faction = player.GetFactionId();
    s.local = player.links.linkedId == Player_t::kNone;
    s.storedHere = player.homeId == Player_t::kNone;
    return s;
}

// Whisper: the target is found by name and read together with the sender (both locked at once,
// after the sender's lock is let go); the echo goes to the sender first.
void Whisper(NetworkPacketChatMessage& packet, std::string_view line, const SharedPointer<Player_t>& sender,
             Lockable& senderLock, const Speaker_t& speaker) {
    size_t position = 3;
    std::string name;
    // ReadChatToken can only clear this flag, so a local speaker who types "<*>" still gets the
    // lookup on this server.
    bool marker = !speaker.local;
    ReadChatToken(line, position, name, marker);
    // The token stops at the space after the name, so "/w Bob" ends here, and for "/w Bob hi" the
    // words are " hi" with their leading space.
    if (position >= line.size())
        return; // nothing to say
    senderLock.Unlock();
    Speaker_t heard;
    // With the marker set the lookup is skipped and the empty target leads to the relay. Otherwise
    // empty means either an unknown name or a player the speaker does not reach, and the sender
    // gets the same answer for both.
    const SharedPointer<Player_t> target =
        marker ? SharedPointer<Player_t>() : FindReachedPlayer(sender, speaker, name, &heard);
    if (!target) {
        if (marker)
            RelayPacketToOtherServer(SharedPointer<NetworkPacket>(packet.self.Lock()));
        else
            SendPlayerNotFound(sender, name);
        return;
    }
    const std::string_view words = line.substr(position);
    // The echo carries the target's name, so the sender sees whom he whispered to; the target's
    // line carries the sender's name.
    NetworkPacket::Send(SpokenLine(heard, words, kWhisperEcho, kCategoryWhisper), SharedPointer<NetworkPeer>(sender),
                        kChatQueue);
    NetworkPacket::Send(SpokenLine(speaker, words, kWhisperToTarget, kCategoryWhisper),
                        SharedPointer<NetworkPeer>(target), kChatQueue);
}

// Sends `line` to every player of `receivers` the speaker reaches, each read under its own lock.
template <class ForEach> void SendToReached(const Speaker_t& speaker, const SharedPointer<NetworkPacket>& line,
                                            ForEach&& forEach) {
    forEach([&](const SharedPointer<Player_t>& receiver) {
        if (!receiver)
            return;
        uint64_t faction;
        {
            // Held for the faction read alone, so no receiver's lock is held while the line is
            // sent. One packet object is shared by all receivers.
            SHAREDLOCK hold(receiver->GetMutex());
            faction = receiver->GetFactionId();
        }
        if (Reaches(speaker, faction))
            NetworkPacket::Send(line, SharedPointer<NetworkPeer>(receiver), kChatQueue);
    });
}

// A party line: every member hears it, the sender too; a sender alone or without a party is told
// (a visitor's line goes to its home server instead, except for "g " with a party of several).
void PartyLine(NetworkPacketChatMessage& packet, std::string_view line, const SharedPointer<Player_t>& sender,
               const Speaker_t& speaker, bool relayFirst) {
    const auto refuse = [&] {
        if (speaker.local)
            SendErrorCode(SharedPointer<NetworkPeer>(sender), kErrorNoParty, kChatQueue);
        else
            RelayPacketToOtherServer(SharedPointer<NetworkPacket>(packet.self.Lock()));
    };
    // With "t " a visitor's line leaves before the party here is looked at; with "g " the party
    // here is tried first and the relay is only the fallback in `refuse`.
    if (relayFirst && !speaker.local) {
        RelayPacketToOtherServer(SharedPointer<NetworkPacket>(packet.self.Lock()));
        return;
    }
    sender->GetMutex().AssertHeld();
    const SharedPointer<Party> party = sender->social.party;
    if (!party)
        return refuse();
    // Taken while the sender's lock is still held, so the order is player first, then party. Code
    // that locks both the other way round could deadlock with this.
    LOCK partyLock(party->GetMutex());
    if (party->members.size() <= 1)
        return refuse();
    // A member whose stored state lives on another server speaks with the visitors' kind.
    party->SendToMembers(
        SpokenLine(speaker, AfterPrefix(line), speaker.storedHere ? kChannel : kPartyVisitor, kCategorySpoken),
        kChatQueue, Player_t::kNone);
}

} // namespace

bool IsGameMaster(int32_t rank) { return rank == 2 || rank == kAdministratorRank; }

std::string DisplayName(const std::string& name, int32_t rank) { return IsGameMaster(rank) ? "<GM>" + name : name; }

// The byte length in front tells the reader where the name ends, since nothing separates it from
// the words: "<GM>Ann" saying "hi" becomes "7|<GM>Annhi". The length must therefore count the tag
// too.
std::string SpokenText(const std::string& displayName, std::string_view words) {
    std::string text = std::to_string(displayName.size());
    text += '|';
    text += displayName;
    text += words;
    return text;
}

// Works one way only: a game master reaches a player of another faction, but that player's answer
// does not reach him unless he is a game master as well.
bool Reaches(const Speaker_t& speaker, uint64_t receiverFaction) {
    return receiverFaction == speaker.faction || IsGameMaster(speaker.rank);
}

// Each special character becomes "%" and its index in the table, so "a|b=c" gives "a%3b%1c".
// Reordering the table changes the encoding.
std::string EscapeMessageParameter(const std::string& value) {
    // One pass does both of the escaping's passes: the "0" after an escaped "%" is never special.
    static constexpr char kSpecial[] = "%=?|<>";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        // strchr also finds the terminating zero, so without this test a zero byte in the value
        // would be written as "%6".
        const char* found = c == '\0' ? nullptr : std::strchr(kSpecial, c);
        if (!found) {
            out.push_back(c);
            continue;
        }
        out.push_back('%');
        out.push_back(char('0' + (found - kSpecial)));
    }
    return out;
}

SharedPointer<NetworkPacket> MakeSystemMessage(const std::string& key) {
    return MakeLine(key, 0, kSystem, kCategorySystem);
}

void SendSystemMessage(const SharedPointer<Player_t>& player, const std::string& key) {
    NetworkPacket::Send(MakeSystemMessage(key), SharedPointer<NetworkPeer>(player), kChatQueue);
}

void SendPlayerNotFound(const SharedPointer<Player_t>& player, const std::string& name) {
    SendSystemMessage(player, std::string(kNotFoundKey) + EscapeMessageParameter(name));
}

// The sender's lock must not be held on entry, because both players are locked together here; that
// keeps two players who whisper to each other from each waiting for the other's lock. `heard` is
// written only when a target is returned.
SharedPointer<Player_t> FindReachedPlayer(const SharedPointer<Player_t>& sender, const Speaker_t& speaker,
                                          std::string_view name, Speaker_t* heard) {
    SharedPointer<Player_t> target = FindPlayerByName(name);
    if (!target)
        return target;
    Speaker_t read;
    {
        MULTILOCK both(sender->GetMutex(), target->GetMutex());
        target->GetMutex().AssertHeld();
        read = ReadSpeaker(*target);
    }
    if (!Reaches(speaker, read.faction))
        return {};
    if (heard)
        *heard = std::move(read);
    return target;
}

void ReadChatToken(std::string_view line, size_t& position, std::string& token, bool& marker) {
    // The bounds test comes first because the subtraction would wrap and substr would throw for a
    // position past the end.
    if (position <= line.size() && line.size() - position >= kTargetMarker.size() &&
        line.substr(position, kTargetMarker.size()) == kTargetMarker)
        position += kTargetMarker.size();
    else
        marker = false;
    bool begun = false;
    for (; position < line.size(); ++position) {
        const char c = line[position];
        if (c == ' ') {
            if (begun)
                return;
            continue;
        }
        begun = true;
        if (c != '\\') {
            token.push_back(c);
            continue;
        }
        if (position + 1 >= line.size())
            return; // a trailing backslash ends the token on itself
        const char next = line[++position];
        if (next == '\\' || next == ' ')
            token.push_back(next);
    }
    position = line.size();
}

// The flag starts true and survives only if "<*>" is present, so a marked name comes back empty
// while `position` has still moved past it.
void ReadTargetName(std::string_view line, size_t& position, std::string& name) {
    bool marker = true;
    ReadChatToken(line, position, name, marker);
    if (marker)
        name.clear();
}

// Takes the high half of a 128-bit product, which is always below `n`, and draws again when the
// low half is under the threshold, so that every index is equally likely. For n = 5 the threshold
// is 1, so only a low half of 0 is rejected. `n` must not be 0, as it is a divisor.
uint64_t RandomIndexBelow(XOrShift_RNG_64& rng, uint64_t n) {
    const uint64_t threshold = (0 - n) % n; // (2^64 - n) mod n
    for (;;) {
        const unsigned __int128 product = (unsigned __int128)n * rng.Next();
        if (uint64_t(product) >= threshold)
            return uint64_t(product >> 64);
    }
}

// Keeps the length and the spaces, so the shape of the sentence survives. Only lowercase vowels
// become vowels; capitals, digits, punctuation and each byte of a multi-byte character become
// consonants.
std::string GarbleWords(std::string_view words, XOrShift_RNG_64& rng) {
    static constexpr std::string_view kVowels = "aeiou";
    static constexpr std::string_view kConsonants = "bcdfgjklmnpqrstvwxz";
    std::string out(words);
    for (char& c : out) {
        if (c == ' ')
            continue;
        if (kVowels.find(c) != std::string_view::npos)
            c = kVowels[RandomIndexBelow(rng, kVowels.size())];
        else
            c = kConsonants[RandomIndexBelow(rng, kConsonants.size())];
    }
    return out;
}

// Expects `held` to be locked and returns with it released, so the caller must not read the
// player's guarded state afterwards.
void SendSayOrYell(std::string_view words, const SharedPointer<Player_t>& speaker, Lockable& held, bool yell) {
    Speaker_t who;
    VECTOR3<double> position{};
    SharedPointer<Terrain> terrain;
    uint64_t instanceId = 0;
    {
        // `held` holds the speaker's lock; taken once more here so that its reads are checked.
        LOCK again(speaker->GetMutex());
        who = ReadSpeaker(*speaker);
        position = speaker->GetPosition();
        terrain = speaker->positionRecord->terrain;
        instanceId = speaker->GetTerrainInstanceID();
    }
    // Everything needed has been copied by now; the walk over the listeners must not run under the
    // speaker's lock.
    held.Unlock();
    const uint32_t kind = yell ? kYell : kSay;
    const SharedPointer<NetworkPacket> clear = SpokenLine(who, words, kind, kCategorySpoken);
    if (!terrain) {
        NetworkPacket::Send(clear, SharedPointer<NetworkPeer>(speaker), kChatQueue);
        return;
    }
    XOrShift_RNG_64 rng;
    // Garbled once, so all listeners who do not understand the speaker get the same text.
    const SharedPointer<NetworkPacket> garbled = SpokenLine(who, GarbleWords(words, rng), kind, kCategorySpoken);
    TerrainArea::ForEachPlayerInRadius(
        *terrain, position, kHearingRange,
        [&](const SharedPointer<Player_t>& listener, SharedMutex&) {
            const bool understood = Reaches(who, listener->GetFactionId());
            NetworkPacket::Send(understood ? clear : garbled, SharedPointer<NetworkPeer>(listener), kChatQueue);
        },
        instanceId);
}

void ProcessMessage(NetworkPacketChatMessage* packet) {
    if (!packet || packet->text.empty())
        return;
    const SharedPointer<Player_t> sender(packet->GetPlayer());
    if (!sender)
        return;
    // A view into the packet's text, so the packet must outlive all handling of the line.
    const std::string_view line = packet->text;
    LOCK senderLock(sender->GetMutex());
    const Speaker_t speaker = ReadSpeaker(*sender);
    // Asked of local speakers only; a visitor's line goes on whatever his login state here.
    if (speaker.local && sender->loginState.load() != ELoginState::InWorld)
        return;
    const auto relay = [&] { RelayPacketToOtherServer(SharedPointer<NetworkPacket>(packet->self.Lock())); };
    if (line[0] != '/') {
        if (speaker.local)
            SendSayOrYell(line, sender, senderLock, false);
        else
            relay();
        return;
    }
    if (HasPrefix(line, "w ")) {
        Whisper(*packet, line, sender, senderLock, speaker);
    } else if (HasPrefix(line, "a ")) {
        if (!sender->social.secondaryGroup)
            SendErrorCode(SharedPointer<NetworkPeer>(sender), kErrorNoSecondaryGroup, kChatQueue);
        // A line to the secondary group is dropped: the group is only an id here.
    } else if (HasPrefix(line, "y ")) {
        if (speaker.local)
            SendSayOrYell(AfterPrefix(line), sender, senderLock, true);
        else
            relay();
    } else if (HasPrefix(line, "1 ") || HasPrefix(line, "l ")) {
        if (!speaker.local)
            return relay();
        // The line and the terrain pointer are taken before the unlock, because SendToReached
        // locks each receiver in turn and the sender can be among them.
        const SharedPointer<NetworkPacket> out = SpokenLine(speaker, AfterPrefix(line), kChannel, kCategoryChannel);
        const SharedPointer<Terrain> terrain = sender->positionRecord->terrain;
        senderLock.Unlock();
        if (!terrain)
            return SendErrorCode(SharedPointer<NetworkPeer>(sender), kErrorNoTerrain, kChatQueue);
        SendToReached(speaker, out, [&](auto&& visit) { TerrainPresence::ForEachPlayer(terrain, visit); });
    } else if (HasPrefix(line, "2 ") || HasPrefix(line, "u ")) {
        if (!speaker.local)
            return relay();
        const SharedPointer<NetworkPacket> out = SpokenLine(speaker, AfterPrefix(line), kUniverse, kCategoryChannel);
        senderLock.Unlock();
        SendToReached(speaker, out, [](auto&& visit) {
            for (const SharedPointer<Player_t>& player : GetNamedPlayers())
                visit(player);
        });
    } else if (HasPrefix(line, "g ")) {
        PartyLine(*packet, line, sender, speaker, false);
    } else if (HasPrefix(line, "t ")) {
        PartyLine(*packet, line, sender, speaker, true);
    } else {
        // The command gets the lock object itself, still locked, along with the views and
        // references of this call, so the bundle must not be kept after it returns.
        RunSlashCommand(SlashLine_t{*packet, line, sender, senderLock, speaker});
    }
}

} // namespace Chat

// Returns a reference into the player, valid only while he exists.
PlayerChatBudget_t& GetChatBudget(Player_t& player) { return player.chatBudget; }
