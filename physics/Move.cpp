#include <algorithm>
#include <cmath>
#include <type_traits>

#include "core/VectorChecks.h"
#include "items/BlockTables.h"
#include "physics/BodyOverlapCache.h"
#include "physics/Physics.h"
#include "terrain/TerrainBlocks.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainRecords.h"

namespace Physics {

namespace {

using Vec = VECTOR3<double>;

constexpr double kSkin = 1.0 / 2048;          // the working body sits this far inside the box
constexpr double kGroundProbe = 0.0625;       // how far below the body support is looked for
constexpr double kRaiseStep = 1.0 / 32;
constexpr double kSettleStep = 1.0 / 1024;
constexpr uint32_t kSettleSteps = 608;
// Contacts that keep undoing each other (a failed step reporting another axis, a ledge guard
// without a support to name) would otherwise retry one sub-step for ever.
constexpr uint32_t kMaxAttempts = 64;

double Length(const Vec& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
Vec Normalize(const Vec& v) {
    const double length = Length(v);
    return length == 0 ? v : Vec{v.x / length, v.y / length, v.z / length};
}
Vec Scale(const Vec& v, double s) { return {v.x * s, v.y * s, v.z * s}; }
double& Axis(Vec& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
double Axis(const Vec& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

CollisionAABB BoxAt(const Vec& centre, const Vec& halfExtents) { return {centre, halfExtents}; }

/// Per axis +1 when `body` lies clear of `other` on the larger side, -1 on the smaller, else 0.
Vec SeparationSigns(const CollisionAABB& body, const CollisionAABB& other) {
    Vec signs{};
    for (int axis = 0; axis < 3; ++axis) {
        const double d = Axis(body.centre, axis) - Axis(other.centre, axis);
        if (std::fabs(d) >= Axis(body.halfExtents, axis) + Axis(other.halfExtents, axis))
            Axis(signs, axis) = d > 0 ? 1.0 : -1.0;
    }
    return signs;
}

/// Keeps only the non-zero sign whose axis has the largest |displacement|; a later axis must be
/// strictly larger, so ties go to x, then y, then z.
Vec KeepLargestAxis(const Vec& signs, const Vec& displacement) {
    int count = (signs.x != 0) + (signs.y != 0) + (signs.z != 0);
    if (count <= 1)
        return signs;
    int best = -1;
    for (int axis = 0; axis < 3; ++axis)
        if (Axis(signs, axis) != 0 &&
            (best < 0 || std::fabs(Axis(displacement, axis)) > std::fabs(Axis(displacement, best))))
            best = axis;
    Vec kept{};
    Axis(kept, best) = Axis(signs, best);
    return kept;
}

void ZeroAxes(Vec& v, const Vec& signs) {
    for (int axis = 0; axis < 3; ++axis)
        if (Axis(signs, axis) != 0)
            Axis(v, axis) = 0;
}

template <class Entry>
const Entry* FirstOverlap(std::span<const Entry* const> solids, const CollisionAABB& body) {
    for (const Entry* e : solids)
        if (CollisionAABB::Overlaps(e->box, body))
            return e;
    return nullptr;
}

/// Moves w toward `target` by at most `step`.
double Approach(double w, double target, double step) {
    return w < target ? std::min(w + step, target) : std::max(w - step, target);
}

/// The medium rule's answer brought into its valid range: a non-finite or negative acceleration
/// or speed counts as 0, and neither grows beyond what any mover reaches, so that no value of a
/// character's buffs can carry a box out of the cells collected for it or make it NaN.
std::pair<double, double> ClampedRule(const MediumRule_t& rule, uint64_t medium) {
    auto clamp = [](double v, double most) { return v > 0 ? std::min(v, most) : 0.0; };
    const auto [acceleration, speed] = rule(medium);
    return {clamp(acceleration, kMaxAcceleration), clamp(speed, kMaxSpeed)};
}

uint64_t AirMedium() {
    static const uint64_t air = FindGroundType("air");
    return air;
}

/// StepUp with `firstOverlap(centre)` answering which solid, in order, first overlaps a body
/// of the box's half-extents centred there.
template <class Entry, class FirstOverlapAt>
Vec StepUpWith(const CollisionAABB& box, const Vec& displacement, FirstOverlapAt&& firstOverlap, uint64_t& medium,
               uint32_t raiseCount, Vec& blockedAxes) {
    blockedAxes = {0, 0, 0};
    const Vec& e = box.halfExtents;
    Vec c = box.centre;
    if (raiseCount > 0) {
        uint32_t failed = 0;
        for (;;) {
            const Vec raised{c.x, c.y + kRaiseStep, c.z};
            if (firstOverlap(raised))
                break;
            c = raised;
            if (!firstOverlap(c + displacement))
                break;
            if (++failed == raiseCount)
                break;
        }
    }
    Vec moved = c + displacement;
    if (const Entry* blocker = firstOverlap(moved)) {
        blockedAxes = SeparationSigns(BoxAt(c, e), blocker->box);
        return box.centre;
    }
    for (uint32_t i = 0; i < kSettleSteps; ++i) {
        const Vec lower{moved.x, moved.y - kSettleStep, moved.z};
        if (const Entry* ground = firstOverlap(lower)) {
            medium = ground->medium;
            return moved;
        }
        moved = lower;
    }
    return moved;
}

template <class Entry>
struct Workspace_t {
    std::vector<Entry> entries;
    std::vector<LiquidVolume_t> liquids;
    std::vector<CollisionAABB> damaging;
    std::vector<const Entry*> solids;
    std::vector<std::pair<uint64_t, CollisionAABB>> ladders;
    std::vector<CollisionAABB> air;
    bool inUse = false;

    Workspace_t() {
        entries.reserve(256);
        liquids.reserve(256);
        solids.reserve(256);
    }
    void Clear() {
        entries.clear();
        liquids.clear();
        damaging.clear();
        solids.clear();
        ladders.clear();
        air.clear();
    }
};

/// The working lists of the calling thread, kept between calls so that a move allocates nothing
/// once they have grown to the terrain around it; a nested move gets lists of its own.
template <class Entry>
class WorkspaceLease {
public:
    WorkspaceLease() {
        thread_local Workspace_t<Entry> shared;
        if (!shared.inUse) {
            ws_ = &shared;
        } else {
            own_ = std::make_unique<Workspace_t<Entry>>();
            ws_ = own_.get();
        }
        ws_->inUse = true;
        ws_->Clear();
    }
    ~WorkspaceLease() { ws_->inUse = false; }
    Workspace_t<Entry>& operator*() { return *ws_; }

private:
    Workspace_t<Entry>* ws_ = nullptr;
    std::unique_ptr<Workspace_t<Entry>> own_;
};

/// The arguments of one call that stay the same for every piece of a split step.
template <class Entry>
struct Context_t {
    Terrain* terrain;
    Vec probeHalfExtents;
    Vec probeOffset;
    Vec referenceVelocity;
    double gravity;
    bool keepOnLedges;
    bool flying;
    bool ignoreTerrain;
    double terminalSpeed;
    MediumRule_t mediumRule;
    CellShapes_t<Entry> collisionCallback;
    bool loadChunks;
    const SharedPointer<Player_t>& player;
    TIME time;
    const TerrainRecords::PhaseSet_t& phases;
    uint64_t instanceId;
    QuestContacts_t* questContacts;
};

template <class Entry>
void QuestHook(const Context_t<Entry>& ctx, const Entry& entry) {
    if constexpr (std::is_same_v<Entry, PlayerCollisionEntry>) {
        if (ctx.questContacts)
            AddQuestModelContact(*ctx.terrain, entry, *ctx.questContacts);
    }
}

// 4. Collecting the cells the step can reach: the body at `p` grown by both travels, each side
// by the travel that goes its way.
template <class Entry>
void CollectReachableCells(const Context_t<Entry>& ctx, const Vec& p, const Vec& hw, const Vec (&travel)[2],
                           Workspace_t<Entry>& ws) {
    Vec lo = p - hw, hi = p + hw;
    for (const Vec& t : travel)
        for (int axis = 0; axis < 3; ++axis)
            (Axis(t, axis) < 0 ? Axis(lo, axis) : Axis(hi, axis)) += Axis(t, axis);
    TerrainRecords::Cell_t min{int64_t(std::floor((lo.x - 0.125) * 2)), int64_t(std::floor((lo.y - 0.5) * 2)),
                               int64_t(std::floor((lo.z - 0.125) * 2))};
    TerrainRecords::Cell_t max{int64_t(std::ceil((hi.x + 0.125) * 2)), int64_t(std::ceil((hi.y + 2) * 2)),
                               int64_t(std::ceil((hi.z + 0.125) * 2))};
    if (ctx.ignoreTerrain) {
        if (min.y >= 0)
            return;
        max.y = std::min<int64_t>(max.y, 0);
    }
    // Runs of empty space, most of what a step reaches, are passed over whole.
    auto visitor = [&](TerrainRecords::EGetBlockResult result, const TerrainRecords::Cell_t& first, int64_t count,
                       const TerrainRecords::BlockDataType* block, const TerrainRecords::ModelInfo_t* model) {
        const bool unavailable = result == TerrainRecords::EGetBlockResult::NotLoaded || !block;
        if (!unavailable && !model && IsEmptySpace(*block))
            return;
        for (int64_t i = 0; i < count; ++i) {
            const TerrainRecords::Cell_t cell{first.x, first.y + i, first.z};
            if (unavailable) {
                Entry& e = ws.entries.emplace_back();
                e.box = CellBox(cell);
                e.modelPosition = CellPosition(cell);
                continue;
            }
            ctx.collisionCallback(ctx.terrain, cell, *block, model, ctx.player, ctx.time, ws.entries);
            CollectLiquidVolumes(ctx.terrain, cell, *block, model, ctx.player, ctx.time, ws.liquids);
            CollectDamagingBlockBoxes(ctx.terrain, cell, *block, model, ctx.player, ctx.time, ws.damaging);
        }
    };
    TerrainBlocks::ForEachBlockRunInBox(*ctx.terrain, min, max, ctx.loadChunks, ctx.phases, ctx.instanceId, visitor);
}

// 5. Sorting out the entries: solids the body `body` does not already overlap (nearest first),
// ladders and air. A solid the body overlaps blocks it.
template <class Entry>
void SortOutEntries(const Context_t<Entry>& ctx, const Vec& p, const CollisionAABB& body, State_t& state,
                    Workspace_t<Entry>& ws) {
    for (Entry& e : ws.entries) {
        if (e.name.empty()) {
            if (CollisionAABB::Overlaps(e.box, body)) {
                state.blocked = true;
                continue;
            }
            e.distance = std::fabs(e.box.centre.y - p.y) + std::fabs(e.box.centre.x - p.x) +
                         std::fabs(e.box.centre.z - p.z);
            ws.solids.push_back(&e);
        } else if (!ctx.flying) {
            if (e.name == "Ladder")
                ws.ladders.emplace_back(e.medium, e.box);
            else if (e.name == "BreathableAir")
                ws.air.push_back(e.box);
        }
    }
    std::sort(ws.solids.begin(), ws.solids.end(), [](const Entry* x, const Entry* y) { return x->distance < y->distance; });
}

// What one sub-step carries from one attempt to the next.
struct SubStep_t {
    Vec blockedAxes{};
    bool pressing = false;
    Vec dir;
    Vec r;          // the velocity relative to the reference velocity
    double w0;      // the vertical speed the sub-step started with
    bool onGround0;
    bool inLiquid0;
    bool touchedLadder = false;
};

enum class EAttempt { Retry, Committed, Finished, Stopped };

// Steps 6 to 8 of one piece: the working body `p` moves through the sorted cells in sub-steps.
template <class Entry>
class PieceMotion {
public:
    PieceMotion(const Context_t<Entry>& ctx, const Vec& p, const Vec& hw, const Vec& a, double T, double L,
                Carried_t& io, Workspace_t<Entry>& ws)
        : ctx_(ctx), p_(p), hw_(hw), a_(a), T_(T), g_(ctx.gravity), io_(io), state_(io.contact), v_(io.velocity),
          w_(io.verticalSpeed), ws_(ws), solids_(ws.solids.data(), ws.solids.size()), overlaps_(solids_, hw),
          n_(std::max<uint32_t>(1, uint32_t(L * 1024))), f_(1.0 / n_), Tf_(T * f_), dir0_(Normalize(a)),
          dir0Length_(Length(dir0_)) {}

    // 6. Contact state at the start.
    void ReadStartContacts() {
        if (state_.onGround) {
            if (const Entry* e = FirstOverlapAt(Lowered(p_))) {
                io_.medium = e->medium;
                QuestHook(ctx_, *e);
            } else {
                state_.onGround = false;
            }
        }
        if (state_.inLiquid)
            if (const LiquidVolume_t* l = FirstLiquid(Probe(p_)))
                io_.medium = l->medium;
    }

    // 7. Sub-steps: a trial first, from whose end the carried state is put back, then n of them.
    // Returns the new centre.
    Vec RunSubSteps() {
        const Vec savedVelocity = v_;
        const double savedVerticalSpeed = w_;
        const State_t savedState = state_;
        const uint64_t savedMedium = io_.medium;
        for (uint32_t k = 0; k <= n_; ++k) {
            if (k == 1) {
                v_ = savedVelocity;
                w_ = savedVerticalSpeed;
                state_ = savedState;
                io_.medium = savedMedium;
            }
            Vec result;
            if (SubStep(k == 0, result))
                return result;
        }
        return Finish();
    }

private:
    CollisionAABB Body(const Vec& at) const { return BoxAt(at, hw_); }
    CollisionAABB Probe(const Vec& at) const { return BoxAt(at + ctx_.probeOffset, ctx_.probeHalfExtents); }
    CollisionAABB TopEighth(const Vec& at) const {
        return BoxAt({at.x, at.y + 0.875 * hw_.y, at.z}, {hw_.x, 0.125 * hw_.y, hw_.z});
    }
    // Every solid test is of a body of the working size: most sub-steps are answered from the
    // clearance of an earlier miss instead of a scan of the list.
    const Entry* FirstOverlapAt(const Vec& at) { return overlaps_.FirstOverlap(at); }
    static Vec Lowered(const Vec& at) { return Vec{at.x, at.y - kGroundProbe, at.z}; }
    const LiquidVolume_t* FirstLiquid(const CollisionAABB& box) const {
        for (const LiquidVolume_t& l : ws_.liquids)
            if (CollisionAABB::Overlaps(l.box, box))
                return &l;
        return nullptr;
    }

    // One sub-step: attempts until one commits (or the step finishes early), then gravity.
    // Returns true when the whole move finished early, its centre in `result`.
    bool SubStep(bool trial, Vec& result) {
        SubStep_t s{{}, false, dir0_, v_ - ctx_.referenceVelocity, w_, state_.onGround, state_.inLiquid, false};
        for (uint32_t attempt = 0; attempt < kMaxAttempts; ++attempt) {
            const EAttempt outcome = Attempt(s, trial, result);
            if (outcome == EAttempt::Finished)
                return true;
            if (outcome != EAttempt::Retry)
                break;
        }
        // 7.7 Gravity.
        if (!s.touchedLadder && !state_.inLiquid && !ctx_.flying)
            w_ += f_ * T_ * g_;
        return false;
    }

    // 7.5 One attempt at the sub-step's displacement.
    EAttempt Attempt(SubStep_t& s, bool trial, Vec& result) {
        // 7.5.1
        w_ = s.w0;
        state_.inLiquid = s.inLiquid0;
        SteerTowardIntent(s);
        Vec d = Displacement();
        ProbeLiquid();
        LiquidTransitions(s, d);
        ApplyTerminalSpeed();
        // 7.5.7 Blocked axes.
        d.x *= 1 - std::fabs(s.blockedAxes.x);
        d.y *= 1 - std::fabs(s.blockedAxes.y);
        d.z *= 1 - std::fabs(s.blockedAxes.z);
        // 7.5.8 / 7.9 Early finish.
        if (d.x == 0 && d.y == 0 && d.z == 0) {
            result = Finish();
            if (!Ladders(s))
                return EAttempt::Finished;
            s.touchedLadder = true;
            return EAttempt::Stopped;
        }
        // 7.5.9 Contact.
        Vec next = p_ + d;
        if (const Entry* contact = FirstOverlapAt(next))
            if (!ResolveContact(s, *contact, d, next))
                return EAttempt::Retry;
        return Commit(s, trial, next);
    }

    // 7.5.2 Steering toward the intent.
    void SteerTowardIntent(SubStep_t& s) {
        const auto [A, S] = ClampedRule(ctx_.mediumRule, io_.medium);
        const double factor = 1 - dir0Length_ + Length(s.dir);
        const double target = S * factor;
        const double step = A * T_ * f_;
        const Vec q = Normalize(s.r), u = Normalize(s.dir);
        const double cosine = q.Dot(u);
        const double speed = Length(s.r);
        const double brake = std::min(speed, step);
        const double gain = std::min(step, std::max(0.0, target - speed * cosine));
        Vec r2 = s.r + Scale((u - Scale(q, cosine)) * step + u * gain - (q - u * cosine) * brake, factor);
        const double r2Length = Length(r2);
        if (r2Length > target)
            r2 = r2 - Scale(Normalize(r2), std::min(step, r2Length - target));
        v_ = r2 + ctx_.referenceVelocity;
    }

    // 7.5.3 Displacement.
    Vec Displacement() const {
        const double gEff = state_.inLiquid || ctx_.flying ? 0.0 : g_;
        return {v_.x * Tf_, v_.y * Tf_ + 0.5 * gEff * Tf_ * Tf_ + w_ * Tf_, v_.z * Tf_};
    }

    // 7.5.4 Liquid probe.
    void ProbeLiquid() {
        state_.inLiquid = false;
        if (const LiquidVolume_t* l = FirstLiquid(Probe(p_))) {
            io_.medium = l->medium;
            state_.inLiquid = true;
        }
    }

    // 7.5.5 Liquid transitions: into a liquid the fall becomes velocity; out of one it becomes a
    // fall again and the displacement is the intent's.
    void LiquidTransitions(const SubStep_t& s, Vec& d) {
        if (!s.inLiquid0 && state_.inLiquid) {
            v_.y = w_;
            w_ = 0;
        } else if (s.inLiquid0 && !state_.inLiquid) {
            const double wOld = w_;
            w_ = std::min(w_, 0.0);
            if (!ctx_.flying) {
                w_ = v_.y;
                v_.y = 0;
            }
            io_.impactSpeed = std::max(io_.impactSpeed, std::fabs(wOld - w_));
            d = {a_.x * f_, 0.5 * g_ * Tf_ * Tf_ + w_ * Tf_ + a_.y * f_, a_.z * f_};
        }
        if (state_.inLiquid) {
            v_.y += w_;
            w_ = 0;
        }
    }

    // 7.5.6 Terminal speed.
    void ApplyTerminalSpeed() {
        const double t = ctx_.terminalSpeed;
        if (t >= 0) {
            if (w_ >= -t)
                w_ -= std::min(w_ + t, 5 * t * f_ * T_);
            else
                w_ += std::min(-t - w_, 5 * std::fabs(w_) * f_ * T_);
        }
    }

    // 7.5.9 Contact with `contact` at `next`: the blocked axis stops, a landing sets the ground, a
    // side contact tries a step up. Returns false when the attempt is to be made again; true with
    // `next` the stepped-up place.
    bool ResolveContact(SubStep_t& s, const Entry& contact, const Vec& d, Vec& next) {
        s.pressing = true;
        const Vec signs = KeepLargestAxis(SeparationSigns(Body(p_), contact.box), d);
        const Vec vBefore = v_, rBefore = s.r, dirBefore = s.dir, blockedBefore = s.blockedAxes;
        ZeroAxes(v_, signs);
        ZeroAxes(s.r, signs);
        ZeroAxes(s.dir, signs);
        for (int axis = 0; axis < 3; ++axis)
            if (Axis(signs, axis) != 0)
                Axis(s.blockedAxes, axis) = Axis(signs, axis);
        if (signs.y != 0) {
            io_.impactSpeed = std::max(io_.impactSpeed, std::fabs(w_));
            w_ = 0;
            s.w0 = 0;
            if (signs.y > 0) {
                state_.onGround = true;
                io_.medium = contact.medium;
                QuestHook(ctx_, contact);
            }
            return false;
        }
        if (v_.GetLengthSquared() <= 0.25 && a_.x == 0 && a_.y == 0 && a_.z == 0)
            return false;
        if (w_ > 0.5)
            return false;
        const uint32_t raises = state_.onGround || state_.inLiquid ? 19 : w_ <= 0 ? 12 : 4;
        Vec stepSigns{};
        // A step up presses against what it climbs: its queries rarely miss by much, and a plain
        // scan answers them cheapest.
        auto scan = [this](const Vec& at) { return FirstOverlap(solids_, BoxAt(at, hw_)); };
        const Vec stepped = StepUpWith<Entry>(Body(p_), d, scan, io_.medium, raises, stepSigns);
        if (stepped == p_) {
            Vec reduced = d;
            ZeroAxes(reduced, signs);
            stepSigns = KeepLargestAxis(stepSigns, reduced);
            v_ = vBefore;
            s.r = rBefore;
            s.dir = dirBefore;
            ZeroAxes(v_, stepSigns);
            ZeroAxes(s.r, stepSigns);
            ZeroAxes(s.dir, stepSigns);
            s.blockedAxes = blockedBefore;
            for (int axis = 0; axis < 3; ++axis)
                if (Axis(stepSigns, axis) != 0)
                    Axis(s.blockedAxes, axis) = Axis(stepSigns, axis);
            return false;
        }
        v_ = vBefore;
        s.pressing = false;
        next = stepped;
        return true;
    }

    // 7.6 Commit: the trial commits nothing; otherwise the body moves to `next` and finds its
    // support, a ledge guard taking it back where it would walk off.
    EAttempt Commit(SubStep_t& s, bool trial, const Vec& next) {
        if (trial)
            return EAttempt::Committed;
        const Vec before = p_;
        p_ = next;
        if (const Entry* ground = FirstOverlapAt(Lowered(p_))) {
            io_.medium = ground->medium;
            QuestHook(ctx_, *ground);
        } else {
            state_.onGround = false;
            if (ctx_.keepOnLedges && s.onGround0) {
                if (const Entry* support = FirstOverlapAt(Lowered(before))) {
                    const Vec left = SeparationSigns(Body(p_), support->box);
                    ZeroAxes(v_, left);
                    ZeroAxes(s.r, left);
                    ZeroAxes(s.dir, left);
                    p_ = before;
                    state_.onGround = true;
                    return EAttempt::Retry;
                }
            }
        }
        s.touchedLadder = Ladders(s);
        return EAttempt::Committed;
    }

    // 7.8: the first ladder overlapping the body at p decides; false when none does.
    bool Ladders(const SubStep_t& s) {
        const CollisionAABB whole = Body(p_);
        const std::pair<uint64_t, CollisionAABB>* ladder = nullptr;
        for (const auto& l : ws_.ladders)
            if (CollisionAABB::Overlaps(l.second, whole)) {
                ladder = &l;
                break;
            }
        if (!ladder)
            return false;
        if (state_.inLiquid) {
            w_ += v_.y;
            v_.y = 0;
        } else {
            io_.medium = ladder->first;
        }
        const auto [A2, S2] = ClampedRule(ctx_.mediumRule, io_.medium);
        const double step = A2 * f_ * T_;
        if (s.pressing)
            w_ = Approach(w_, S2, step);
        else if (!state_.inLiquid)
            w_ = Approach(w_, -S2, step);
        if (state_.inLiquid) {
            v_.y = w_;
            w_ = 0;
        }
        return true;
    }

    // 8. End of call, also for the early finish: the liquids, air and damaging cells the body
    // ends in. Returns the centre of the box.
    Vec Finish() {
        state_.probeInLiquid = false;
        const CollisionAABB whole = Body(p_);
        const CollisionAABB top = TopEighth(p_);
        CollisionAABB raisedProbe = Probe(p_);
        raisedProbe.halfExtents.y -= kSettleStep;
        raisedProbe.centre.y += kSettleStep;
        for (const LiquidVolume_t& l : ws_.liquids) {
            if (!CollisionAABB::Overlaps(l.box, whole))
                continue;
            io_.medium = l.medium;
            bool& covers = state_.liquidContacts.try_emplace(uint8_t(l.block & 31), false).first->second;
            if (CollisionAABB::Overlaps(l.box, top))
                covers = true;
            if (CollisionAABB::Overlaps(l.box, raisedProbe))
                state_.probeInLiquid = true;
        }
        state_.headInBreathableAir = std::any_of(ws_.air.begin(), ws_.air.end(),
                                                 [&](const CollisionAABB& b) { return CollisionAABB::Overlaps(b, top); });
        for (const CollisionAABB& b : ws_.damaging)
            if (CollisionAABB::Overlaps(b, whole))
                state_.touchedDamagingCell = true;
        return Vec{p_.x, p_.y + kSkin, p_.z};
    }

    const Context_t<Entry>& ctx_;
    Vec p_; // the working body's centre
    const Vec hw_;
    const Vec a_;
    const double T_;
    const double g_;
    Carried_t& io_;
    State_t& state_;
    Vec& v_;
    double& w_;
    Workspace_t<Entry>& ws_;
    const std::span<const Entry* const> solids_;
    BodyOverlapCache<Entry> overlaps_;
    const uint32_t n_;
    const double f_;
    const double Tf_;
    const Vec dir0_;
    const double dir0Length_;
};

template <class Entry>
Vec MovePiece(const Context_t<Entry>& ctx, const Vec& centre, const Vec& h, const Vec& a, double T, Carried_t& io) {
    State_t& state = io.contact;
    const double g = ctx.gravity;

    // 1. Start and splitting.
    state.liquidContacts.clear();
    const double Ly = a.y + 0.5 * g * T * T + io.verticalSpeed * T;
    const double L = Length({a.x, Ly, a.z}) + Length(io.velocity) * T;
    if (L > 1) {
        const Vec half = Scale(a, 0.5);
        const Vec first = MovePiece(ctx, centre, h, half, T / 2, io);
        return MovePiece(ctx, first, h, half, T / 2, io);
    }

    // 2. The working body.
    const Vec p{centre.x, centre.y - kSkin, centre.z};
    const Vec hw{h.x - kSkin, h.y - kSkin, h.z - kSkin};

    // 3. The medium starts as air.
    io.medium = AirMedium();

    WorkspaceLease<Entry> lease;
    Workspace_t<Entry>& ws = *lease;
    const Vec travel[2] = {{a.x, Ly, a.z}, Scale(io.velocity, T)};
    CollectReachableCells(ctx, p, hw, travel, ws);
    SortOutEntries(ctx, p, BoxAt(p, hw), state, ws);

    PieceMotion<Entry> motion(ctx, p, hw, a, T, L, io, ws);
    motion.ReadStartContacts();
    return motion.RunSubSteps();
}

} // namespace

template <class Entry>
VECTOR3<double> StepUp(const CollisionAABB& box, const VECTOR3<double>& displacement,
                       std::span<const Entry* const> solids, uint64_t& medium, uint32_t raiseCount,
                       VECTOR3<double>& blockedAxes) {
    auto firstOverlap = [&](const Vec& at) { return FirstOverlap(solids, BoxAt(at, box.halfExtents)); };
    return StepUpWith<Entry>(box, displacement, firstOverlap, medium, raiseCount, blockedAxes);
}

template <class Entry>
VECTOR3<double> Move(const Surroundings_t<Entry>& surroundings, const Body_t& body, const Motion_t& motion,
                     Carried_t& carried, const Options_t& options) {
    const CollisionAABB& box = body.box;
    const Vec& intent = motion.intent;
    const double gravity = motion.gravity, timeStep = motion.timeStep;
    // Refused before anything reaches the step: a non-finite value would turn into a cell index.
    const bool finite = IsFinite(box.centre) && IsFinite(box.halfExtents) && IsFinite(body.probeHalfExtents) &&
                        IsFinite(body.probeOffset) && IsFinite(intent) && IsFinite(carried.velocity) &&
                        IsFinite(motion.referenceVelocity) && std::isfinite(gravity) &&
                        std::isfinite(carried.verticalSpeed) && std::isfinite(timeStep) &&
                        std::isfinite(motion.terminalSpeed) && std::isfinite(carried.impactSpeed);
    if (!finite || !InRange(box.centre) || !InRange(box.halfExtents) || timeStep < 0)
        return box.centre;
    const double Ly = intent.y + 0.5 * gravity * timeStep * timeStep + carried.verticalSpeed * timeStep;
    const double L = Length({intent.x, Ly, intent.z}) + Length(carried.velocity) * timeStep;
    if (!(L <= kMaxStepLength))
        return box.centre;
    const Context_t<Entry> ctx{surroundings.terrain,   body.probeHalfExtents, body.probeOffset,
                               motion.referenceVelocity, gravity,             options.keepOnLedges,
                               options.flying,           options.ignoreTerrain, motion.terminalSpeed,
                               motion.mediumRule,        surroundings.shapes, options.loadChunks,
                               surroundings.player,      surroundings.time,   surroundings.phases,
                               surroundings.instanceId,  carried.questContacts};
    return MovePiece(ctx, box.centre, box.halfExtents, intent, timeStep, carried);
}

template VECTOR3<double> Move<CollisionEntry>(const Surroundings_t<CollisionEntry>&, const Body_t&, const Motion_t&,
                                              Carried_t&, const Options_t&);
template VECTOR3<double> Move<PlayerCollisionEntry>(const Surroundings_t<PlayerCollisionEntry>&, const Body_t&,
                                                    const Motion_t&, Carried_t&, const Options_t&);
template VECTOR3<double> StepUp<CollisionEntry>(const CollisionAABB&, const VECTOR3<double>&,
                                                std::span<const CollisionEntry* const>, uint64_t&, uint32_t,
                                                VECTOR3<double>&);
template VECTOR3<double> StepUp<PlayerCollisionEntry>(const CollisionAABB&, const VECTOR3<double>&,
                                                      std::span<const PlayerCollisionEntry* const>, uint64_t&,
                                                      uint32_t, VECTOR3<double>&);

} // namespace Physics
