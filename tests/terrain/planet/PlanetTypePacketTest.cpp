// The planet-type packet of a file: which field of a planet-type record goes where on the wire.
#include <gtest/gtest.h>

#include "net/packets/UniversePackets.h"
#include "terrain/planet/PlanetType.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/WireBytes.h"

namespace {

PlanetTypeInfo PacketTestPlanetType() {
    PlanetTypeInfo info;
    info.Id = 0x0102030405060708;
    info.Flags = PlanetTypeInfo::kFlagAtmosphere;
    info.MinTemperature = 250;
    info.MaxTemperature = 310;
    info.MinLevel = 12;
    info.Scale = 0.95f;
    info.Probability = 0.85;
    for (uint8_t i = 0; i < 5; ++i)
        info.Colours[i] = {uint8_t(10 * i), uint8_t(10 * i + 1), uint8_t(10 * i + 2)};
    info.PoleNameIndexes = {2};
    info.GeneratorVersion = 2;
    info.SelectableBiomeCount = 1;
    info.GroundHeight = 500;
    PlanetTypeInfo::BiomeEntry forest;
    forest.NameIndex = 1;
    forest.Transitions = {{0, -3}};
    forest.Version = 4;
    forest.ProbabilityFactor = 3;
    forest.CategoryIds = {0, 1};
    forest.RiverBiome = -1;
    forest.RiverWidth = 5;
    forest.RiverSink = true;
    info.BiomeEntries = {forest, PlanetTypeInfo::BiomeEntry{}};
    info.TransitionRules[1][-1] = {0, 6, 7};
    info.TransitionRules[1][2] = {-1, 1, 9};
    info.Categories = {"Warm", "Wet"};
    return info;
}

TEST(PlanetTypePacket, RecordFieldsGoWhereTheClientReadsThem) {
    const SharedPointer<NetworkPacketPlanetType> packet =
        BuildPlanetTypePacket({"Desert", "Forest", "Ice"}, {PacketTestPlanetType()}, {3, 9});
    EXPECT_EQ(packet->header.type, 65);
    Wire want;
    want.U32(3).U32(9).U64(3).U64(1).Zero("Desert").Zero("Forest").Zero("Ice");
    // Id, flags; MinTemperature, MinLevel, MaxTemperature, scale, probability, the unfilled value.
    want.U64(0x0102030405060708).U32(1).U32(250).U16(12).U32(310).F32(0.95f).F64(0.85).U32(0);
    want.Raw({0, 1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42});
    // Generator version, selectable biomes, ground height; counts of poles, entries, rule sets, categories.
    want.U32(2).U16(1).U16(500).U64(1).U64(2).U64(1).U64(2).U32(2);
    // Forest: name index, version, factor, category count, transition count, river biome, width, sink.
    want.U32(1).U32(4).U8(3).U8(2).U64(1).U16(0xFFFF).U8(5).U8(1).U32(0).U8(0xFD).U32(0).U32(1);
    want.U32(0).U32(0).U8(0).U8(0).U64(0).U16(0xFFFF).U8(0).U8(0);
    // Rules from name 1: to any (−1) via name 0, then to name 2 without a transition biome.
    want.U32(1).U64(2).U32(0xFFFFFFFF).U32(0).U8(6).U8(7).U32(2).U32(0xFFFFFFFF).U8(1).U8(9);
    want.Zero("Warm").Zero("Wet");
    EXPECT_EQ(Payload(*packet), want.bytes);
}

TEST(PlanetTypePacket, SizesOfEmptyParts) {
    // Nothing: the two key values and two zero counts.
    EXPECT_EQ(Payload(*BuildPlanetTypePacket({}, {}, {0, 0})).size(), 24u);
    // A record without lists takes 93 bytes; an element without lists 22 more.
    PlanetTypeInfo bare;
    EXPECT_EQ(Payload(*BuildPlanetTypePacket({}, {bare}, {0, 0})).size(), 24u + 93u);
    bare.BiomeEntries.resize(1);
    EXPECT_EQ(Payload(*BuildPlanetTypePacket({}, {bare}, {0, 0})).size(), 24u + 93u + 22u);
}

TEST(PlanetTypePacket, StationRecordCarriesItsFileAndFaction) {
    PlanetTypeInfo station;
    station.Id = 40;
    station.Flags = PlanetTypeInfo::kFlagSpaceStation | PlanetTypeInfo::kFlagNotYetImplemented;
    station.MinTemperature = 0;          // the index of its file name
    station.MaxTemperature = 0x11223344; // faction, high half
    station.GeneratorVersion = 0x55667788; // faction, low half
    station.Probability = 0.5;
    Wire want;
    want.U32(0).U32(1).U64(1).U64(1).Zero("station_small");
    want.U64(40).U32(34).U32(0).U16(0).U32(0x11223344).F32(0.0f).F64(0.5).U32(0).Raw(std::vector<uint8_t>(15, 0));
    want.U32(0x55667788).U16(0).U16(0).U64(0).U64(0).U64(0).U64(0);
    EXPECT_EQ(Payload(*BuildPlanetTypePacket({"station_small"}, {station}, {0, 1})), want.bytes);
}

} // namespace
