/*
 * Counts game events in a block of variable size and derives percentages from other objectives'
 * results. EventTriggered unpacks the block into a map by definition id, raises the counters that
 * match, then writes the whole block anew with a fresh total in its head. GetProgress needs only
 * that total and never walks the entries. The combined kind has no bytes of its own and relies on
 * earlier objectives having been evaluated first.
 */
#include "game/quests/EventObjectives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kHeadSize = 24;     // total, block size, entry count
constexpr uint64_t kEntryHeadSize = 16; // definition id, length

using Entries_t = std::map<uint64_t, std::vector<uint8_t>>;

// The zero start is the count of an entry without bytes, which is what EventTriggered holds right
// after creating one.
uint64_t FirstU64(const std::vector<uint8_t>& bytes) {
    uint64_t v = 0;
    Network::ReadU64(Network::CBuffer_t(bytes), v);
    return v;
}

// The entries of a block; reading stops at the first entry that does not fit.
Entries_t ReadEntries(Network::CBuffer_t in) {
    Entries_t entries;
    uint64_t total = 0, size = 0, m = 0;
    in = Network::ReadU64(Network::ReadU64(Network::ReadU64(in, total), size), m);
    // The stored entry count is not relied on alone: the loop also ends once fewer than 16 bytes
    // remain, so a huge count cannot keep it running.
    for (uint64_t i = 0; i < m && in.remaining >= kEntryHeadSize; ++i) {
        uint64_t id = 0, length = 0;
        in = Network::ReadU64(Network::ReadU64(in, id), length);
        if (length > in.remaining)
            break;
        // If an id occurs twice, the later entry replaces the earlier one.
        entries[id].assign(in.cursor, in.cursor + length);
        in.Skip(length);
    }
    return entries;
}

// Whether `key` is among the keys recorded after the counter of `bytes` (keys of one event
// have one length; a key of another length is never among them).
bool HasKey(const std::vector<uint8_t>& bytes, std::string_view key, uint64_t n) {
    // An empty key leaves no bytes behind, so the counter alone tells whether it was seen: without
    // a key, an event counts once per definition.
    if (key.empty())
        return n > 0;
    const uint64_t recorded = bytes.size() >= 8 ? std::min<uint64_t>(n, (bytes.size() - 8) / key.size()) : 0;
    // With n = 3 and 20 bytes, the keys take 12 bytes, so a 4-byte key fits the layout (3 × 4 =
    // 12) and is compared. A 5-byte key would need 15 and is reported as not recorded.
    if (recorded == 0 || bytes.size() - 8 != n * key.size())
        return false;
    for (uint64_t i = 0; i < recorded; ++i)
        if (std::memcmp(bytes.data() + 8 + i * key.size(), key.data(), key.size()) == 0)
            return true;
    return false;
}

// Overwrites only the first 8 bytes, so recorded keys behind the counter survive.
void PutU64(std::vector<uint8_t>& bytes, uint64_t v) {
    if (bytes.size() < 8)
        bytes.resize(8);
    Network::WriteU64(Network::Buffer_t(bytes), v);
}

} // namespace

void QuestObjectiveEvent::AddDefinition(const std::string& name, Definition_t definition) {
    // Ids follow the order of adding, across all names. Stored entries refer to them, so
    // reordering definitions would attach existing counters to different ones.
    definition.id = definitionCount_++;
    definitions.emplace(name, std::move(definition));
}

uint64_t QuestObjectiveEvent::GetProgressSize(const Network::CBuffer_t* progress) const {
    if (!progress || progress->remaining < kHeadSize)
        return kHeadSize;
    uint64_t total = 0, size = 0;
    Network::ReadU64(Network::ReadU64(*progress, total), size);
    // A size below the head or beyond the bytes there is damage: the head alone is taken.
    return size >= kHeadSize && size <= progress->remaining ? size : kHeadSize;
}

QuestObjectiveProgress_t QuestObjectiveEvent::GetProgress(const Player_t&, const QuestID_t&,
                                                          const Network::CBuffer_t& progress,
                                                          const std::vector<QuestObjectiveProgress_t>&,
                                                          QuestItemReservations_t&) const {
    uint64_t total = 0;
    Network::ReadU64(progress, total);
    // Capping avoids a wrap in the 16-bit result: 70000 reports 65535, not 4464.
    return {uint16_t(std::min<uint64_t>(total, 0xFFFF)), count};
}

void QuestObjectiveEvent::InitializeProgress(Network::Buffer_t& progress) const {
    progress = Network::WriteU64(Network::WriteU64(Network::WriteU64(progress, 0), kHeadSize), 0);
}

