// The scenario tick on a run of the real registry with a scenario of the test's own actions: the
// stages in order (prerequisites, empty stages, retries), the progress packets byte for byte, the
// completion for every player, the "Server" handler, the timed texts and their speakers, and a
// run brought back from its state file.
#include "game/instances/ScenarioTick.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/HostSet.h"
#include "game/instances/InstanceInstall.h"
#include "game/instances/InstanceRegistry.h"
#include "game/instances/ScenarioActions.h"
#include "net/NetworkPacket.h"
#include "net/NetworkPeer.h"
#include "net/PacketTypes.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/instances/InstanceExpiryStore.h"
#include "terrain/instances/ScenarioInstanceStore.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WireBytes.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"
#include "world/characters/CharacterBase.h"
#include "world/players/PlayerCharacterRecords.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"

namespace {

constexpr uint64_t kQuest = 700;
constexpr uint16_t kObjective = 1;
constexpr uint64_t kDefinition = 115;
constexpr int64_t kNow = 1'800'000'000;
using Bytes = std::vector<uint8_t>;

// Finishes `after` ticks after its start; its one state byte counts those ticks, and every tick
// that counts reports a change.
struct Counting final : ScenarioActionBase {
    Counting(uint64_t id, std::set<uint64_t> required, uint8_t after_, EStart answer_ = EStart::Started,
             std::vector<DialogueLine_t> texts = {})
        : ScenarioActionBase(id, std::move(required), std::move(texts)), after(after_), answer(answer_) {}
    EStart Start(const SharedPointer<TerrainInstance>&, Lockable& lock, std::vector<uint8_t>& state) const override {
        ++starts;
        lock.Unlock(); // as an action that spawns does
        if (answer == EStart::Retry)
            return answer;
        state = {0};
        return answer;
    }
    ScenarioProgress_t DoTick(const SharedPointer<TerrainInstance>&, Lockable& lock,
                              ScenarioActionState_t& state) const override {
        lock.Unlock();
        if (state.bytes.at(0) < after) {
            ++state.bytes[0];
            state.changed = true;
        }
        return {state.bytes[0], after};
    }
    const uint8_t after;
    EStart answer;
    mutable int starts = 0;
};

struct Objective final : ScenarioObjectiveBase {
    uint64_t GetDefinitionId() const override { return kDefinition; }
};

struct Scenarios final : ScenarioActionsHost {
    Objective objective;
    bool resolves = true;
    std::vector<uint64_t> completed;
    const ScenarioObjectiveBase* FindScenario(uint64_t questId, uint16_t objectiveIndex) override {
        return resolves && questId == kQuest && objectiveIndex == kObjective ? &objective : nullptr;
    }
    std::optional<uint64_t> GetStageCount(uint64_t questId, uint16_t objectiveIndex) override {
        if (!FindScenario(questId, objectiveIndex))
            return std::nullopt;
        return objective.phases.size();
    }
    bool IsFinished(uint64_t, uint16_t, uint64_t, uint64_t, std::span<const uint8_t>) override { return true; }
    void Restore(const SharedPointer<TerrainInstance>&, LOCK&) override {}
    void PlayerAdded(const SharedPointer<TerrainInstance>&, const SharedPointer<Player_t>&, ScenarioBuffUpdates_t&) override {}
    void NpcAdded(const SharedPointer<TerrainInstance>&, const SharedPointer<NPC_t>&, const std::string&,
                  ScenarioBuffUpdates_t&) override {}
    EScenarioCompletion CompleteScenario(const SharedPointer<Player_t>& player, uint64_t questId,
                                         uint16_t objectiveIndex) override {
        EXPECT_TRUE(PlayerMutex(*player).IsHeldByCurrentThread());
        EXPECT_EQ(questId, kQuest);
        EXPECT_EQ(objectiveIndex, kObjective);
        completed.push_back(PlayerAsPeer(*player).GetPlayerId());
        return EScenarioCompletion::Completed;
    }
};

struct Handlers final : ScenarioScriptHost {
    std::vector<uint64_t> clocks;
    void CallServerHandler(const SharedPointer<TerrainInstance>& instance, const ScenarioObjectiveBase& objective,
                           uint64_t scenarioTime) override {
        EXPECT_EQ(objective.GetDefinitionId(), kDefinition);
        // The handler runs with the run free: it reaches the run through the script API's locks.
        EXPECT_FALSE(TerrainInstance::GetMutex(instance->id).IsHeldByCurrentThread());
        clocks.push_back(scenarioTime);
    }
};

struct Records final : ScenarioInstanceStore {
    std::vector<std::pair<uint64_t, std::string>> expired; // (player, scenario key)
    std::optional<Choice_t> ChooseRun(uint64_t, std::span<const Member_t>, const ScenarioPlace_t&, int64_t,
                                      FunctionRef<uint64_t()>) override {
        return std::nullopt;
    }
    void EraseRecords(uint64_t, uint64_t) override {}
    std::vector<uint64_t> ExpireRecords(uint64_t characterId, const ScenarioPlace_t& place) override {
        expired.emplace_back(characterId, place.name);
        return {};
    }
};

struct NoExpiry final : InstanceExpiryStore {
    void SetInstanceExpiry(uint64_t, std::span<const uint64_t>, int64_t) override {}
    bool DeleteInstance(uint64_t) override { return true; }
    std::set<uint64_t> GetExpiredInstances(int64_t) override { return {}; }
};

class ScenarioTick_f : public NpcAiTick_f {
protected:
    void SetUp() override {
        NpcAiTick_f::SetUp();
        InstallInstances(hosts);
        scenarioHost.emplace(scenarios);
        handlerHost.emplace(handlers);
        InstanceRegistry::UseWorldFolder(world.Dir().string());
        InstanceRegistry::Clear();
        ScenarioTick::SetTextScheduler([this](std::shared_ptr<const ScenarioTick::PendingText_t> text, uint32_t delay) {
            scheduled.emplace_back(std::move(text), delay);
        });
    }
    void TearDown() override {
        ScenarioTick::SetTextScheduler({});
        handlerHost.reset();
        scenarioHost.reset();
        InstanceRegistry::Clear();
        NpcAiTick_f::TearDown();
    }

