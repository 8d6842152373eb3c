/*
 * Pairs hex digits into bytes, and writes bytes as upper-case pairs, so what ToHex returns reads
 * back through Hex unchanged.
 */
#pragma once
// Byte strings written as hexadecimal in the tests ("3F C0 00 00"), and back.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline std::vector<uint8_t> Hex(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text) {
        int d = digit(c);
        // Skipping keeps a pending high digit, so "3 F" still gives the one byte 0x3F.
        if (d < 0)
            continue;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    // A last digit without a partner is dropped: "3FC" gives only 0x3F.
    return out;
}

inline std::string ToHex(std::span<const uint8_t> bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        // Separating before each later byte leaves no trailing space.
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
