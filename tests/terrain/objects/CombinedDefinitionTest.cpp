#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "items/ItemHandle.h"
#include "terrain/objects/CombinedDefinition.h"
#include "terrain/objects/DungeonPart.h"
#include "tests/terrain/objects/ObjectLoaderSupport.h"

namespace {

// Reads every child of the root of `xml` as one element of a combined definition.
CombinedDefinition_t ReadCombinedFixture(const char* xml, const CombinedPartReader_t& parts = {}) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml));
    CombinedDefinition_t definition;
    for (pugi::xml_node child : doc.first_child().children())
        ReadCombinedDefinitionElement(child, definition, parts, [](uint64_t id) { return id == 40 || id == 41; });
    return definition;
}

TEST(CombinedDefinitionReader, PathsObjectsAndConnections) {
    const CombinedDefinition_t d = ReadCombinedFixture(R"(<d>
        <paths MaxCount="3" MaxCount="300"><a ID="0x10"/><b ID="7" Other="9"><c ID="8"/></b></paths>
        <object Position="left" ID="5"><connection Name="door"/><connection Name="gate" Category="big"/>
            <connection Name="arch" Category="big"/><pathConnection From="x" ID="9"/><pathConnection ID="0"/><unknown/></object>
        <object Position="left" ID="6" CheckBiome="no"/>
        <object Position="" ID="7"/>
        <object Position="right"><connection Name="lost"/></object>
        <objectConnection ToOutside="yes"><from Name="a" Category="c1"/><to Name="b" Category="c2"/><to Name="c"/>
            <object ID="12"/></objectConnection>
        <objectConnection/>
        <somethingElse ID="3"/>
    </d>)");
    EXPECT_EQ(d.MaxCount, 44);
    EXPECT_EQ(d.pathObjectIds, (std::vector<uint64_t>{16, 7}));
    ASSERT_EQ(d.partsByPosition.size(), 2u) << "a part without an ID is dropped, its label with it";
    const auto& left = d.partsByPosition.at("left");
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]->ID, 5u);
    EXPECT_TRUE(left[0]->CheckBiome);
    EXPECT_EQ(left[0]->connections.at(""), (std::vector<std::string>{"door"}));
    EXPECT_EQ(left[0]->connections.at("big"), (std::vector<std::string>{"gate", "arch"}));
    ASSERT_EQ(left[0]->pathConnections.size(), 1u);
    EXPECT_EQ(left[0]->pathConnections[0].From, "x");
    EXPECT_EQ(left[0]->pathConnections[0].ID, 9u);
    EXPECT_FALSE(left[1]->CheckBiome);
    EXPECT_EQ(d.partsByPosition.at("")[0]->ID, 7u);
    ASSERT_EQ(d.objectConnections.size(), 2u);
    const ObjectConnection_t& c = d.objectConnections[0];
    EXPECT_EQ(c.fromCategory, "c1");
    EXPECT_EQ(c.toCategory, "") << "a later \"to\" overwrites both values";
    EXPECT_EQ(c.toName, "c");
    EXPECT_TRUE(c.ToOutside);
    EXPECT_EQ(c.objectId, 12u);
    EXPECT_FALSE(d.objectConnections[1].ToOutside);
}

TEST(CombinedDefinitionReader, NpcSpawnGroups) {
    const CombinedDefinition_t d = ReadCombinedFixture(R"(<d>
        <npcs><spawnName>camp</spawnName><spawnName>fire</spawnName>
            <npcSpawn NpcID="40" Strength="Weak"/>
            <npcSpawn NpcID="40" Strength="Elite" LevelOffset="-3"/>
            <npcSpawn NpcID="41" Strength="Elite" Strength="Boss" LevelOffset="200" Attackable="0" AttackableByPlayer="no"/>
            <npcSpawn NpcID="40" Attackable="1" Modifier="elite" Ratio="0.5" HealthFactor="2" BelongsToDungeon="0">
                <locationHint>m</locationHint><locationHint>n</locationHint></npcSpawn>
            <npcSpawn NpcID="0" QuestOnly="1" Type="guard"/>
            <npcSpawn NpcID="0"/>
            <npcSpawn NpcID="99"/>
        </npcs>
        <npcs/>
    </d>)");
    ASSERT_EQ(d.npcGroups.size(), 2u) << "an npcs element always adds a group";
    EXPECT_TRUE(d.npcGroups[1].spawns.empty());
    const NpcSpawnGroup_t& g = d.npcGroups[0];
    EXPECT_EQ(g.spawnNames, (std::set<std::string>{"camp", "fire"}));
    ASSERT_EQ(g.spawns.size(), 5u) << "unknown species and species-less spawns that are not quest-only are dropped";
    EXPECT_EQ(g.spawns[0].flags, 0xCu);
    EXPECT_EQ(g.spawns[1].flags, 4u);
    EXPECT_EQ(g.spawns[1].LevelOffset, -3);
    EXPECT_EQ(g.spawns[2].flags, 0x8 | 0x8040000u);
    EXPECT_EQ(g.spawns[2].LevelOffset, -56);
    EXPECT_EQ(g.spawns[3].flags, 0u);
    EXPECT_EQ(g.spawns[3].Modifier, "elite");
    EXPECT_EQ(g.spawns[3].locationHints, (std::set<std::string>{"m", "n"}));
    EXPECT_EQ(g.spawns[3].Ratio, 0.5);
    EXPECT_EQ(g.spawns[3].HealthFactor, 2.0);
    EXPECT_FALSE(g.spawns[3].BelongsToDungeon);
    EXPECT_TRUE(g.spawns[3].BelongsToEncounter);
    EXPECT_EQ(g.spawns[4].NpcID, 0u);
    EXPECT_EQ(g.spawns[4].Type, "guard");
    EXPECT_EQ(g.spawns[0].HealthFactor, 1.0);
}

