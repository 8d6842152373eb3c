#include "handlers/ScriptRequests.h"

#include <algorithm>
#include <any>
#include <atomic>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "handlers/RelayedRequests.h"
#include "net/NetworkPeer.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/PacketHandlers.h"
#include "net/packets/QuestPackets.h"
#include "net/packets/SocialPackets.h"
#include "scripting/LuaPluginManager.h"
#include "scripting/LuaScriptPacket.h"
#include "scripting/LuaVariable.h"
#include "world/npcs/NpcDefinitions.h"
#include "world/npcs/Npc.h"
#include "world/players/PlayerAccount.h"
#include "world/players/PlayerConversation.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerSaveState.h"
#include "world/players/PlayerScriptMessages.h"

// None of these requests answers the client: what does not fit is dropped. A dialog choice
// and a script message of a player who plays on another game server go there.

namespace {

constexpr const char* kReceiveNetworkPacket = "ReceiveNetworkPacket";
constexpr size_t kMaxClientSettings = 65536;

// Fixed-size fields that run past a received payload are read as zeros; a request cut that
// short is dropped rather than run with them. True when the payload holds `before` bytes, the
// text with its zero byte, and `after` bytes.
bool IsWhole(NetworkPacket& packet, size_t before, const std::string& text, size_t after) {
    std::span<const uint8_t> payload = packet.GetPayload();
    size_t end = before + text.size();
    return payload.size() >= end + 1 + after && payload[end] == 0;
}

// The plugin that owns a definition's script handlers: its id with the low 32 bits cleared.
constexpr uint64_t OwningPlugin(uint64_t definitionId) { return definitionId & ~uint64_t(0xFFFFFFFF); }

// A choice in the dialog of the NPC the player interacts with. The player's lock is taken a
// second time, recursively, to hold it together with the NPC's; the static analysis cannot
// follow recursive holds.
void HandleDialogChoice(NetworkPacketAIDialog& packet) NO_THREAD_SAFETY_ANALYSIS {
    SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
    if (!player)
        return;
    LOCK playerLock(PlayerAsPeer(*player).GetMutex());
    if (RelayedToOtherServer(packet) || !IsWhole(packet, 0, packet.choice, sizeof packet.value))
        return;
    SharedPointer<NPC_t> npc = NPC_t::GetNPC(GetNpcPartner(*player));
    if (!npc)
        return;
    MULTILOCK both(PlayerAsPeer(*player).GetMutex(), npc->GetMutex());
    playerLock.Unlock();
    // Definitions are read-only once loaded: the handle keeps the option alive without a lock.
    SharedPointer<AI_Base> ai = npc->AI;
    if (!ai)
        return;
    auto text = ai->dialog.find(packet.choice);
    if (text == ai->dialog.end() || packet.value >= text->second.size())
        return;
    const AI_Base::DialogOption_t& option = text->second[size_t(packet.value)];
    if (option.startEncounter && npc->TerrainInstanceID != NPC_t::kNone && (npc->Flags & NPC_t::FlagBits::encounter) &&
        npc->spawn.EncounterIndex != NPC_t::kNone)
        Host<NpcInstanceHost>::Get().EngageEncounter(npc->TerrainInstanceID, npc->spawn.EncounterIndex);
    if (option.lua.empty())
        return;
    // The script may lock the player and the NPC itself.
    both.Unlock();
    SharedPointer<LuaContext::Object_t> other(new Lua::CharacterObject(npc));
    XOrShift_RNG_64 rng;
    LuaPluginManager::ForThisThread().CallPluginFunction(option.lua, OwningPlugin(ai->id), rng.Next(), TIME::Now(),
                                                         PlayerAsPeer(player), other);
}

// --- script messages ---------------------------------------------------------------------

std::atomic<uint32_t> g_perSecond{ScriptMessageLimits_t{}.perSecond};
std::atomic<uint32_t> g_waitingPerPlayer{ScriptMessageLimits_t{}.waitingPerPlayer};
std::atomic<uint32_t> g_workerSharePercent{ScriptMessageLimits_t{}.workerSharePercent};

uint32_t ScriptCallSlotCount() {
    return std::max<uint32_t>(1, uint32_t(uint64_t(JobManager::RunningLimit()) * g_workerSharePercent.load() / 100));
}

// What a script message calls, kept while it waits for a call slot.
struct ScriptMessageCall_t {
    SharedPointer<NetworkPeer> sender;
    uint64_t pluginId = 0;
    std::string function;
    std::string text;
    std::vector<uint8_t> value;
};

// Runs on a worker thread with that thread's plugin set.
void CallScriptMessage(const ScriptMessageCall_t& call) {
    LuaPlugin* plugin = LuaPluginManager::ForThisThread().FindPlugin(call.pluginId);
    if (!plugin)
        return;
    // The value comes from the client: its reading is bounded by the packet's bytes.
    Network::CBuffer_t span(call.value);
    SharedPointer<LuaVariable> value(LuaVariableStored::CreateFromBuffer(span));
    XOrShift_RNG_64 rng;
    plugin->CallPluginFunction(call.function, rng.Next(), TIME::Now(), call.sender, call.text, value);
}

// The call slots of script messages. A message that finds every slot busy waits in one queue
// for all senders, in arrival order; a slot that frees goes straight to the first waiting
// message, so nobody is passed over. A sender counts as waiting until its waited message has
// run, and its later messages wait behind, even when a slot is free meanwhile: its messages
// keep their order. Safe for concurrent use; lives for the whole process.
class ScriptCallSlots {
public:
    enum class EEnter { Run, Waits, Dropped };

