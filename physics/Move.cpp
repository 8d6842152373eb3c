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

template <class Entry>
Vec MovePiece(const Context_t<Entry>& ctx, const Vec& centre, const Vec& h, const Vec& a, double T, Carried_t& io) {
    State_t& state = io.contact;
    Vec& v = io.velocity;
    double& w = io.verticalSpeed;
    const double g = ctx.gravity;

    // 1. Start and splitting.
    state.liquidContacts.clear();
    const double Ly = a.y + 0.5 * g * T * T + w * T;
    const double L = Length({a.x, Ly, a.z}) + Length(v) * T;
    if (L > 1) {
        const Vec half = Scale(a, 0.5);
        const Vec first = MovePiece(ctx, centre, h, half, T / 2, io);
        return MovePiece(ctx, first, h, half, T / 2, io);
    }

    // 2. The working body.
    Vec p{centre.x, centre.y - kSkin, centre.z};
    const Vec hw{h.x - kSkin, h.y - kSkin, h.z - kSkin};
    auto body = [&hw](const Vec& at) { return BoxAt(at, hw); };
    auto probe = [&](const Vec& at) { return BoxAt(at + ctx.probeOffset, ctx.probeHalfExtents); };
    auto topEighth = [&hw](const Vec& at) {
        return BoxAt({at.x, at.y + 0.875 * hw.y, at.z}, {hw.x, 0.125 * hw.y, hw.z});
    };

    // 3. The medium starts as air.
    io.medium = AirMedium();

    // 4. Collecting the cells the step can reach.
    WorkspaceLease<Entry> lease;
    Workspace_t<Entry>& ws = *lease;
    {
        Vec lo = p - hw, hi = p + hw;
        const Vec travel[2] = {{a.x, Ly, a.z}, Scale(v, T)};
        for (const Vec& t : travel)
            for (int axis = 0; axis < 3; ++axis)
                (Axis(t, axis) < 0 ? Axis(lo, axis) : Axis(hi, axis)) += Axis(t, axis);
        TerrainRecords::Cell_t min{int64_t(std::floor((lo.x - 0.125) * 2)), int64_t(std::floor((lo.y - 0.5) * 2)),
                                   int64_t(std::floor((lo.z - 0.125) * 2))};
        TerrainRecords::Cell_t max{int64_t(std::ceil((hi.x + 0.125) * 2)), int64_t(std::ceil((hi.y + 2) * 2)),
                                   int64_t(std::ceil((hi.z + 0.125) * 2))};
        bool visit = true;
        if (ctx.ignoreTerrain) {
            if (min.y < 0)
                max.y = std::min<int64_t>(max.y, 0);
            else
                visit = false;
        }
        if (visit) {
            // Runs of empty space, most of what a step reaches, are passed over whole.
            auto visitor = [&](TerrainRecords::EGetBlockResult result, const TerrainRecords::Cell_t& first,
                               int64_t count, const TerrainRecords::BlockDataType* block,
                               const TerrainRecords::ModelInfo_t* model) {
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
            TerrainBlocks::ForEachBlockRunInBox(*ctx.terrain, min, max, ctx.loadChunks, ctx.phases, ctx.instanceId,
                                                visitor);
        }
    }

    // 5. Sorting out the entries: solids the body does not already overlap, ladders and air.
    for (Entry& e : ws.entries) {
        if (e.name.empty()) {
            if (CollisionAABB::Overlaps(e.box, body(p))) {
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
    std::sort(ws.solids.begin(), ws.solids.end(),
              [](const Entry* x, const Entry* y) { return x->distance < y->distance; });
    const std::span<const Entry* const> solids(ws.solids.data(), ws.solids.size());
    // Every solid test below is of a body of the working size: most sub-steps are answered from
    // the clearance of an earlier miss instead of a scan of the list.
    BodyOverlapCache<Entry> overlaps(solids, hw);
    auto firstOverlap = [&overlaps](const Vec& at) { return overlaps.FirstOverlap(at); };
    auto lowered = [](const Vec& at) { return Vec{at.x, at.y - kGroundProbe, at.z}; };

    // 6. Contact state at the start.
    if (state.onGround) {
        if (const Entry* e = firstOverlap(lowered(p))) {
            io.medium = e->medium;
            QuestHook(ctx, *e);
        } else {
            state.onGround = false;
        }
    }
    auto firstLiquid = [&](const CollisionAABB& box) -> const LiquidVolume_t* {
        for (const LiquidVolume_t& l : ws.liquids)
            if (CollisionAABB::Overlaps(l.box, box))
                return &l;
        return nullptr;
    };
    if (state.inLiquid)
        if (const LiquidVolume_t* l = firstLiquid(probe(p)))
            io.medium = l->medium;

    // 8. End of call, also for the early finish.
    auto finish = [&]() {
        state.probeInLiquid = false;
        const CollisionAABB whole = body(p);
        const CollisionAABB top = topEighth(p);
        CollisionAABB raisedProbe = probe(p);
        raisedProbe.halfExtents.y -= kSettleStep;
        raisedProbe.centre.y += kSettleStep;
        for (const LiquidVolume_t& l : ws.liquids) {
            if (!CollisionAABB::Overlaps(l.box, whole))
                continue;
            io.medium = l.medium;
            bool& covers = state.liquidContacts.try_emplace(uint8_t(l.block & 31), false).first->second;
            if (CollisionAABB::Overlaps(l.box, top))
                covers = true;
            if (CollisionAABB::Overlaps(l.box, raisedProbe))
                state.probeInLiquid = true;
        }
        state.headInBreathableAir = std::any_of(ws.air.begin(), ws.air.end(), [&](const CollisionAABB& b) {
            return CollisionAABB::Overlaps(b, top);
        });
        for (const CollisionAABB& b : ws.damaging)
            if (CollisionAABB::Overlaps(b, whole))
                state.touchedDamagingCell = true;
        return Vec{p.x, p.y + kSkin, p.z};
    };

    // 7. Sub-steps.
    const uint32_t n = std::max<uint32_t>(1, uint32_t(L * 1024));
    const double f = 1.0 / n;
    const double Tf = T * f;
    const Vec savedVelocity = v;
    const double savedVerticalSpeed = w;
    const State_t savedState = state;
    const uint64_t savedMedium = io.medium;
    const Vec dir0 = Normalize(a);
    const double dir0Length = Length(dir0);

    for (uint32_t k = 0; k <= n; ++k) {
        const bool trial = k == 0;
        if (k == 1) {
            v = savedVelocity;
            w = savedVerticalSpeed;
            state = savedState;
            io.medium = savedMedium;
        }
        Vec blockedAxes{};
        bool pressing = false;
        Vec dir = dir0;
        Vec r = v - ctx.referenceVelocity;
        double w0 = w;
        const bool onGround0 = state.onGround;
        const bool inLiquid0 = state.inLiquid;
        bool touchedLadder = false;

        // 7.8: the first ladder overlapping the body at p decides; false when none does.
        auto ladders = [&]() {
            const CollisionAABB whole = body(p);
            const std::pair<uint64_t, CollisionAABB>* ladder = nullptr;
            for (const auto& l : ws.ladders)
                if (CollisionAABB::Overlaps(l.second, whole)) {
                    ladder = &l;
                    break;
                }
            if (!ladder)
                return false;
            if (state.inLiquid) {
                w += v.y;
                v.y = 0;
            } else {
                io.medium = ladder->first;
            }
            const auto [A2, S2] = ClampedRule(ctx.mediumRule, io.medium);
            const double step = A2 * f * T;
            if (pressing)
                w = Approach(w, S2, step);
            else if (!state.inLiquid)
                w = Approach(w, -S2, step);
            if (state.inLiquid) {
                v.y = w;
                w = 0;
            }
            return true;
        };

        bool committed = false;
        for (uint32_t attempt = 0; attempt < kMaxAttempts && !committed; ++attempt) {
            // 7.5.1
            w = w0;
            state.inLiquid = inLiquid0;
            const auto [A, S] = ClampedRule(ctx.mediumRule, io.medium);
            // 7.5.2 Steering toward the intent.
            const double factor = 1 - dir0Length + Length(dir);
            const double target = S * factor;
            const double step = A * T * f;
            const Vec q = Normalize(r), u = Normalize(dir);
            const double cosine = q.Dot(u);
            const double speed = Length(r);
            const double brake = std::min(speed, step);
            const double gain = std::min(step, std::max(0.0, target - speed * cosine));
            Vec r2 = r + Scale((u - Scale(q, cosine)) * step + u * gain - (q - u * cosine) * brake, factor);
            const double r2Length = Length(r2);
            if (r2Length > target)
                r2 = r2 - Scale(Normalize(r2), std::min(step, r2Length - target));
            v = r2 + ctx.referenceVelocity;
            // 7.5.3 Displacement.
            const double gEff = state.inLiquid || ctx.flying ? 0.0 : g;
            Vec d{v.x * Tf, v.y * Tf + 0.5 * gEff * Tf * Tf + w * Tf, v.z * Tf};
            // 7.5.4 Liquid probe.
            state.inLiquid = false;
            if (const LiquidVolume_t* l = firstLiquid(probe(p))) {
                io.medium = l->medium;
                state.inLiquid = true;
            }
            // 7.5.5 Liquid transitions.
            if (!inLiquid0 && state.inLiquid) {
                v.y = w;
                w = 0;
            } else if (inLiquid0 && !state.inLiquid) {
                const double wOld = w;
                w = std::min(w, 0.0);
                if (!ctx.flying) {
                    w = v.y;
                    v.y = 0;
                }
                io.impactSpeed = std::max(io.impactSpeed, std::fabs(wOld - w));
                d = {a.x * f, 0.5 * g * Tf * Tf + w * Tf + a.y * f, a.z * f};
            }
            if (state.inLiquid) {
                v.y += w;
                w = 0;
            }
            // 7.5.6 Terminal speed.
            const double t = ctx.terminalSpeed;
            if (t >= 0) {
                if (w >= -t)
                    w -= std::min(w + t, 5 * t * f * T);
                else
                    w += std::min(-t - w, 5 * std::fabs(w) * f * T);
            }
            // 7.5.7 Blocked axes.
            d.x *= 1 - std::fabs(blockedAxes.x);
            d.y *= 1 - std::fabs(blockedAxes.y);
            d.z *= 1 - std::fabs(blockedAxes.z);
            // 7.5.8 / 7.9 Early finish.
            if (d.x == 0 && d.y == 0 && d.z == 0) {
                const Vec result = finish();
                if (!ladders())
                    return result;
                touchedLadder = true;
                break;
            }
            // 7.5.9 Contact.
            Vec next = p + d;
            const Entry* contact = firstOverlap(next);
            if (contact) {
                pressing = true;
                const Vec signs = KeepLargestAxis(SeparationSigns(body(p), contact->box), d);
                const Vec vBefore = v, rBefore = r, dirBefore = dir, blockedBefore = blockedAxes;
                ZeroAxes(v, signs);
                ZeroAxes(r, signs);
                ZeroAxes(dir, signs);
                for (int axis = 0; axis < 3; ++axis)
                    if (Axis(signs, axis) != 0)
                        Axis(blockedAxes, axis) = Axis(signs, axis);
                if (signs.y != 0) {
                    io.impactSpeed = std::max(io.impactSpeed, std::fabs(w));
                    w = 0;
                    w0 = 0;
                    if (signs.y > 0) {
                        state.onGround = true;
                        io.medium = contact->medium;
                        QuestHook(ctx, *contact);
                    }
                    continue;
                }
                if (v.GetLengthSquared() <= 0.25 && a.x == 0 && a.y == 0 && a.z == 0)
                    continue;
                if (w > 0.5)
                    continue;
                const uint32_t raises = state.onGround || state.inLiquid ? 19 : w <= 0 ? 12 : 4;
                Vec stepSigns{};
                // A step up presses against what it climbs: its queries rarely miss by much, and
                // a plain scan answers them cheapest.
                auto scan = [&](const Vec& at) { return FirstOverlap(solids, BoxAt(at, hw)); };
                const Vec stepped = StepUpWith<Entry>(body(p), d, scan, io.medium, raises, stepSigns);
                if (stepped == p) {
                    Vec reduced = d;
                    ZeroAxes(reduced, signs);
                    stepSigns = KeepLargestAxis(stepSigns, reduced);
                    v = vBefore;
                    r = rBefore;
                    dir = dirBefore;
                    ZeroAxes(v, stepSigns);
                    ZeroAxes(r, stepSigns);
                    ZeroAxes(dir, stepSigns);
                    blockedAxes = blockedBefore;
                    for (int axis = 0; axis < 3; ++axis)
                        if (Axis(stepSigns, axis) != 0)
                            Axis(blockedAxes, axis) = Axis(stepSigns, axis);
                    continue;
                }
                v = vBefore;
                pressing = false;
                next = stepped;
            }
            // 7.6 Commit.
            if (trial) {
                committed = true;
                break;
            }
            const Vec before = p;
            p = next;
            if (const Entry* ground = firstOverlap(lowered(p))) {
                io.medium = ground->medium;
                QuestHook(ctx, *ground);
            } else {
                state.onGround = false;
                if (ctx.keepOnLedges && onGround0) {
                    if (const Entry* support = firstOverlap(lowered(before))) {
                        const Vec left = SeparationSigns(body(p), support->box);
                        ZeroAxes(v, left);
                        ZeroAxes(r, left);
                        ZeroAxes(dir, left);
                        p = before;
                        state.onGround = true;
                        continue;
                    }
                }
            }
            committed = true;
            touchedLadder = ladders();
        }
        // 7.7 Gravity.
        if (!touchedLadder && !state.inLiquid && !ctx.flying)
            w += f * T * g;
    }
    return finish();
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