TEST(DungeonPartReader, AnnotationsOfADungeonPart) {
    const CombinedDefinition_t d = ReadCombinedFixture(R"(<d>
        <object Position="hall" ID="5" Encounter="boss">
            <playerSpawnInside Name="in" Condition="c"/>
            <playerSpawnOutside Name="o1"/><playerSpawnOutside Name="o2" Type="Vehicle"/>
            <playerSpawnOutside Name="o3" Type="Player"/><playerSpawnOutside Name="o4" Type="Ship"/>
            <portal Name="p1" Name="p2"/><followerMovementThreshold Name="f"/>
            <fill Name="a" Material="Air"/><fill Name="b" Material="Barrier"/><fill Name="s" Material="1"/>
            <fill Name="l" Material="2"/><fill Name="n" Material="3"/><fill Name="k" Material="1" Material="99"/>
            <effect Name="e1"/><effect Name="e2" ID=""/><effect Name="e3" ID="0x20" Condition="x"/>
            <activate Name="act" Condition="y"/>
            <encounterSpawn Name="wave" Type="orc"/><encounterSpawn Name="wave" Type="troll"/>
            <lootModel Name="chest" ItemID="77"/><connection Name="door"/>
        </object>
        <object ID="6"/>
    </d>)",
                                                       MakeDungeonPartReader([](uint64_t id) { return FakeObjectDefinitions().GetItem(id); }));
    const auto& part = static_cast<const InternalObjectDungeon&>(*d.partsByPosition.at("hall")[0]);
    EXPECT_EQ(part.Encounter, "boss");
    EXPECT_EQ(static_cast<const InternalObjectDungeon&>(*d.partsByPosition.at("")[0]).Encounter, "");
    EXPECT_EQ(part.connections.at(""), (std::vector<std::string>{"door"}));
    ASSERT_EQ(part.insideSpawns.size(), 1u);
    EXPECT_EQ(part.insideSpawns[0].Condition, "c");
    std::vector<uint8_t> types;
    for (const auto& s : part.outsideSpawns) types.push_back(s.Type);
    EXPECT_EQ(types, (std::vector<uint8_t>{3, 2, 1, 3}));
    EXPECT_EQ(part.portals, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(part.followerMovementThresholds, (std::vector<std::string>{"f"}));
    std::vector<uint32_t> materials;
    for (const auto& f : part.fills) materials.push_back(f.Material);
    EXPECT_EQ(materials, (std::vector<uint32_t>{0, 0xC0000000, 0x20000011, 0x40000011 | 0x17E0, 0, 0x20000011}));
    ASSERT_EQ(part.effects.size(), 3u);
    EXPECT_EQ(part.effects[0].ID, ~uint64_t(0));
    EXPECT_EQ(part.effects[1].ID, 0u);
    EXPECT_EQ(part.effects[2].ID, 0x20u);
    ASSERT_EQ(part.activations.size(), 1u);
    EXPECT_EQ(part.activations[0].Condition, "y");
    EXPECT_EQ(part.encounterSpawns.at("wave"), (std::vector<std::string>{"orc", "troll"}));
    ASSERT_EQ(part.lootModels.size(), 1u);
    EXPECT_EQ(part.lootModels[0].ItemID, 77u);
}

} // namespace