    SharedPointer<TerrainInstance> Run(uint64_t id) {
        TerrainInstance::Data_t data;
        data.location = TerrainGeometry::LocationOf(*terrain);
        data.name = "Scenario.700.1";
        data.questID = kQuest;
        data.objectiveIndex = kObjective;
        return TerrainInstance::Create(id, data, kNow);
    }
    void Enter(const SharedPointer<TerrainInstance>& run, const SharedPointer<Player_t>& player) {
        LOCK stripe(TerrainInstance::GetMutex(run->id));
        TerrainInstance::AddPlayer(run, player);
        LOCK own(PlayerMutex(*player));
        PositionOf(*player).terrainInstanceId = run->id;
    }
    void Tick(const SharedPointer<TerrainInstance>& run) {
        LOCK stripe(TerrainInstance::GetMutex(run->id));
        ScenarioTick::DoScenarioTick(run, stripe);
    }
    template <class Action, class... A> void Add(uint64_t stage, uint64_t key, A&&... a) {
        if (scenarios.objective.phases.size() <= stage)
            scenarios.objective.phases.resize(stage + 1);
        scenarios.objective.phases[stage][key] = std::make_unique<Action>(key, std::forward<A>(a)...);
    }
    const Counting& Action(uint64_t stage, uint64_t key) {
        return static_cast<const Counting&>(*scenarios.objective.phases[stage].at(key));
    }
    // The payloads of the packets of `type` the player was sent since the last call.
    static std::vector<Bytes> Sent(const SharedPointer<Player_t>& player, int32_t type) {
        Bytes wire;
        DrainSendQueues(*PlayerAsPeer(player), [&](std::span<const uint8_t> bytes) {
            wire.insert(wire.end(), bytes.begin(), bytes.end());
            return SendWriteResult_t{bytes.size(), EConnectionState::Open};
        });
        std::vector<Bytes> out;
        for (size_t at = 0; at < wire.size();) {
            NetworkHeader_t header;
            const size_t size = NetworkHeader_t::GetSizeFromFlagByte(wire[at]);
            std::copy_n(wire.begin() + ptrdiff_t(at), size, header.wire.begin());
            header.Deserialize();
            at += size;
            if (header.type == type)
                out.emplace_back(wire.begin() + ptrdiff_t(at), wire.begin() + ptrdiff_t(at + header.GetPayloadLength()));
            at += header.GetPayloadLength() + header.signatureLength;
        }
        return out;
    }
    static Bytes Progress(uint64_t stage, std::initializer_list<std::pair<uint64_t, Bytes>> states) {
        Wire w;
        w.U64(kQuest).U64(stage).U16(kObjective).U8(0).U64(states.size());
        for (const auto& [key, state] : states)
            w.U64(key).U64(state.size()).Raw(state);
        return w.bytes;
    }

    TempFolder world;
    HostSet hosts;
    Scenarios scenarios;
    Handlers handlers;
    Records records;
    NoExpiry noExpiry;
    ScopedHost<ScenarioInstanceStore> recordsHost{records};
    ScopedHost<InstanceExpiryStore> expiryHost{noExpiry};
    std::optional<ScopedHost<ScenarioActionsHost>> scenarioHost;
    std::optional<ScopedHost<ScenarioScriptHost>> handlerHost;
    std::vector<std::pair<std::shared_ptr<const ScenarioTick::PendingText_t>, uint32_t>> scheduled;
};

constexpr int32_t kProgressType = 95;
constexpr int32_t kChatType = 21;

} // namespace

