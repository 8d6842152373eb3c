#pragma once
#include <cstdint>
#include <span>
#include <vector>

// A compressed block is 13 header bytes followed by a raw LZMA stream without end marker:
// the properties byte (pb * 5 + lp) * 9 + lc, the dictionary size (32-bit little-endian)
// and the uncompressed size (64-bit little-endian).

/// Compresses `source` at level 5 with a dictionary of min(size, 1 MiB) and 40 fast bytes.
/// Returns true and replaces `output` with the block; returns false and leaves `output` as it
/// was when the stream would not fit in max(1024, 1.5 × size) bytes, the input is above
/// 4 GiB, or memory runs out.
bool CompressLZMA(std::span<const uint8_t> source, std::vector<uint8_t>& output);

/// Decompresses a block made by CompressLZMA or by any LZMA encoder writing the same header.
/// Returns true and replaces `output` only when the stream decodes to exactly the declared
/// size (at most 4 GiB); otherwise, or when memory runs out, returns false and leaves `output`
/// as it was. Memory grows with the data actually decoded, never with the declared size alone.
bool DecompressLZMA(std::span<const uint8_t> block, std::vector<uint8_t>& output);