    /// Run: the caller holds a slot and gives it back with Leave. Waits: the message is queued
    /// and runs once a slot reaches it. Dropped: the sender has too many waiting.
    EEnter Enter(ScriptMessageCall_t& call) EXCLUDES(lock_) {
        LOCK guard(lock_);
        auto own = waitingOf_.find(call.sender.get());
        if (own == waitingOf_.end() && running_ < ScriptCallSlotCount()) {
            ++running_;
            return EEnter::Run;
        }
        if (own != waitingOf_.end() && own->second >= g_waitingPerPlayer.load())
            return EEnter::Dropped;
        ++waitingOf_[call.sender.get()];
        waiting_.push_back(std::move(call));
        return EEnter::Waits;
    }

    /// Gives a slot back: to the first waiting message, which is queued in its sender's job
    /// queue holding it, or free. `waited` is the sender of a message that waited and now ends,
    /// null for a call made at once.
    void Leave(const NetworkPeer* waited) EXCLUDES(lock_);

    uint32_t Running() const EXCLUDES(lock_) {
        LOCK guard(lock_);
        return running_;
    }
    size_t Waiting() const EXCLUDES(lock_) {
        LOCK guard(lock_);
        return waiting_.size();
    }

private:
    mutable MUTEX lock_;
    uint32_t running_ GUARDED_BY(lock_) = 0; // slots held, by running calls or by queued waiters
    std::deque<ScriptMessageCall_t> waiting_ GUARDED_BY(lock_);
    // Per sender, its messages that waited and have not ended (queued or given a slot); the
    // entry's messages hold the sender, so its address stays its own.
    std::map<const NetworkPeer*, uint32_t> waitingOf_ GUARDED_BY(lock_);
};

ScriptCallSlots& CallSlots() {
    static ScriptCallSlots* slots = new ScriptCallSlots; // jobs may give slots back during exit
    return *slots;
}

// A message that waited for a slot, queued in its sender's job queue with the slot it was
// given. The slot goes back when the job is destroyed: after it ran, or unrun when the queue
// drops it.
class WaitedScriptMessageJob final : public QueueJob {
public:
    explicit WaitedScriptMessageJob(ScriptMessageCall_t call) : call_(std::move(call)) {}
    ~WaitedScriptMessageJob() override { CallSlots().Leave(call_.sender.get()); }
    void DoJob() override {
        if (!call_.sender->IsRemovedFromWorld())
            CallScriptMessage(call_);
    }
    void AddToQueue(const SharedPointer<QueueJob>& self) override { call_.sender->AddPlayerJob(self); }

private:
    ScriptMessageCall_t call_;
};

void ScriptCallSlots::Leave(const NetworkPeer* waited) {
    std::optional<ScriptMessageCall_t> next;
    {
        LOCK guard(lock_);
        if (auto own = waitingOf_.find(waited); own != waitingOf_.end() && --own->second == 0)
            waitingOf_.erase(own);
        if (waiting_.empty()) {
            --running_;
            return;
        }
        next.emplace(std::move(waiting_.front()));
        waiting_.pop_front();
    }
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new WaitedScriptMessageJob(std::move(*next))));
}

// A slot taken by Enter for a call made at once.
struct HeldScriptCallSlot {
    HeldScriptCallSlot() = default;
    HeldScriptCallSlot(const HeldScriptCallSlot&) = delete;
    HeldScriptCallSlot& operator=(const HeldScriptCallSlot&) = delete;
    ~HeldScriptCallSlot() { CallSlots().Leave(nullptr); }
};

LogOncePerCause& OtherSendersDropLog() {
    static LogOncePerCause log(60);
    return log;
}

