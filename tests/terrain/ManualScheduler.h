#pragma once
#include <utility>
#include <vector>

#include "core/TickEvent.h"
#include "core/Time.h"
#include "terrain/Terrain.h"

/// Runs a terrain's tick events on a clock of the test's own: nothing runs until the test
/// moves the clock past an event's due time.
struct ManualScheduler {
    TIME now = TIME::FromMilliseconds(1000000);
    std::vector<std::pair<TIME, SharedPointer<TickEvent>>> filed;

    void Attach(Terrain& terrain) {
        terrain.clock = [this] { return now; };
        terrain.fileTickEvent = [this](const SharedPointer<TickEvent>& event, TIME at) {
            filed.emplace_back(at + TIME::FromMilliseconds(event->interval), event);
        };
    }
    void Advance(int64_t ms) {
        now += TIME::FromMilliseconds(ms);
        for (bool ran = true; ran;) {
            ran = false;
            for (size_t i = 0; i < filed.size(); ++i) {
                if (filed[i].first > now)
                    continue;
                SharedPointer<TickEvent> event = filed[i].second;
                filed.erase(filed.begin() + ptrdiff_t(i));
                event->DoTickAction();
                if (event->remainingRuns < 0 && !event->IsFinished())
                    filed.emplace_back(now + TIME::FromMilliseconds(event->interval), event);
                ran = true;
                break;
            }
        }
    }
};
