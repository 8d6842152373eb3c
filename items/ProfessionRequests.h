#pragma once
// What a player's profession and recipe requests do.
#include <cstdint>

#include "core/SharedPointer.h"

class Player_t;

// Stand-in (subsystem 20): professions and recipes are not built; a request to learn a profession (type 88) or a recipe (90), or for a profession's state (89), changes and answers nothing.
class ProfessionRequests {
public:
    static void LearnProfession(const SharedPointer<Player_t>&, uint64_t) {}
    static void SendProfessionSkill(const SharedPointer<Player_t>&, uint64_t) {}
    static void LearnRecipe(const SharedPointer<Player_t>&, uint64_t) {}
};
