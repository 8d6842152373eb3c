#pragma once
// Chat: the one entry for a line a player typed (Chat::ProcessMessage), the spoken lines heard
// nearby (say and yell), the channels (party, terrain, universe), whispers and the pieces the
// slash commands share (world/players/SlashCommands.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/SharedPointer.h"

class Lockable;
class NetworkPacket;
class NetworkPacketChatMessage;
class Player_t;
class XOrShift_RNG_64;

namespace Chat {

/// Every chat packet and chat error code goes out on this send queue.
inline constexpr int kChatQueue = 2;
/// How far a say or a yell carries, in world units (the edge included).
inline constexpr double kHearingRange = 50.0;

/// Kinds and categories of the chat packets sent.
enum ELineKind : uint32_t {
    kSay = 0, kChannel = 1, kUniverse = 2, kPartyVisitor = 3, kYell = 7,
    kWhisperToTarget = 0, kWhisperEcho = 1, kSystem = 0
};
enum ELineCategory : uint8_t { kCategoryChannel = 0, kCategorySpoken = 1, kCategorySystem = 3, kCategoryWhisper = 4 };

/// Error codes a line may answer.
inline constexpr uint32_t kErrorNoParty = 101;
inline constexpr uint32_t kErrorNoSecondaryGroup = 300;
inline constexpr uint32_t kErrorNoTerrain = 900;

/// What a line needs of its sender, copied under the sender's lock when the line arrives.
struct Speaker_t {
    uint64_t characterId = 0;
    std::string name;
    int32_t rank = 0;
    uint64_t faction = 0;
    bool local = true;       // plays on this server (not linked to another one)
    bool storedHere = true;  // its stored state lives on this server
};

/// Ranks 2 and 4 are game masters; 4 alone is the administrator.
bool IsGameMaster(int32_t rank);
inline constexpr int32_t kAdministratorRank = 4;

/// "<GM>" and the name for a game master, else the name.
std::string DisplayName(const std::string& name, int32_t rank);
/// The decimal byte length of `displayName`, "|", the display name, then the words.
std::string SpokenText(const std::string& displayName, std::string_view words);
/// Whether a receiver of `receiverFaction` is reached by `speaker`'s line: the same faction, or a
/// game master speaking.
bool Reaches(const Speaker_t& speaker, uint64_t receiverFaction);

/// `value` made safe as a parameter of a message key: "%" becomes "%0" first, then "=", "?",
/// "|", "<" and ">" become "%1" to "%5".
std::string EscapeMessageParameter(const std::string& value);
/// A system message: sender 0, kind 0, category 3, the message key as its text.
SharedPointer<NetworkPacket> MakeSystemMessage(const std::string& key);
/// Sends `key` as a system message to `player`.
void SendSystemMessage(const SharedPointer<Player_t>& player, const std::string& key);
/// Tells `player` that nobody of that name is there for it.
void SendPlayerNotFound(const SharedPointer<Player_t>& player, const std::string& name);
/// The online player named `name` (in any letter case) whom `speaker`, read from `sender`,
/// reaches; empty when there is none. `heard`, when given, gets the target as read under both
/// players' locks (taken together). The caller holds neither lock.
SharedPointer<Player_t> FindReachedPlayer(const SharedPointer<Player_t>& sender, const Speaker_t& speaker,
                                          std::string_view name, Speaker_t* heard = nullptr);

/// Reads one name token of `line` from `position`, appending it to `token`, and leaves
/// `position` on the blank that ended it (the line's length when the line ended inside it).
/// Blanks before the token are skipped; "\\" gives a backslash and "\ " a blank inside the
/// token, a backslash before any other byte drops both, a backslash at the end ends the token on
/// it. A token beginning with "<*>" keeps `marker` as it was (the marker is skipped); any other
/// token clears it.
void ReadChatToken(std::string_view line, size_t& position, std::string& token, bool& marker);
/// ReadChatToken with the marker set; a name that began with "<*>" comes back empty (the sender
/// itself is meant).
void ReadTargetName(std::string_view line, size_t& position, std::string& name);

/// Picks an index below `n` (n > 0) from the next draws of `rng` without bias.
uint64_t RandomIndexBelow(XOrShift_RNG_64& rng, uint64_t n);
/// `words` as a listener of another faction hears them: lower-case vowels become random vowels,
/// blanks stay, every other byte becomes a random consonant; the same length in bytes.
std::string GarbleWords(std::string_view words, XOrShift_RNG_64& rng);

/// A line the player typed (`packet`'s text, a received type 21): speech, a channel line, a
/// whisper or a slash command. Takes the sender's lock and releases it before it locks anybody
/// else; answers with chat packets and error codes, or passes the packet on to the server the
/// sender plays on.
void ProcessMessage(NetworkPacketChatMessage* packet);

/// Says (or yells) `words` to the players within the hearing range of `speaker` in its terrain
/// instance: listeners of its faction hear them, the others a garbled copy (a game master is
/// understood by all). `held` holds the speaker's lock on entry and is released here before any
/// listener is locked. A speaker without a terrain hears itself alone.
void SendSayOrYell(std::string_view words, const SharedPointer<Player_t>& speaker, Lockable& held, bool yell);

} // namespace Chat
