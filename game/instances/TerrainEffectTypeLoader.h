#pragma once
// The reading of "data/terraineffects.xml" into effect types, apart from the catalogue so that a
// test reads a fixture without touching it.
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "terrain/TerrainEffectType.h"

namespace pugi {
class xml_document;
} // namespace pugi

namespace TerrainEffectTypeLoader {

/// The built-in exit type (id 0xFFFFFFFF): no size, no timing, the exit handler.
SharedPointer<TerrainEffectType> MakeExitType();

/// The types of the document's first "terrainEffects" element, in document order. Elements
/// without attributes or without "ID", and "DamageOnce" elements without entries are skipped
/// silently; an element naming an unknown buff, a zero or negative "Interval", a "Repeat" beyond
/// 65535 or more times than one element may list is refused with a WARNING naming its id.
std::vector<SharedPointer<TerrainEffectType>> Read(const pugi::xml_document& document);

/// The same from the text of a document; nothing when it does not parse.
std::vector<SharedPointer<TerrainEffectType>> ReadText(const std::string& text);

} // namespace TerrainEffectTypeLoader
