#include "world/players/SocialServerLogin.h"

#include <map>
#include <set>
#include <utility>

#include "core/Mutex.h"
#include "core/TickEvent.h"
#include "net/NetworkPacket.h"
#include "net/NetworkPeer.h"
#include "net/connections/NetworkConnection.h"
#include "net/connections/OnlineSession.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/SocialPackets.h"
#include "world/players/PlayerAccount.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerServerLinks.h"
#include "world/players/PlayerSocial.h"

namespace {

using CancelFlag = SharedPointer<std::atomic<uint8_t>>;

// The registry of presence records by character id. Lock order: a player's lock, then this.
struct SocialRegistry_t {
    struct Entry_t {
        WeakPointer<SocialServerLogin_t> record;
        CancelFlag cancel;
    };
    MUTEX lock;
    std::map<uint64_t, Entry_t> entries GUARDED_BY(lock);
    // Characters with an announcement filed and not ended: a client that repeats its request
    // meanwhile files nothing more.
    std::set<uint64_t> announcing GUARDED_BY(lock);
    MUTEX settingsLock;
    SocialPresenceSettings_t settings GUARDED_BY(settingsLock);
};

SocialRegistry_t& SocialRegistry() {
    static SocialRegistry_t registry;
    return registry;
}

SocialPresenceSettings_t Settings() {
    SocialRegistry_t& r = SocialRegistry();
    LOCK guard(r.settingsLock);
    return r.settings;
}

// False when there is no scheduler to take the event (it then never runs).
bool Schedule(const SharedPointer<TickEvent>& event) {
    const SocialPresenceSettings_t settings = Settings();
    if (!settings.schedule)
        return TickEventScheduler::AddTickEventDelayed(event, SCHEDULER_SLOW, nullptr, 0);
    settings.schedule(event);
    return true;
}

SharedPointer<NetworkConnection> CentralSession() {
    const SocialPresenceSettings_t settings = Settings();
    return settings.centralSession ? settings.centralSession() : GetP2PServerConnection(false);
}

// Erases `characterId`'s entry when it is the one `cancel` belongs to: a newer record's entry
// stays.
void EraseEntryOf(uint64_t characterId, const CancelFlag& cancel) {
    SocialRegistry_t& r = SocialRegistry();
    LOCK guard(r.lock);
    auto it = r.entries.find(characterId);
    if (it != r.entries.end() && it->second.cancel.get() == cancel.get())
        r.entries.erase(it);
}

// Passes the client's request on to the central server, addressed to the record's account.
// True once the central server answered (whatever it said).
bool Announce(const SocialServerLogin_t& record) {
    SharedPointer<NetworkConnection> session = CentralSession();
    if (!session)
        return false;
    auto* packet = new NetworkPacketSocialServerLoginCharacterSend(PacketIds_t{session->NextPacketId(), record.accountId},
                                                                   {}, NetworkPacketSocialServerLoginCharacterSend::kType);
    for (size_t i = 0; i < record.characterKey.size(); ++i)
        packet->values[i] = record.characterKey[i];
    packet->values[8] = record.accountId;
    return bool(session->Request(SharedPointer<NetworkPacket>(packet), Settings().replyTimeoutMs));
}

// What one announcement keeps between its runs: the record it made, once it made one.
struct LoginState_t {
    WeakPointer<SocialServerLogin_t> mine;
    bool madeRecord = false;
};

// One run of an announcement. True: run again. The announcement that made a record owns its
// announcement and retries it for as long as that record is the player's; a run that finds
// the character's living record adopts it and leaves the announcing to its owner.
bool LoginStep(const WeakPointer<Player_t>& weakPlayer, LoginState_t& state) {
    SharedPointer<Player_t> player = weakPlayer.Lock();
    if (!player)
        return false;
    SharedPointer<SocialServerLogin_t> previous; // released after the locks: its end files a logout
    SharedPointer<SocialServerLogin_t> record = state.mine.Lock();
    if (state.madeRecord && !record)
        return false;
    {
        LOCK playerGuard(PlayerMutex(*player));
        if (PlayerAsPeer(*player).IsRemovedFromWorld() || LinksOf(*player).linkedId != PlayerServerLinks_t::kNone)
            return false;
        if (state.madeRecord) {
            if (SocialOf(*player).serverLogin != record)
                return false; // a newer record took its place
        } else {
            SocialRegistry_t& r = SocialRegistry();
            LOCK guard(r.lock);
            auto& entries = r.entries;
            auto it = entries.find(PlayerAsPeer(*player).GetPlayerId());
            if (it == entries.end()) {
                record = SharedPointer<SocialServerLogin_t>(
                    new SocialServerLogin_t(AccountOf(*player).loginServerAccountId,
                                            PlayerAsPeer(*player).GetPlayerId(), CharacterKeyOf(*player)));
                previous = std::exchange(SocialOf(*player).serverLogin, record);
                entries[PlayerAsPeer(*player).GetPlayerId()] = {WeakPointer<SocialServerLogin_t>(record),
                                                                record->cancel};
                state.mine = WeakPointer<SocialServerLogin_t>(record);
                state.madeRecord = true;
            } else if (SharedPointer<SocialServerLogin_t> living = it->second.record.Lock()) {
                if (SocialOf(*player).serverLogin != living)
                    previous = std::exchange(SocialOf(*player).serverLogin, living);
                return false;
            } else {
                // The character's previous record has ended and its logout is pending: that
                // logout stops, and its end frees the entry for the next run.
                it->second.cancel->store(1);
                return true;
            }
        }
    }
    if (!Announce(*record))
        return true;
    record->announced.store(true);
    return false;
}

// One run of a logout. True: run again.
bool LogoutStep(uint64_t accountId, const Database::CharacterKey_t& characterKey, const CancelFlag& cancel) {
    SharedPointer<NetworkConnection> session = CentralSession();
    if (session) {
        auto* packet = new NetworkPacketSocialServerLogoutCharacter(PacketIds_t{session->NextPacketId(), accountId}, {},
                                                                    NetworkPacketSocialServerLogoutCharacter::kType);
        for (size_t i = 0; i < characterKey.size(); ++i)
            packet->values[i] = characterKey[i];
        SharedPointer<NetworkPacket> answer =
            session->Request(SharedPointer<NetworkPacket>(packet), Settings().replyTimeoutMs);
        if (SharedPointer<NetworkPacketErrorCode> code{answer}; code && code->errorCode == SocialPresence::kLogoutConfirmed)
            return false;
    }
    return cancel->load() == 0;
}

} // namespace

