/*
 * Turns plain lists of records into the bytes of a structure file, so that a test can state a
 * sound file or a deliberately wrong one. Bytes joins Header and Body; a test that cuts or damages
 * raw records calls those two itself. Counts and lengths come from the lists unless an optional
 * overrides them, and then just the declared number changes while the data stays as it is.
 */
#pragma once
// Hand-built structure files ("strucexp") for the structure tests and benchmarks: a header, then
// element, block and model records, compressed for version 3 and above.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Compression.h"
#include "core/Vector.h"

struct StructureFileBuilder {
    struct Element {
        VECTOR3<int64_t> position{0, 0, 0};
        VECTOR3<int64_t> extent{1, 1, 1};
        uint8_t kind = 0;
        uint8_t face = 6;
        std::string name{};
        uint32_t value = 0;
        std::optional<uint64_t> nameLength{}; ///< a declared length other than the name's
    };
    struct Block {
        int64_t x = 0, y = 0, z = 0;
        uint32_t value = 0;
    };
    // The fields stand in file order, with index between x and y, and tests fill them by position:
    // {1, 0, 1, 1, 4, 0} is x 1, index 0, y 1, z 1, item 4, flags 0.
    struct Model {
        int64_t x = 0;
        uint32_t index = 0;
        int32_t y = 0;
        int64_t z = 0;
        uint64_t item = 0;
        uint64_t flags = 0;
        std::vector<uint8_t> extra{};          ///< written when flags bit 18 is set
        std::optional<uint64_t> extraLength{}; ///< a declared length other than the data's
    };

    uint32_t version = 3;
    VECTOR3<int64_t> size{1, 1, 1};
    std::vector<Element> elements;
    std::vector<Block> blocks;
    std::vector<Model> models;
    std::optional<uint64_t> elementCount, blockCount, modelCount; ///< declared counts other than the lists'

    // Shifting puts the most significant byte first whatever the machine's own byte order: 0x0102
    // ends in the bytes 01 02.
    static void U64(std::vector<uint8_t>& out, uint64_t v) {
        for (int i = 7; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
    }
    static void U32(std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
    }

    // Comes to 60 bytes: 8 of magic, 4 of version and six numbers of 8. Tests index into the body
    // from offset 60, so a new field here moves their damage to another place.
    std::vector<uint8_t> Header() const {
        std::vector<uint8_t> out{'s', 't', 'r', 'u', 'c', 'e', 'x', 'p'};
        U32(out, version);
        U64(out, uint64_t(size.x));
        U64(out, uint64_t(size.y));
        U64(out, uint64_t(size.z));
        U64(out, elementCount.value_or(elements.size()));
        U64(out, blockCount.value_or(blocks.size()));
        U64(out, modelCount.value_or(models.size()));
        return out;
    }

    std::vector<uint8_t> Body() const {
        std::vector<uint8_t> out;
        for (const Element& e : elements) {
            for (int64_t v : {e.position.x, e.position.y, e.position.z, e.extent.x, e.extent.y, e.extent.z})
                U64(out, uint64_t(v));
            // Kind takes bits 0 to 2 and face bits 3 to 5, so kind 1 with face 6 gives 1 | 48 =
            // 49. Larger values are cut to three bits.
            out.push_back(uint8_t((e.kind & 7) | ((e.face & 7) << 3)));
            U64(out, e.nameLength.value_or(e.name.size()));
            // Version 1 has no value field, so its fixed part is 57 bytes instead of 61.
            if (version != 1) U32(out, e.value);
            out.insert(out.end(), e.name.begin(), e.name.end());
        }
        for (const Block& b : blocks) {
            U64(out, uint64_t(b.x));
            U64(out, uint64_t(b.y));
            U64(out, uint64_t(b.z));
            U32(out, b.value);
        }
        for (const Model& m : models) {
            U64(out, uint64_t(m.x));
            U32(out, m.index);
            U32(out, uint32_t(m.y));
            U64(out, uint64_t(m.z));
            U64(out, m.item);
            U64(out, m.flags);
            if ((m.flags & 0x40000) != 0) {
                U64(out, m.extraLength.value_or(m.extra.size()));
                out.insert(out.end(), m.extra.begin(), m.extra.end());
            }
        }
        return out;
    }

    /// The whole file; version 3 and above compress the body with our own encoder.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out = Header();
        std::vector<uint8_t> body = Body();
        // The header stays uncompressed, since its version tells whether the rest is compressed.
        if (version >= 3) {
            std::vector<uint8_t> block;
            CompressLZMA(body, block);
            body = std::move(block);
        }
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
};
