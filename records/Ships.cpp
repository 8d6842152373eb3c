/*
 * Turns a live ship's course or resting place into the fields its row keeps; the resting state is
 * read from `location`, which therefore has to be set first.
 */
#include "records/Ships.h"

namespace Database {

void ShipRecord_t::SetCourse(const std::optional<ShipCourseRecord_t>& course,
                             const UniversePosition_t& currentPosition) {
    if (course) {
        courseStart = course->startTime;
        position = course->destination;
        state = ESpaceShipState::OnCourse;
        return;
    }
    courseStart = kNoCourseStart;
    position = currentPosition;
    state = location == kFreeSpaceLocationKey ? ESpaceShipState::FreeSpace : ESpaceShipState::AtSpaceObject;
}

}  // namespace Database