// Stage 0 starts with its actions that wait for nothing; an action whose prerequisite finished
// starts in the tick that saw it finish; a finished stage is followed at once by the next, an
// empty stage is passed in the same tick; the last stage's end completes the scenario.
TEST_F(ScenarioTick_f, StagesAdvanceActionByAction) {
    Add<Counting>(0, 1, std::set<uint64_t>{}, uint8_t(1));
    Add<Counting>(0, 2, std::set<uint64_t>{1}, uint8_t(0));
    scenarios.objective.phases.resize(2);
    Add<Counting>(2, 5, std::set<uint64_t>{}, uint8_t(0), ScenarioActionBase::EStart::Skipped);
    const SharedPointer<TerrainInstance> run = Run(1);
    const SharedPointer<Player_t> player = Player(31, {12, 0, 12});
    Enter(run, player);

    Tick(run);
    EXPECT_EQ(Sent(player, kProgressType), (std::vector<Bytes>{Progress(0, {{1, {0}}})}));
    EXPECT_EQ(Action(0, 2).starts, 0);
    Tick(run);
    EXPECT_EQ(Sent(player, kProgressType), (std::vector<Bytes>{Progress(0, {{1, {1}}}), Progress(0, {{2, {0}}})}));
    Tick(run);
    EXPECT_EQ(Sent(player, kProgressType),
              (std::vector<Bytes>{Progress(1, {}), Progress(2, {}), Progress(2, {{5, {0}}})}));
    ASSERT_EQ(run->stages.size(), 3u);
    EXPECT_TRUE(scheduled.empty()); // a skipped start has no texts
    EXPECT_TRUE(scenarios.completed.empty());

    Tick(run);
    EXPECT_EQ(scenarios.completed, (std::vector<uint64_t>{31}));
    EXPECT_TRUE(run->players.empty());
    EXPECT_EQ(records.expired, (std::vector<std::pair<uint64_t, std::string>>{{31, "Scenario.700.1"}}));
    // The handler is called every tick, with the clock of that tick, the completing one too.
    EXPECT_EQ(handlers.clocks, (std::vector<uint64_t>{50, 100, 150, 200}));
    EXPECT_EQ(run->scenarioTime, 200u);
}

// An action that keeps answering Retry is started again every tick without holding up the
// actions behind it; a scenario whose objective no longer resolves only moves its clock and keeps
// its stripe; more stored stages than the objective has skip the stages but not the handler.
TEST_F(ScenarioTick_f, RetriesUnresolvedObjectivesAndSurplusStages) {
    Add<Counting>(0, 1, std::set<uint64_t>{}, uint8_t(5), ScenarioActionBase::EStart::Retry);
    Add<Counting>(0, 2, std::set<uint64_t>{}, uint8_t(5));
    const SharedPointer<TerrainInstance> run = Run(2);
    Tick(run);
    Tick(run);
    EXPECT_EQ(Action(0, 1).starts, 2);
    EXPECT_EQ(Action(0, 2).starts, 1);
    EXPECT_EQ(run->stages.at(0).count(1), 0u);

    scenarios.resolves = false;
    {
        LOCK stripe(TerrainInstance::GetMutex(run->id));
        ScenarioTick::DoScenarioTick(run, stripe);
        EXPECT_TRUE(stripe.IsHeld());
    }
    EXPECT_EQ(run->scenarioTime, 150u);
    EXPECT_EQ(handlers.clocks.size(), 2u);

    scenarios.resolves = true;
    run->stages.resize(4);
    Tick(run);
    EXPECT_EQ(Action(0, 1).starts, 2);
    EXPECT_EQ(handlers.clocks.back(), 200u);
}

// Every player inside completes, leaves the run and loses its records, in ascending id order.
TEST_F(ScenarioTick_f, CompletionReachesEveryPlayer) {
    Add<Counting>(0, 1, std::set<uint64_t>{}, uint8_t(0));
    const SharedPointer<TerrainInstance> run = Run(3);
    const std::vector<SharedPointer<Player_t>> inside{Player(43, {12, 0, 12}), Player(41, {13, 0, 12}),
                                                      Player(42, {14, 0, 12})};
    for (const SharedPointer<Player_t>& p : inside)
        Enter(run, p);
    Tick(run);
    Tick(run);
    EXPECT_EQ(scenarios.completed, (std::vector<uint64_t>{41, 42, 43}));
    EXPECT_EQ(records.expired.size(), 3u);
    EXPECT_TRUE(run->players.empty());
    for (const SharedPointer<Player_t>& p : inside) {
        LOCK own(PlayerMutex(*p));
        EXPECT_EQ(PlayerAsCharacter(*p).GetTerrainInstanceID(), PlayerPosition_t::kNone)
            << PlayerAsPeer(*p).GetPlayerId();
    }
}