SocialServerLogin_t::SocialServerLogin_t(uint64_t accountId_, uint64_t characterId_,
                                         const Database::CharacterKey_t& characterKey_)
    : accountId(accountId_), characterId(characterId_), characterKey(characterKey_),
      cancel(new std::atomic<uint8_t>(0)) {}

SocialServerLogin_t::~SocialServerLogin_t() {
    // The logout outlives the record: it keeps copies. Its end, for whatever reason (confirmed,
    // cancelled by a newer login, out of runs), frees the registry entry, so that a character
    // whose logout never got through can still be announced again.
    const uint64_t account = accountId, character = characterId;
    const Database::CharacterKey_t key = characterKey;
    const CancelFlag flag = cancel;
    if (!Schedule(SharedPointer<TickEvent>(new TickEventLambda(
            SocialPresence::kLogoutRuns, EFirstRun::AtOnce, SocialPresence::kRetryIntervalMs,
            [account, key, flag](TickEventLambda&, TIME) { return LogoutStep(account, key, flag); },
            [character, flag](TickEventLambda&) { EraseEntryOf(character, flag); }))))
        EraseEntryOf(character, flag); // no scheduler (shutting down): nothing is pending
}

void SetSocialPresenceSettings(const SocialPresenceSettings_t& settings) {
    SocialRegistry_t& r = SocialRegistry();
    LOCK guard(r.settingsLock);
    r.settings = settings;
}

namespace SocialPresence {

void StartLogin(const SharedPointer<Player_t>& player, uint64_t characterId) {
    if (!player)
        return;
    {
        SocialRegistry_t& r = SocialRegistry();
        LOCK guard(r.lock);
        if (!r.announcing.insert(characterId).second)
            return;
    }
    WeakPointer<Player_t> weakPlayer(player);
    SharedPointer<LoginState_t> state(new LoginState_t);
    auto ended = [characterId] {
        SocialRegistry_t& r = SocialRegistry();
        LOCK guard(r.lock);
        r.announcing.erase(characterId);
    };
    if (!Schedule(SharedPointer<TickEvent>(new TickEventLambda(
            -1, EFirstRun::AtOnce, kRetryIntervalMs,
            [weakPlayer, state](TickEventLambda&, TIME) { return LoginStep(weakPlayer, *state); },
            [ended](TickEventLambda&) { ended(); }))))
        ended();
}

bool IsRegistered(uint64_t characterId) {
    SocialRegistry_t& r = SocialRegistry();
    LOCK guard(r.lock);
    return r.entries.contains(characterId);
}

void ResetRegistry() {
    SocialRegistry_t& r = SocialRegistry();
    LOCK guard(r.lock);
    r.entries.clear();
    r.announcing.clear();
}

} // namespace SocialPresence