bool QuestObjectiveEvent::EventTriggered(const ResizeableBuffer& progress, const std::string& name,
                                         std::string_view key, double value, const std::string& text,
                                         uint64_t amount) const {
    const auto [first, last] = definitions.equal_range(name);
    // The offset check also keeps the later `all.size() - progress.offset` from wrapping below
    // zero.
    if (first == last || !progress.bytes || progress.offset > progress.bytes->size())
        return false;
    const Network::CBuffer_t readable = progress.Readable();
    const uint64_t storedSize = GetProgressSize(&readable);
    Entries_t entries = ReadEntries(Network::CBuffer_t(readable.cursor, std::min(readable.remaining, storedSize)));
    bool changed = false;
    for (auto at = first; at != last; ++at) {
        const Definition_t& definition = at->second;
        // Written as a negated range test so that a value that is not a number matches no
        // definition.
        if (!(definition.minValue <= value && value <= definition.maxValue))
            continue;
        if (!definition.stringValue.empty() && definition.stringValue != text)
            continue;
        // Summed again for each definition, since one event can match several and an earlier match
        // may just have used up the remainder.
        uint64_t sum = 0;
        for (uint64_t id = 0; id < definitionCount_; ++id)
            if (const auto entry = entries.find(id); entry != entries.end())
                sum += FirstU64(entry->second);
        if (sum >= count)
            continue;
        std::vector<uint8_t>& bytes = entries[definition.id];
        const uint64_t n = FirstU64(bytes);
        if (amount != 0) {
            bytes.assign(8, 0);
            // Only the missing part is added: with count 10, sum 7 and amount 5, the counter grows
            // by 3. The assign before it drops any recorded keys.
            PutU64(bytes, n + std::min<uint64_t>(count - sum, amount));
        } else {
            if (HasKey(bytes, key, n))
                continue;
            // The counter goes first: it gives a new entry its 8 bytes, so the key lands behind
            // them and not inside the counter.
            PutU64(bytes, n + 1);
            bytes.insert(bytes.end(), key.begin(), key.end());
        }
        changed = true;
    }
    if (!changed)
        return false;
    uint64_t total = 0, block = kHeadSize;
    for (const auto& [id, bytes] : entries) {
        total += FirstU64(bytes);
        // An entry with two 4-byte keys takes 16 + 8 + 8 = 32 bytes, making the block 56 with its
        // head.
        block += kEntryHeadSize + bytes.size();
    }
    // The block never shrinks; spare bytes stay part of its recorded size, so whatever follows
    // keeps its place.
    const uint64_t size = std::max(block, storedSize);
    std::vector<uint8_t>& all = *progress.bytes;
    const uint64_t have = std::min<uint64_t>(storedSize, all.size() - progress.offset);
    // Room is opened at the end of this block, pushing later bytes back. The insert may
    // reallocate, so `readable` must not be used afterwards and `out` is made only now; the
    // entries are copies and stay valid.
    if (size > have)
        all.insert(all.begin() + std::ptrdiff_t(progress.offset + have), size - have, uint8_t(0));
    Network::Buffer_t out(all.data() + progress.offset, size);
    // Clears old contents, so bytes past the last entry are zero.
    std::fill(out.cursor, out.cursor + out.remaining, uint8_t(0));
    out = Network::WriteU64(Network::WriteU64(Network::WriteU64(out, total), size), entries.size());
    for (const auto& [id, bytes] : entries) {
        out = Network::WriteU64(Network::WriteU64(out, id), bytes.size());
        out = Network::WriteBytes(out, bytes.data(), bytes.size());
    }
    return true;
}

QuestObjectiveProgress_t QuestObjectiveCombined::GetProgress(const Player_t&, const QuestID_t&,
                                                             const Network::CBuffer_t&,
                                                             const std::vector<QuestObjectiveProgress_t>& earlier,
                                                             QuestItemReservations_t&) const {
    double sum = 0.0;
    for (const auto& [source, factor] : sources) {
        if (source >= earlier.size())
            continue;
        const auto [done, needed] = earlier[source];
        // A source that needs nothing (a phasing step reports (0, 0)) has no share to give;
        // dividing by it would make the whole sum not a number.
        if (needed == 0)
            continue;
        // For example, 3 of 4 and 1 of 2, both with factor 0.5, give 0.375 + 0.25 = 0.625, which
        // is 62.5 percent and rounds up to 63.
        sum += double(done) / double(needed) * factor;
    }
    // Has to come before the clamps, which would let a not-a-number through to the integer
    // conversion, where the result is undefined.
    if (std::isnan(sum))
        sum = 0.0;
    const double percent = std::ceil(100.0 * std::max(sum, 0.0));
    return {uint16_t(std::min(percent, 100.0)), 100};
}
