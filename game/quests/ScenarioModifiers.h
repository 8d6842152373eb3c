#pragma once
// The changes a scenario's "ChangeNpc" and "ChangeModel" actions make: each attribute of the
// action becomes one modifier, and the action applies its modifiers in order to its target when
// it runs. Modifiers are plain values (comparable, copyable) that are called like functions.
#include <cstdint>

class NPC_t;

enum class ENpcModifier : uint8_t {
    SetAttitudeFriendly,
    SetAttitudeNeutral,
    SetAttitudeHostile,
    MakeAttackable,
    MakeNotAttackable,
    SetHelpPlayerInCombat,
    ClearHelpPlayerInCombat,
    SetAI,
};

/// One change of an NPC. Calling it changes the NPC's flag word, the state its clients are
/// shown (marking the NPC changed when that differs) or its AI; the caller holds the NPC's lock.
struct NpcModifier {
    ENpcModifier kind = ENpcModifier::SetAttitudeFriendly;
    uint64_t aiId = 0; // SetAI only
    void operator()(NPC_t& npc) const;
    friend bool operator==(const NpcModifier&, const NpcModifier&) = default;
};

enum class EModelFlagModifier : uint8_t { SetModelActive, ClearModelActive };

/// One change of a placed model's flag word.
struct ModelFlagModifier {
    static constexpr uint64_t kActive = 0x4;
    EModelFlagModifier kind = EModelFlagModifier::SetModelActive;
    void operator()(uint64_t& modelFlags) const {
        if (kind == EModelFlagModifier::SetModelActive)
            modelFlags |= kActive;
        else
            modelFlags &= ~kActive;
    }
    friend bool operator==(const ModelFlagModifier&, const ModelFlagModifier&) = default;
};
