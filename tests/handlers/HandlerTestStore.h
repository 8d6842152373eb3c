#pragma once
// The character store of the handler tests: it holds no character, and every save reports
// `saveResult`.
#include "tests/world/players/PlayerStoreTestSupport.h"

class HandlerTestStore final : public EmptyPlayerStore {
public:
    explicit HandlerTestStore(EPlayerSave saveResult) : saveResult_(saveResult) {}

    EPlayerSave SavePlayer(Player_t&) override { return saveResult_; }

private:
    const EPlayerSave saveResult_;
};