// The texts of a started action are filed with their delays; each is spoken by its speaker: the
// live NPC at its index among those of its name, the player at its index by id; a text whose
// speaker is gone is not sent.
TEST_F(ScenarioTick_f, TimedTextsFindTheirSpeakers) {
    std::vector<DialogueLine_t> lines{
        {"Stalker", "Arrives", 1, 2500, EDialogueSpeaker::Npc, EDialogueStyle::Yell},
        {"", "AtGate", 0, 0, EDialogueSpeaker::Player, EDialogueStyle::Say},
        {"Nobody", "Lost", 0, 1, EDialogueSpeaker::Npc, EDialogueStyle::Say},
    };
    Add<Counting>(0, 1, std::set<uint64_t>{}, uint8_t(9), ScenarioActionBase::EStart::Started, lines);
    const SharedPointer<TerrainInstance> run = Run(4);
    const SharedPointer<Player_t> late = Player(52, {12, 0, 12});
    const SharedPointer<Player_t> first = Player(51, {13, 0, 12});
    Enter(run, late);
    Enter(run, first);
    const SharedPointer<NPC_t> lower = Make(0x6201), higher = Make(0x6202);
    {
        LOCK stripe(TerrainInstance::GetMutex(run->id));
        run->namedNPCs["Stalker"][1] = WeakPointer<NPC_t>(); // a dead one counts for nothing
        run->namedNPCs["Stalker"][0x6201] = WeakPointer<NPC_t>(lower);
        run->namedNPCs["Stalker"][0x6202] = WeakPointer<NPC_t>(higher);
    }
    Tick(run);
    ASSERT_EQ(scheduled.size(), 3u);
    EXPECT_EQ(scheduled[0].second, 2500u);
    EXPECT_EQ(scheduled[1].second, 0u);
    Sent(first, kChatType);

    for (const auto& [text, delay] : scheduled)
        EXPECT_EQ(ScenarioTick::SendScenarioText(*text), text->textId != "Lost") << text->textId;
    const std::vector<Bytes> heard = Sent(first, kChatType);
    ASSERT_EQ(heard.size(), 2u);
    const auto line = [](uint64_t sender, uint32_t style, uint8_t channel, const std::string& text) {
        return Wire().U64(sender).U32(style).U8(channel).Text(text).bytes;
    };
    EXPECT_EQ(heard[0], line(0x6202, 1, 5, "Quest.115.Text.Arrives"));
    EXPECT_EQ(heard[1], line(51, 4, 1, "Quest.115.Text.AtGate"));
    EXPECT_EQ(Sent(late, kChatType).size(), 2u);

    // Once the run is gone the text is over; a stage that no longer holds the action silences it.
    {
        LOCK stripe(TerrainInstance::GetMutex(run->id));
        run->stages.at(0).erase(1);
    }
    EXPECT_FALSE(ScenarioTick::SendScenarioText(*scheduled[0].first));
    InstanceRegistry::Clear();
    EXPECT_TRUE(ScenarioTick::SendScenarioText(*scheduled[0].first));
}

// A run brought back from its state file goes on at its stage with its clock: nothing of the
// stages it passed starts again.
TEST_F(ScenarioTick_f, RestoredRunContinuesAtItsStage) {
    Add<Counting>(0, 1, std::set<uint64_t>{}, uint8_t(0));
    Add<Counting>(1, 7, std::set<uint64_t>{}, uint8_t(3));
    const SharedPointer<TerrainInstance> run = Run(5);
    Tick(run);
    Tick(run); // stage 0 done: stage 1 reached and action 7 started in the same tick
    Tick(run); // action 7 counts once
    ASSERT_EQ(run->stages.size(), 2u);
    InstanceRegistry::SaveAllAt(kNow);
    InstanceRegistry::Clear();

    const SharedPointer<TerrainInstance> back = Run(5);
    ASSERT_NE(back.get(), run.get());
    EXPECT_EQ(back->scenarioTime, 150u);
    ASSERT_EQ(back->stages.size(), 2u);
    EXPECT_EQ(back->stages[1].at(7), Bytes{1});
    Tick(back);
    EXPECT_EQ(Action(0, 1).starts, 1);
    EXPECT_EQ(Action(1, 7).starts, 1);
    EXPECT_EQ(back->stages[1].at(7), Bytes{2});
    EXPECT_EQ(back->scenarioTime, 200u);
}