// One cause for every reason: a flood that alternates between them still logs once a minute.
void LogDroppedScriptMessage(const SharedPointer<NetworkPeer>& sender, const std::string& why,
                             const std::string& after = "; its further script messages are dropped.") {
    SharedPointer<Player_t> player = PeerAsPlayer(sender);
    LogOncePerCause& log = player ? GetScriptMessages(*player).dropLog : OtherSendersDropLog();
    std::string who = "A server link";
    if (player) {
        std::string account;
        {
            LOCK guard(sender->GetMutex());
            account = GetAccountName(*player);
        }
        who = "Player " + std::to_string(sender->GetPlayerId()) + " (account \"" + account + "\")";
    }
    log.Log(LOGFILE_ERROR, LOG_WARNING, "script messages dropped", who + " " + why + after);
}

constexpr const char* kDroppedOne = "; it was dropped.";

// Why a received script message is not accepted; null when it is.
const char* RefusedScriptMessage(const NetworkPacketLua& packet) {
    if (packet.name.size() > kMaxScriptPacketName)
        return "whose name is longer than 1024 bytes";
    if (packet.value.size() > kMaxScriptPacketValue)
        return "whose value is larger than 1 MiB";
    if (!IsWellFormedStoredValue(packet.value, kMaxScriptPacketNesting))
        return "whose value is damaged, or nested deeper than 32 levels";
    return nullptr;
}

// Runs in the sender's ordered job queue. A message for a plugin this server does not load is
// dropped, as is one whose name or value breaks the limits; so is one beyond the sender's rate or waiting bound.
void HandleScriptMessage(NetworkPacketLua& packet) {
    SharedPointer<NetworkPeer> sender = packet.GetPlayer();
    if (!sender || RelayedToOtherServer(packet) || !IsWhole(packet, sizeof packet.pluginId, packet.name, 0))
        return;
    // The client picks the plugin and every byte of the value: only a loaded plugin is called,
    // and only with a value within the limits a script could have created.
    auto [pluginId, function] = LuaPluginManager::ParseFunctionName(kReceiveNetworkPacket, packet.pluginId);
    if (!LuaPluginManager::ForThisThread().FindPlugin(pluginId)) {
        LogDroppedScriptMessage(sender, "sent a script message for plugin " + std::to_string(packet.pluginId) +
                                            ", which this server does not load", kDroppedOne);
        return;
    }
    if (const char* why = RefusedScriptMessage(packet)) {
        LogDroppedScriptMessage(sender, std::string("sent a script message ") + why, kDroppedOne);
        return;
    }
    const uint32_t perSecond = g_perSecond.load();
    // The rate counts arrivals: the messages that queued up behind a long call are not let
    // through because they run later.
    const TIME arrived = packet.queuedAt.ticks != 0 ? packet.queuedAt : TIME::Now();
    if (SharedPointer<Player_t> player = PeerAsPlayer(sender); player && !GetScriptMessages(*player).TakeCall(arrived, perSecond)) {
        LogDroppedScriptMessage(sender, "sent more than " + std::to_string(perSecond) + " script messages a second");
        return;
    }
    ScriptMessageCall_t call{sender, pluginId, std::move(function), packet.name, packet.value};
    switch (CallSlots().Enter(call)) {
    case ScriptCallSlots::EEnter::Run: {
        HeldScriptCallSlot slot;
        CallScriptMessage(call);
        return;
    }
    case ScriptCallSlots::EEnter::Waits:
        return;
    case ScriptCallSlots::EEnter::Dropped:
        LogDroppedScriptMessage(sender, "has " + std::to_string(g_waitingPerPlayer.load()) +
                                    " script messages waiting for a free script call slot");
        return;
    }
}

// The client's settings, kept with the character; always handled on the server that keeps it.
void HandleSettings(NetworkPacketSettings& packet) {
    SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
    if (!player || packet.settings.size() > kMaxClientSettings)
        return;
    LOCK lock(PlayerAsPeer(*player).GetMutex());
    SetClientSettings(*player, packet.settings);
}

} // namespace

void RegisterScriptRequestHandlers() {
    PacketHandler<NetworkPacketAIDialog>::handle = HandleDialogChoice;
    PacketHandler<NetworkPacketLua>::handle = HandleScriptMessage;
    PacketHandler<NetworkPacketSettings>::handle = HandleSettings;
}

void SetScriptMessageLimits(const ScriptMessageLimits_t& limits) {
    g_perSecond.store(limits.perSecond);
    g_waitingPerPlayer.store(limits.waitingPerPlayer);
    g_workerSharePercent.store(limits.workerSharePercent);
}

ScriptMessageLimits_t GetScriptMessageLimits() {
    return {g_perSecond.load(), g_waitingPerPlayer.load(), g_workerSharePercent.load()};
}

uint32_t GetRunningScriptMessageCalls() { return CallSlots().Running(); }
size_t GetWaitingScriptMessages() { return CallSlots().Waiting(); }
