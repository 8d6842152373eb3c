/*
 * Moves the sector reference into the wrapper and stores the object pointer beside it.
 */
#include "game/scriptapi/SpaceObjects.h"

#include "universe/Sector.h"

Lua::SpaceObjectObject::SpaceObjectObject(SharedPointer<Sector> s, const SpaceObject* o)
    : Object_t(kTypeCode), sector(std::move(s)), object(o) {}

Lua::SpaceObjectObject::~SpaceObjectObject() = default;
