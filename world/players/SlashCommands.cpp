/*
 * Runs the slash commands of a chat line: RunSlashCommand compares the start of the line with the
 * known command words and hands it to the function for the first match. The SlashLine_t passed
 * along carries the line, the speaker, the sender and the sender's lock, which is held on entry
 * and which many commands let go before they touch other players. Administrator commands find
 * their target through ResolveTarget, which swaps the sender's lock for the target's. Party,
 * friend, ship and quest work goes through ChatCommandHost, whose calls the
 * PlayerChatCommandOwners methods at the end pass to the owning modules.
 */
#include "world/players/SlashCommands.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/Host.h"
#include "core/Random.h"
#include "core/SectorInfo.h"
#include "core/ServerStop.h"
#include "core/Settings.h"
#include "core/TextEncoding.h"
#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"
#include "net/NetworkPacket.h"
#include "net/connections/GameServerConnection.h"
#include "net/connections/OnlineSession.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/PacketFactory.h"
#include "net/packets/SocialPackets.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Friends.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/QuestRequestHost.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerNames.h"

void RequestServerShutdown(int32_t kind) { RequestStop(kind); }

namespace Chat {

namespace {

constexpr int kPlayerListQueue = 4;
constexpr uint32_t kSuicideDamageKind = 6;
constexpr uint64_t kUniverseTimeLeadMs = 500;
constexpr uint64_t kUniverseTimeBlendMs = 5000;

// ---- reading the arguments ----------------------------------------------------------------

std::string_view Trim(std::string_view text) {
    // The empty test has to come first, because front() on an empty view is undefined. Text of
    // nothing but blanks ends up empty.
    while (!text.empty() && IsAsciiWhiteSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsAsciiWhiteSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// The white-space separated words of a line, one at a time; `position` is where the next one
// is looked for.
struct Words_t {
    // After a word, `position` rests on the blank behind it, so ResolveTarget can go on from
    // there. For "/give 12 3 Bob" from position 6, Next gives "12" and stops at 8, then "3" and
    // stops at 10, which leaves the name.
    std::string_view line;
    size_t position;
    std::optional<std::string_view> Next() {
        while (position < line.size() && IsAsciiWhiteSpace(line[position]))
            ++position;
        if (position >= line.size())
            return std::nullopt;
        const size_t start = position;
        while (position < line.size() && !IsAsciiWhiteSpace(line[position]))
            ++position;
        return line.substr(start, position - start);
    }
};

// A whole word of decimal digits that fits `T`; anything else (signs, letters, overflow) is no
// number.
template <class T> std::optional<T> ParseNumber(std::optional<std::string_view> word) {
    // Takes the optional that Words_t::Next returns, so a missing argument and a malformed one end
    // in the same empty answer.
    if (!word || word->empty())
        return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(word->data(), word->data() + word->size(), value);
    // from_chars reports no error for "12a", it only stops at the letter, so the end has to be
    // compared as well. 70000 read as uint16_t fails through the error code.
    if (error != std::errc() || end != word->data() + word->size())
        return std::nullopt;
    return value;
}

// The unsigned decimal at the front of `text` (0 without digits); none when it overflows.
std::optional<uint64_t> LeadingNumber(std::string_view text) {
    // Unlike ParseNumber this accepts text behind the digits: "30s" gives 30. Only the digits are
    // passed on, so an empty answer can only mean overflow.
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0)
        return 0;
    return ParseNumber<uint64_t>(text.substr(0, digits));
}

// A case-sensitive prefix test that skips the first character without looking at it. The line must
// not be empty, since substr(1) throws on an empty view; a line shorter than the word simply does
// not match.
bool Matches(std::string_view line, std::string_view word) { return line.substr(1, word.size()) == word; }

// The sender's lock as the commands release and retake it on their way; the analysis follows
// the lock through the routing's own scope, not through this hand-over.
Lockable& Held(const SlashLine_t& l) { return l.senderLock; }

// Hands on the packet the line came in, for speakers whose command is not to be carried out here.
void Relay(const SlashLine_t& l) { RelayPacketToOtherServer(SharedPointer<NetworkPacket>(l.packet.self.Lock())); }

// ---- the target of an administrator command ---------------------------------------------

// The player an administrator command acts on: the sender itself (its lock stays held) or the
// named player, whose lock is taken after the sender's is let go.
struct Target_t {
    // `held` points at the lock that guards `player`: the sender's, or the one inside this
    // object's own `ownLock`. A filled Target_t must therefore stay in place and outlive each use
    // of `held`.
    SharedPointer<Player_t> player;
    std::optional<LOCK> ownLock;
    Lockable* held = nullptr;
};

// The optional name after the arguments `words` read, and the player it names.
bool ResolveTarget(const SlashLine_t& l, Words_t& words, std::string& name, Target_t& target) {
    while (words.position < l.line.size() && IsAsciiWhiteSpace(l.line[words.position]))
        ++words.position;
    ReadTargetName(l.line, words.position, name);
    // Without a name the sender is the target, and its lock simply stays held.
    if (name.empty()) {
        target.player = l.sender;
        target.held = &Held(l);
        return true;
    }
    target.player = FindPlayerByName(name);
    // On this failure the sender has been told and its lock is still held, so the caller only has
    // to return.
    if (!target.player) {
        SendPlayerNotFound(l.sender, name);
        return false;
    }
    // Letting go first means that two player locks are not held together, and that an
    // administrator who types its own name does not lock itself twice. From here on the sender's
    // state is unguarded.
    Held(l).Unlock();
    target.ownLock.emplace(target.player->GetMutex());
    target.held = &*target.ownLock;
    return true;
}

// ---- the commands ------------------------------------------------------------------------

void Invite(const SlashLine_t& l, size_t from) {
    // `from` is the offset just behind the command word and its blank: 9 for "/ginvite ", 8 for
    // "/invite ".
    size_t position = from;
    std::string name;
    bool marker = false;
    ReadChatToken(l.line, position, name, marker);
    // Text left over behind the name token ends the command without an answer.
    if (position < l.line.size())
        return;
    // The lookup and the invitation concern a second player, so both run without the sender's
    // lock, which stays released on return.
    Held(l).Unlock();
    const SharedPointer<Player_t> target = FindReachedPlayer(l.sender, l.speaker, name);
    if (!target)
        return SendPlayerNotFound(l.sender, name);
    Host<ChatCommandHost>::Get().InviteToParty(l.sender, target);
}

void AddByName(const SlashLine_t& l, bool ignore) {
    // "/friend " and "/ignore " are both eight characters long, so one offset serves both. The
    // sender's lock stays held through the host call.
    size_t position = 8;
    std::string name;
    bool marker = false;
    ReadChatToken(l.line, position, name, marker);
    if (position < l.line.size())
        return;
    Host<ChatCommandHost>::Get().AddByName(l.sender, name, ignore);
}

// One group of the player list's filters: a player passes when any of its parts accepts it.
struct WhoGroup_t {
    // Level pairs are inclusive at both ends. A group without parts accepts nobody.
    std::vector<std::pair<uint32_t, uint32_t>> levels;
    std::vector<std::u16string> names; // lower case
    std::unordered_set<uint64_t> species;
};

std::u16string LowerUtf16(std::string_view text) {
    std::u16string out = Utf8ToUtf16(text);
    // Lowers unit by unit. Filters and player names both go through here, so they stay comparable.
    for (char16_t& unit : out)
        unit = ToLowerUtf16(unit);
    return out;
}

// True for empty text as well; the callers exclude that case before they ask.
bool AllDigits(std::string_view text) {
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::optional<uint32_t> LevelBound(std::string_view side) {
    // An open lower side counts as 0, so "-10" covers levels 0 to 10.
    if (side.empty())
        return 0u;
    if (!AllDigits(side))
        return std::nullopt;
    return ParseNumber<uint32_t>(side);
}

// The parts of `text` between the separators, trimmed, empty parts left out.
std::vector<std::string_view> SplitTrimmed(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        // Without another separator, substr(0, npos) takes the whole rest, which becomes the last
        // part. "a//b" gives "a" and "b". The parts are views into `text`, so the line behind it
        // has to outlive them.
        const size_t at = text.find(separator);
        if (const std::string_view part = Trim(text.substr(0, at)); !part.empty())
            parts.push_back(part);
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

void AddWhoAlternative(WhoGroup_t& group, std::string_view alternative) {
    static constexpr std::string_view kSpecies = "Species:";
    if (alternative.substr(0, kSpecies.size()) == kSpecies) {
        // A species id too large for its type is refused: it names no species.
        if (const std::optional<uint64_t> id = LeadingNumber(alternative.substr(kSpecies.size())))
            group.species.insert(*id);
        // A species part ends here in any case, so it is not also tried as a level or a name.
        return;
    }
    const size_t dash = alternative.find('-');
    if (dash != std::string_view::npos) {
        const auto low = LevelBound(Trim(alternative.substr(0, dash)));
        const auto high = LevelBound(Trim(alternative.substr(dash + 1)));
        // Both bounds must be numbers: "5-10" adds a range, while "ab-cd" adds none and is left to
        // the name search below.
        if (low && high)
            group.levels.emplace_back(*low, *high);
    } else if (const auto level = AllDigits(alternative) ? ParseNumber<uint32_t>(alternative) : std::nullopt) {
        group.levels.emplace_back(*level, *level);
    }
    // Level parts are kept as name parts too: "20" accepts level 20 and also a name that contains
    // "20".
    group.names.push_back(LowerUtf16(alternative));
}

std::vector<WhoGroup_t> ReadWhoFilters(std::string_view line) {
    // "/who" is four characters long, so filters count only behind a blank at index 4; "/whoever"
    // has none and lists like a plain "/who". The size is tested before line[4] is read.
    const std::string_view text = line.size() > 5 && line[4] == ' ' ? Trim(line.substr(5)) : std::string_view();
    std::vector<WhoGroup_t> groups;
    for (const std::string_view groupText : SplitTrimmed(text, ' ')) {
        // Blanks separate groups and slashes the alternatives within one: "10-20/bob elf" makes
        // two groups. The reference stays valid because `groups` does not grow until the next
        // round.
        WhoGroup_t& group = groups.emplace_back();
        for (const std::string_view alternative : SplitTrimmed(groupText, '/'))
            AddWhoAlternative(group, alternative);
    }
    return groups;
}

// One matching part is enough; Who demands this of every group. `lowerName` must come from
// LowerUtf16, as the stored name parts do.
bool Accepts(const WhoGroup_t& group, uint64_t speciesId, uint8_t level, const std::u16string& lowerName) {
    if (group.species.contains(speciesId))
        return true;
    for (const std::u16string& name : group.names)
        if (lowerName.find(name) != std::u16string::npos)
            return true;
    for (const auto& [low, high] : group.levels)
        if (level >= low && level <= high)
            return true;
    return false;
}

void Who(const SlashLine_t& l) {
    // The walk below locks one player after another, possibly the sender too, so the sender's own
    // lock has to be free by then.
    Held(l).Unlock();
    const std::vector<WhoGroup_t> groups = ReadWhoFilters(l.line);
    std::vector<NetworkPacketPlayerList::Element_t> listed;
    for (const SharedPointer<Player_t>& player : GetNamedPlayers()) {
        // The limit counts accepted players, not those looked at, so filtered-out ones do not use
        // up places.
        if (listed.size() >= kMaxListedPlayers)
            break;
        // Held to the end of this round, because `name` below is a reference into the player's
        // record.
        SHAREDLOCK hold(player->GetMutex());
        if (!Reaches(l.speaker, player->GetFactionId()))
            continue;
        // Game masters are listed only for other game masters.
        if (IsGameMaster(player->accountRank.load()) && !IsGameMaster(l.speaker.rank))
            continue;
        // The player's own species and level: a scenario's stand-ins are not listed.
        const uint64_t speciesId = player->speciesRecord.GetPrimary().speciesId;
        const uint8_t level = player->experienceRecord.GetPrimary().level;
        const std::string& name = player->nameRecord.GetPrimary().name;
        // The lower-case copy is made only when there are filters. "10-20/bob elf" passes a level
        // 15 player whose name contains "elf", since each of the two groups accepts it.
        if (!groups.empty()) {
            const std::u16string lowerName = LowerUtf16(name);
            bool all = true;
            for (const WhoGroup_t& group : groups)
                all = all && Accepts(group, speciesId, level, lowerName);
            if (!all)
                continue;
        }
        NetworkPacketPlayerList::Element_t element;
        element.id = player->characterId;
        const std::u16string units = Utf8ToUtf16(name);
        // A name longer than the packet's field is cut at the field's size.
        for (size_t i = 0; i < units.size() && i < element.name.size(); ++i)
            element.name[i] = uint16_t(units[i]);
        element.value = speciesId;
        element.flag = level;
        listed.push_back(element);
    }
    // The constructor wants the number of entries, which is why they were gathered first. Each
    // entry is then placed in `element` before AddElement is called.
    SharedPointer<NetworkPacketPlayerList> list(
        new NetworkPacketPlayerList(PacketIds_t{}, {}, NetworkPacketPlayerList::kType, uint32_t(listed.size())));
    for (const auto& element : listed) {
        list->element = element;
        list->AddElement();
    }
    NetworkPacket::Send(SharedPointer<NetworkPacket>(list), SharedPointer<NetworkPeer>(l.sender), kPlayerListQueue);
}

void LeaveParty(const SlashLine_t& l) {
    l.sender->GetMutex().AssertHeld();
    // Copied while the lock is held; the copy keeps the party alive during the host call, which
    // runs without the lock.
    const SharedPointer<Party> party = l.sender->social.party;
    if (!party) {
        // A local speaker without a party gets the error; for any other speaker the line is passed
        // on instead.
        if (l.speaker.local)
            SendErrorCode(SharedPointer<NetworkPeer>(l.sender), kErrorNoParty, kChatQueue);
        else
            Relay(l);
        return;
    }
    Held(l).Unlock();
    Host<ChatCommandHost>::Get().LeaveParty(party, l.sender);
    // Taken back here, unlike in Invite or Who, which return with the lock released.
    Held(l).Relock();
}

void Give(const SlashLine_t& l, bool withFlags) {
    Words_t words{l.line, size_t(withFlags ? 8 : 6)};
    const auto id = ParseNumber<uint64_t>(words.Next());
    // Starts at 0 so that a plain give passes the check below. With flags the order is id, flags,
    // count: "/giveEx 7 1 20 Bob" gives Bob 20 of item 7 with flags 1.
    std::optional<uint16_t> flags = uint16_t(0);
    if (withFlags)
        flags = ParseNumber<uint16_t>(words.Next());
    const auto count = ParseNumber<uint16_t>(words.Next());
    if (!id || !flags || !count)
        return;
    // An item the server does not know is given to nobody, and nobody is told it was.
    const SharedPointer<const Item> item = ItemManager::GetItem(*id);
    if (!item)
        return;
    std::string name;
    Target_t target;
    // From here the target's lock is held. For a named target the sender's no longer is.
    if (!ResolveTarget(l, words, name, target))
        return;
    std::string key = "GIVE_ITEM|id=" + std::to_string(*id) + "&count=" + std::to_string(*count);
    if (withFlags)
        key += "&flags=" + std::to_string(*flags);
    SendSystemMessage(l.sender, key + "&name=" + EscapeMessageParameter(name));
    Player_t& player = *target.player;
    player.GetMutex().AssertHeld();
    InventoryItem_t stack(*id, {}, *flags, *count, item);
    Player_t::ChangedSlots changed;
    player.PlaceItemInInventory(stack, changed, nullptr);
    // A player with a home server also has the changed slots sent as atomic actions, built while
    // its lock is still held.
    if (player.homeId != Player_t::kNone) {
        AtomicPlayerActionParts parts;
        player.MakeSetItemActions(parts, changed);
        SendAtomicPlayerAction(target.player, std::move(parts));
    }
    // The inventory update is sent with neither lock held. One of the two calls meets a lock
    // already released, whether the target is the sender or a named player, so this relies on
    // Unlock accepting that.
    target.held->Unlock();
    Held(l).Unlock();
    Player_t::SendInventoryUpdate(target.player, changed, true);
}

void AddExperience(const SlashLine_t& l) {
    Words_t words{l.line, 7};
    const auto amount = ParseNumber<uint32_t>(words.Next());
    if (!amount)
        return;
    std::string name;
    Target_t target;
    if (!ResolveTarget(l, words, name, target))
        return;
    AtomicPlayerActionPart::PlayerAction undo;
    // Told only when the experience was granted: while experience cannot be granted the
    // command does nothing.
    if (Host<PlayerExperienceHost>::Get().AddExperience(target.player, *amount, *target.held, undo))
        SendSystemMessage(l.sender, "ADD_XP|xp=" + std::to_string(*amount) + "&name=" + EscapeMessageParameter(name));
}

void Roll(const SlashLine_t& l) {
    Words_t words{l.line, 5};
    // "/roll" draws from 1 to 100, "/roll 20" from 1 to 20 and "/roll 5 9" from 5 to 9. A word
    // that is no number counts as absent.
    uint64_t low = 1, high = 100;
    if (const auto first = ParseNumber<uint64_t>(words.Next())) {
        if (const auto second = ParseNumber<uint64_t>(words.Next())) {
            low = *first;
            high = *second;
        } else {
            high = *first;
        }
    }
    if (high < low)
        return;
    XOrShift_RNG_64 rng;
    // From 1 to 100 the span is 100. From 0 to the largest 64-bit value the sum wraps to 0, which
    // would be no usable bound, so the raw random value is taken.
    const uint64_t span = high - low + 1; // 0: every 64-bit value
    const uint64_t value = span == 0 ? rng.Next() : low + RandomIndexBelow(rng, span);
    const SharedPointer<NetworkPacket> message =
        MakeSystemMessage("ROLL|min=" + std::to_string(low) + "&max=" + std::to_string(high) +
                          "&value=" + std::to_string(value) + "&name=" +
                          EscapeMessageParameter(DisplayName(l.speaker.name, l.speaker.rank)));
    // Sent to the sender directly, so the roll is also seen without a party.
    NetworkPacket::Send(message, SharedPointer<NetworkPeer>(l.sender), kChatQueue);
    l.sender->GetMutex().AssertHeld();
    if (const SharedPointer<Party> party = l.sender->social.party)
        party->SendToMembers(message, kChatQueue, l.speaker.characterId);
}

void PublicAddress(const SlashLine_t& l) {
    if (!l.speaker.storedHere && ServerSettings::Config().onlineMode != 3)
        return SendSystemMessage(l.sender, "PUBLIC_SERVER_ADDRESS_ACCESS_DENIED");
    uint16_t port = 0;
    std::string address = GetPublicAddress(port);
    if (!IsReachableFromOutside() || address.empty())
        return SendSystemMessage(l.sender, "PUBLIC_SERVER_ADDRESS_NOT_AVAILABLE");
    // A colon marks an IPv6 address; the brackets keep its own colons apart from the one before
    // the port.
    if (address.find(':') != std::string::npos)
        address = "[" + address + "]";
    SendSystemMessage(l.sender,
                      "PUBLIC_SERVER_ADDRESS|address=" + EscapeMessageParameter(address + ":" + std::to_string(port)));
}

// /shutdown [seconds] and /restart [seconds]: at once without seconds or with 0, else after a
// countdown (the one countdown of the process: a second one changes nothing).
void Stop(const SlashLine_t& l, size_t wordLength, int32_t kind) {
    Held(l).Unlock();
    // Skips the slash and the blank around the word: "shutdown" has 8 letters, so its number
    // starts at index 10.
    const size_t from = wordLength + 2;
    uint64_t seconds = 0;
    if (l.line.size() > from) {
        // More seconds than the countdown counts are refused rather than cut short.
        const std::optional<uint64_t> read = LeadingNumber(l.line.substr(from));
        if (!read || *read > std::numeric_limits<int32_t>::max())
            return;
        // Text without leading digits reads as 0, so "/shutdown now" stops at once, while
        // "/shutdown 30s" counts 30 seconds.
        seconds = *read;
    }
    if (seconds == 0)
        RequestServerShutdown(kind);
    else
        StartShutdownCountdown(uint32_t(seconds), kind);
}

void Suicide(const SlashLine_t& l) {
    l.sender->GetMutex().AssertHeld();
    const SharedPointer<NetworkPacketDamage> report = Player_t::DamageSelf(
        l.sender, std::numeric_limits<int64_t>::max(), 0, kSuicideDamageKind, 0);
    // Nothing is shown to others when DamageSelf returns no report.
    if (report)
        Player_t::SendNetworkPacketsToPartyAndNearby(l.sender, SharedPointer<NetworkPacket>(report), kChatQueue,
                                                     l.senderLock);
    // UpdateCombatState is called without the sender's lock.
    Held(l).Unlock();
    // The dead are no one's opponent.
    Player_t::UpdateCombatState(l.sender);
}

void AddUniverseTime(const SlashLine_t& l) {
    Held(l).Unlock();
    // "/timeAdd " is nine characters long; a line with nothing behind it changes nothing, and
    // neither does 0 or a number that overflows.
    if (l.line.size() <= 9)
        return;
    const std::optional<uint64_t> seconds = LeadingNumber(l.line.substr(9));
    if (!seconds || *seconds == 0)
        return;
    SharedPointer<NetworkPacketAddUniverseTime> packet(
        new NetworkPacketAddUniverseTime(PacketIds_t{}, {}, NetworkPacketAddUniverseTime::kType));
    // The host fills in the packet's values; when it answers false, nobody is sent anything.
    // Otherwise one packet object is shared by all receivers.
    if (!Host<UniverseTimeHost>::Get().AddUniverseTime(*seconds, kUniverseTimeLeadMs, kUniverseTimeBlendMs,
                                                       packet->values))
        return;
    const SharedPointer<NetworkPacket> shared(packet);
    for (const SharedPointer<Player_t>& player : GetNamedPlayers())
        NetworkPacket::Send(shared, SharedPointer<NetworkPeer>(player), kChatQueue);
}

// /gamemode mode [name]: the mode word at byte 10, then the optional target from the first blank
// after it. The target is told, and the sender too when it changed another player's mode; the
// description of the change goes to the target, its party and the players near it.
void GameMode(const SlashLine_t& l) {
    static constexpr std::pair<std::string_view, uint32_t> kModes[] = {
        {"admin", 5}, {"adventure", 0}, {"build", 1}, {"creative", 2}, {"spectator", 4}};
    constexpr size_t kModeAt = 10;
    const std::string_view word = l.line.substr(std::min(kModeAt, l.line.size()));
    // Compares only the start of the word. No mode name is the beginning of another, so the order
    // of the table does not matter; a new name has to keep that true.
    const auto mode = std::find_if(std::begin(kModes), std::end(kModes),
                                   [&](const auto& m) { return word.substr(0, m.first.size()) == m.first; });
    if (mode == std::end(kModes))
        return;
    // Without a blank behind the mode, find gives npos, which min turns into the line's length.
    // ResolveTarget then reads an empty name and picks the sender.
    Words_t words{l.line, std::min(l.line.find(' ', kModeAt), l.line.size())};
    std::string name;
    Target_t target;
    if (!ResolveTarget(l, words, name, target))
        return;
    target.player->GetMutex().AssertHeld();
    target.player->gameMode = mode->second;
    // Created after the mode is set and with the target's lock still held, so that the description
    // is made from the new state.
    const SharedPointer<NetworkPacket> described =
        Host<CharacterEventHost>::Get().CreateCharacterEvent(target.player);
    if (target.player != l.sender)
        SendSystemMessage(l.sender, "GamemodeChangedOther|name=" + EscapeMessageParameter(name));
    SendSystemMessage(target.player, "GamemodeChanged");
    if (described)
        Player_t::SendNetworkPacketsToPartyAndNearby(target.player, described, kChatQueue, *target.held);
}

void Quest(const SlashLine_t& l) {
    const std::string_view rest = l.line.size() > 7 ? l.line.substr(7) : std::string_view();
    bool accept = false;
    std::optional<uint64_t> id;
    // The compared words include their blank, so the id starts right behind it. Any other word, or
    // an id that overflows, leaves `id` empty and nothing happens.
    if (rest.substr(0, 6) == "abort ") {
        id = LeadingNumber(rest.substr(6));
    } else if (rest.substr(0, 7) == "accept ") {
        accept = true;
        id = LeadingNumber(rest.substr(7));
    }
    if (id)
        Host<ChatCommandHost>::Get().ChangeQuest(l.sender, *id, accept, l.senderLock);
}

void PlayTime(const SlashLine_t& l) {
    l.sender->GetMutex().AssertHeld();
    SendSystemMessage(l.sender, "Chat.PlayTime|time=<time>" + std::to_string(l.sender->GetPlayTime()));
    SendSystemMessage(l.sender, "Chat.PlayTimeAll|time=<time>" + std::to_string(l.sender->GetTotalPlayTime()));
}

} // namespace

bool IsCostlyLine(std::string_view line) {
    // The length test also keeps Matches from being called on an empty line.
    return line.size() >= 3 && line[0] == '/' &&
           (Matches(line, "2 ") || Matches(line, "u ") || Matches(line, "who"));
}

void RunSlashCommand(const SlashLine_t& l) {
    const std::string_view line = l.line;
    // Both parts are needed: the rank alone does not count for a speaker who is not local. Others
    // who try an administrator command get no answer.
    const bool administrator = l.speaker.rank == kAdministratorRank && l.speaker.local;
    // Words without a closing blank also match longer ones, so "/rollback" rolls. A new command
    // that begins with an existing word, such as "whois", has to be tested before it. The sender's
    // lock may be held or released on return, depending on the command.
    if (Matches(line, "ginvite ")) {
        Invite(l, 9);
    } else if (Matches(line, "invite ")) {
        Invite(l, 8);
    } else if (Matches(line, "friend ")) {
        AddByName(l, false);
    } else if (Matches(line, "ignore ")) {
        AddByName(l, true);
    } else if (Matches(line, "who")) {
        Who(l);
    } else if (Matches(line, "gleave") || Matches(line, "leave")) {
        LeaveParty(l);
    } else if (Matches(line, "give ") || Matches(line, "giveEx ")) {
        if (administrator)
            Give(l, Matches(line, "giveEx "));
    } else if (Matches(line, "addxp ")) {
        if (administrator)
            AddExperience(l);
    } else if (Matches(line, "roll")) {
        if (l.speaker.local)
            Roll(l);
        else
            Relay(l);
    } else if (Matches(line, "renameSpaceship ")) {
        if (!l.speaker.local)
            return Relay(l);
        // "/renameSpaceship " is 17 characters long. A name of nothing but blanks is passed on as
        // an empty one.
        const std::string name(Trim(line.size() > 17 ? line.substr(17) : std::string_view()));
        Host<ChatCommandHost>::Get().RenameSpaceShip(l.sender, name, l.senderLock);
    } else if (Matches(line, "logout")) {
        l.sender->GetMutex().AssertHeld();
        Player_t::Logout(l.sender, l.senderLock);
    } else if (Matches(line, "address")) {
        PublicAddress(l);
    } else if (Matches(line, "save")) {
        if (administrator) {
            // Let go first, so that the sender's lock is not held for the length of a save.
            Held(l).Unlock();
            SaveWorld();
        }
    } else if (Matches(line, "shutdown")) {
        if (administrator)
            Stop(l, 8, STOP_REASON_SHUTDOWN);
    } else if (Matches(line, "restart")) {
        if (administrator)
            Stop(l, 7, STOP_REASON_RESTART);
    } else if (Matches(line, "suicide")) {
        if (administrator)
            Suicide(l);
    } else if (Matches(line, "timeAdd")) {
        if (administrator)
            AddUniverseTime(l);
    } else if (Matches(line, "gamemode ")) {
        if (administrator)
            GameMode(l);
    } else if (Matches(line, "quest ")) {
        if (administrator)
            Quest(l);
    } else if (Matches(line, "played") || Matches(line, "playtime")) {
        PlayTime(l);
    }
}

} // namespace Chat

void PlayerChatCommandOwners::InviteToParty(const SharedPointer<Player_t>& inviter, const SharedPointer<Player_t>& invitee) {
    Party::Invite(inviter, invitee);
}

// The party argument is not used; Party::Leave works from the player alone. Chat's LeaveParty
// calls this with the player's lock released.
void PlayerChatCommandOwners::LeaveParty(const SharedPointer<Party>&, const SharedPointer<Player_t>& player) {
    Party::Leave(player);
}

void PlayerChatCommandOwners::RenameSpaceShip(const SharedPointer<Player_t>& player, const std::string& name,
                                              Lockable& senderLock) {
    static constexpr const char* kNameRefused = "RENAME_SPACESHIP_INVALID_NAME";
    // Any refusal by the ship's side is reported to the player as an invalid name.
    if (!Host<ShipRenameHost>::Get().RenameOwnShip(player, name, senderLock))
        Chat::SendSystemMessage(player, kNameRefused);
}

void PlayerChatCommandOwners::AddByName(const SharedPointer<Player_t>& player, const std::string& name, bool ignore) {
    AddToSocialListByName(*player, name, ignore);
}

void PlayerChatCommandOwners::ChangeQuest(const SharedPointer<Player_t>& player, uint64_t questId, bool accept,
                                          Lockable& senderLock) {
    // The second part of the key is all ones. Accepting passes false for `shared`, as no party
    // member offered the quest; aborting passes true for `force`, which also removes quests that
    // otherwise cannot be aborted.
    const QuestID_t key{questId, ~uint64_t(0)};
    QuestRequestHost& quests = Host<QuestRequestHost>::Get();
    if (accept)
        quests.AcceptQuest(player, key, senderLock, false);
    else
        quests.AbortQuest(player, key, senderLock, true);
}
