#pragma once
#include "core/SharedPointer.h"

class Ability;
class CharacterBase;

/// What a completed cast does with its ability: the characters' cast completion. Installed by
/// the composition root; called with no lock held.
class PlayerCastCompletionHost {
public:
    virtual ~PlayerCastCompletionHost() = default;
    /// Casts `ability` (never empty) from the player `caster` at `target`.
    virtual void CompleteCast(const SharedPointer<CharacterBase>& caster, const SharedPointer<CharacterBase>& target,
                              const SharedPointer<const Ability>& ability) = 0;
};
