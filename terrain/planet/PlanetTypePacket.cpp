#include <bit>

#include "net/packets/UniversePackets.h"
#include "terrain/planet/PlanetType.h"

// How a planet-type record fills the packet's fields. The third group of a record carries, in
// order, MinTemperature, MinLevel, MaxTemperature, the scale as a single-precision bit pattern,
// the probability as a double-precision bit pattern and one 32-bit value that no field of the
// record fills (always 0). A station sends its file name index, faction and zero level through
// the same fields, as the loader stored them.
namespace {

NetworkPacketPlanetType::Element_t PlanetTypePacketElement(const PlanetTypeInfo::BiomeEntry& entry) {
    NetworkPacketPlanetType::Element_t element;
    element.values = {entry.NameIndex, entry.Version};
    element.code = entry.ProbabilityFactor;
    element.pairs.reserve(entry.Transitions.size());
    for (const auto& [nameIndex, condition] : entry.Transitions)
        element.pairs.push_back({nameIndex, static_cast<uint8_t>(condition)});
    element.value16 = static_cast<uint16_t>(entry.RiverBiome);
    element.bytes = {entry.RiverWidth, static_cast<uint8_t>(entry.RiverSink ? 1 : 0)};
    element.list = entry.CategoryIds;
    return element;
}

NetworkPacketPlanetType::Record_t PlanetTypePacketRecord(const PlanetTypeInfo& info) {
    NetworkPacketPlanetType::Record_t record;
    record.id = info.Id;
    record.value = info.Flags;
    record.a = info.MinTemperature;
    record.b = info.MinLevel;
    record.c = info.MaxTemperature;
    record.d = std::bit_cast<uint32_t>(info.Scale);
    record.e = std::bit_cast<uint64_t>(info.Probability);
    record.g = 0;
    for (size_t i = 0; i < info.Colours.size(); ++i)
        record.colors[i] = {info.Colours[i][0], info.Colours[i][1], info.Colours[i][2]};
    record.list = info.PoleNameIndexes;
    record.h = info.GeneratorVersion;
    record.i = info.SelectableBiomeCount;
    record.j = info.GroundHeight;
    record.elements.reserve(info.BiomeEntries.size());
    for (const PlanetTypeInfo::BiomeEntry& entry : info.BiomeEntries)
        record.elements.push_back(PlanetTypePacketElement(entry));
    for (const auto& [from, targets] : info.TransitionRules) {
        NetworkPacketPlanetType::Keyed_t keyed;
        keyed.key = from;
        for (const auto& [to, rule] : targets)
            keyed.entries.push_back({{static_cast<uint32_t>(to), static_cast<uint32_t>(rule.TransitionBiome)},
                                     {rule.Size, rule.Priority}});
        record.keyed.push_back(std::move(keyed));
    }
    for (const std::string& category : info.Categories)
        record.texts.push_back({category});
    return record;
}

} // namespace

SharedPointer<NetworkPacketPlanetType> BuildPlanetTypePacket(const std::vector<std::string>& fileNames,
                                                             const std::vector<PlanetTypeInfo>& infos,
                                                             PlanetTypeFileKey file) {
    SharedPointer<NetworkPacketPlanetType> packet(
        new NetworkPacketPlanetType(PacketIds_t{}, {}, NetworkPacketPlanetType::kType));
    packet->values = {file.first, file.second};
    for (const std::string& name : fileNames)
        packet->names.push_back({name});
    packet->records.reserve(infos.size());
    for (const PlanetTypeInfo& info : infos)
        packet->records.push_back(PlanetTypePacketRecord(info));
    // Every character that logs in receives the same bytes: build them once, here.
    packet->GetBufferForRecipient(0, false);
    return packet;
}
