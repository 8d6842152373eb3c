/*
 * Drives the typed in-memory index through its whole life: filing rows, looking them up by key or
 * range, changing and erasing them, building from a row map, writing keys and loading a saved
 * tree. The helpers turn a column tuple into a row with a chosen id, so expected results can be
 * written as lists of ids in index order. Lookups take complete column tuples as bounds and append
 * to the caller's vector, which is why some tests clear it between calls and others seed it with a
 * marker value. The loading tests assemble trees with a builder whose nodes refer to each other by
 * byte offset, so children are normally written before their parents.
 */
#include "database/tables/DatabaseIndex.h"

#include <gtest/gtest.h>

#include "database/engine/ByteWriter.h"
#include "tests/database/IndexDataBuilder.h"
#include "database/tables/TableLayouts.h"

namespace {

using namespace Database;

using Instances = Layouts::Instances;
using InstanceRow = RowOf_t<Instances>;

// Columns is deduced when a finished tuple is passed, but has to be named, as in
// MakeRow<Quests>(...), when the argument is a braced list, because braces give the compiler
// nothing to deduce from.
template <typename Columns>
RowOf_t<Columns> MakeRow(uint64_t id, Columns columns) {
    return RowOf_t<Columns>(nullptr, id, std::move(columns));
}

template <typename IndexT>
std::vector<uint64_t> FindAll(const IndexT& index, const typename IndexT::Columns_t& low,
                              const typename IndexT::Columns_t& high) {
    // Starts empty because FindRange appends, so the result holds just this range.
    std::vector<uint64_t> out;
    index.FindRange(out, low, high);
    return out;
}

// Fills an index over one column with rows 1, 2, ... holding the given values, in an order
// unrelated to the key order, and returns the row ids in index order.
template <std::size_t Column, typename Columns, typename T>
std::vector<uint64_t> IndexOrder(const std::vector<T>& values) {
    // The values must not be empty: the bounds below dereference the results of min_element and
    // max_element.
    Index<Columns, Column> index;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A fresh value-initialized tuple for each row, so rows differ in the tested column and in
        // their id but in nothing else.
        Columns columns{};
        std::get<Column>(columns) = values[i];
        index.Insert(MakeRow(i + 1, std::move(columns)));
    }
    Columns low{};
    Columns high{};
    // The bounds come from the column type's own ordering instead of operator<, so the inclusive
    // range from smallest to largest value takes in every row whatever the type is.
    std::get<Column>(low) = *std::min_element(values.begin(), values.end(), [](const T& a, const T& b) {
        return ColumnOrder<T>::Less(a, b);
    });
    std::get<Column>(high) = *std::max_element(values.begin(), values.end(), [](const T& a, const T& b) {
        return ColumnOrder<T>::Less(a, b);
    });
    return FindAll(index, low, high);
}

TEST(DatabaseIndex, KeysOrderByTheirColumnTypes) {
    using Ids = std::vector<uint64_t>;
    // Signed expiry: negatives first.
    EXPECT_EQ((IndexOrder<6, Instances>(std::vector<int64_t>{5, -1, INT64_MIN, 0, INT64_MAX})), (Ids{3, 2, 4, 1, 5}));
    // Unsigned: the top bit set orders last.
    EXPECT_EQ((IndexOrder<0, Instances>(std::vector<uint64_t>{1ull << 63, 2, ~0ull, 0})), (Ids{4, 2, 1, 3}));
    // VECTOR3: x, then y, then z, each signed.
    using V = VECTOR3<int64_t, int64_t, int64_t>;
    // By x, row 4 (-1) comes first and row 2 (0) second. Rows 1, 3 and 5 share x = 1, where y = -1
    // puts row 3 ahead, and z = -1 puts row 5 before row 1.
    EXPECT_EQ((IndexOrder<2, Instances>(std::vector<V>{{1, 0, 0}, {0, 5, 0}, {1, -1, 7}, {-1, 9, 9}, {1, 0, -1}})),
              (Ids{4, 2, 3, 5, 1}));
    // Texts byte by byte as unsigned bytes, a proper prefix first.
    EXPECT_EQ((IndexOrder<5, Instances>(std::vector<std::string>{"abc", "a", "Z", "", "ab", "\xC3\xA9", "b"})),
              (Ids{4, 3, 2, 5, 1, 7, 6}));
    // Character keys element by element.
    using Key = std::array<uint64_t, 8>;
    // Elements not given are zero. Rows 2 and 3 tie on the first element 1, and the second
    // decides: 0 for row 3 comes before ~0 for row 2, so the 5 in the third place is not reached.
    EXPECT_EQ((IndexOrder<1, Layouts::Friends>(std::vector<Key>{{2}, {1, ~0ull}, {1, 0, 5}, {~0ull}})),
              (Ids{3, 2, 1, 4}));
}

TEST(DatabaseIndex, CompositeKeysOrderByTheFirstIndexedColumnFirst) {
    using Quests = Layouts::Quests;
    // The template arguments give the key order: column 1, then 0, then 4. Read that way, the rows
    // below have the keys (2,9,0), (1,1,5), (1,5,0) and (1,1,4), which sort to rows 4, 2, 3, 1.
    Index<Quests, 1, 0, 4> index;
    index.Insert(MakeRow<Quests>(1, {9, 2, 0, {}, 0, {}}));
    index.Insert(MakeRow<Quests>(2, {1, 1, 0, {}, 5, {}}));
    index.Insert(MakeRow<Quests>(3, {5, 1, 0, {}, 0, {}}));
    index.Insert(MakeRow<Quests>(4, {1, 1, 0, {}, 4, {}}));
    EXPECT_EQ(FindAll(index, Quests{0, 0, 0, {}, 0, {}}, Quests{~0ull, ~0ull, 0, {}, ~0ull, {}}),
              (std::vector<uint64_t>{4, 2, 3, 1}));
    // The name is the column numbers in key order joined by underscores, and it is available
    // without an index object.
    EXPECT_EQ(decltype(index)::GetName(), "1_0_4");
}

TEST(DatabaseIndex, EqualKeysKeepInsertionOrderAndChangedRowsMoveBehind) {
    Index<Instances, 1> index;
    auto row = [](uint64_t id, uint64_t key) { return MakeRow<Instances>(id, {0, key, {}, 0, {}, "", 0, 0}); };
    auto find = [&index](uint64_t key) {
        std::vector<uint64_t> out;
        index.Find(out, Instances{0, key, {}, 0, {}, "", 0, 0});
        return out;
    };
    index.Insert(row(5, 10));
    index.Insert(row(2, 10));
    index.Insert(row(7, 20));
    EXPECT_EQ(find(10), (std::vector<uint64_t>{5, 2}));

    index.Insert(row(5, 10));  // unchanged key: keeps its place
    EXPECT_EQ(find(10), (std::vector<uint64_t>{5, 2}));
    index.Insert(row(5, 20));  // changed: gone from the old key, behind the rows of the new one
    EXPECT_EQ(find(10), (std::vector<uint64_t>{2}));
    EXPECT_EQ(find(20), (std::vector<uint64_t>{7, 5}));

    index.Erase(99);  // unknown: nothing happens
    index.Erase(7);
    EXPECT_EQ(find(20), (std::vector<uint64_t>{5}));
    // Rows 5 and 2 remain. Row 5 was inserted three times under the same id and still counts once.
    EXPECT_EQ(index.Size(), 2u);

    std::vector<uint64_t> out{42};
    index.Find(out, Instances{0, 10, {}, 0, {}, "", 0, 0});
    EXPECT_EQ(out, (std::vector<uint64_t>{42, 2}));  // appended, not cleared
}

// Building from a table's rows gives what filing them one by one in row-id order gives: the
// same order among equal keys, and rows that later change or go are found by their id.
TEST(DatabaseIndex, BuildFromRowsEqualsInsertingThemInRowIdOrder) {
    using Rows = Index<Instances, 1, 5>::RowMap_t;
    // Ids run 3, 5, 7 and so on, so a row's id differs from its position and mixing up the two
    // would show.
    auto rowsWithKeys = [](std::initializer_list<std::pair<uint64_t, const char*>> keys) {
        Rows rows;
        uint64_t id = 3;
        for (auto [number, name] : keys) {
            rows.try_emplace(id, nullptr, id, Instances{0, number, {}, 0, {}, name, 0, 0});
            id += 2;
        }
        return rows;
    };
    const Instances low{0, 0, {}, 0, {}, "", 0, 0};
    // The one-byte text 0xFF sorts after the names used here, since texts compare as unsigned
    // bytes.
    const Instances high{0, ~0ull, {}, 0, {}, "\xFF", 0, 0};
    // Enough rows that a sort which does not keep the order of equal keys would show it.
    Rows many;
    // Ids 1 to 5 get the numbers 2, 4, 1, 3, 0 and then the cycle repeats. Together with the
    // alternating name this makes ten different keys with 30 rows each; ids 1, 11 and 21, for
    // example, share (2, "A").
    for (uint64_t id = 1; id <= 300; ++id)
        many.try_emplace(id, nullptr, id, Instances{0, id * 37 % 5, {}, 0, {}, id % 2 ? "A" : "a", 0, 0});
    for (const Rows& rows : {rowsWithKeys({{7, "b"}, {2, "a"}, {7, "b"}, {2, "b"}, {7, "a"}, {2, "a"}, {7, "b"}}),
                             rowsWithKeys({{1, "a"}, {1, "a"}, {1, "b"}, {2, "a"}, {2, "a"}, {3, ""}}), many, Rows{}}) {
        Index<Instances, 1, 5> built;
        built.Build(rows);
        Index<Instances, 1, 5> inserted;
        for (const auto& [rowId, row] : rows)
            inserted.Insert(row);
        EXPECT_EQ(FindAll(built, low, high), FindAll(inserted, low, high));
        ASSERT_EQ(built.Size(), rows.size());
        // An empty map has no first and second row for the steps below, and dereferencing begin()
        // would be undefined.
        if (rows.empty())
            continue;

        // The first row changes its key, the second goes: both indexes follow alike.
        auto changed = rows.begin()->second;
        // In the first row set, row 3 moves from (7, "b") to (2, "a") and row 5 goes. Row 3 then
        // stands behind row 13, which already had that key, giving 13, 3, 9, 11, 7, 15.
        std::get<1>(changed.columns) = 2;
        std::get<5>(changed.columns) = "a";
        const uint64_t gone = std::next(rows.begin())->first;
        for (auto* index : {&built, &inserted}) {
            index->Insert(changed);
            index->Erase(gone);
        }
        EXPECT_EQ(FindAll(built, low, high), FindAll(inserted, low, high));
        EXPECT_EQ(built.Size(), rows.size() - 1);
        // Matches gets a copy of the rows with the same two changes applied. Row 3 of the first
        // set now stands behind row 13 in the index although its id is lower, so a match must not
        // depend on equal keys being in row-id order.
        EXPECT_TRUE(built.Matches([&] {
            Rows now = rows;
            now.erase(gone);
            now.at(changed.id) = changed;
            return now;
        }()));
    }
}

TEST(DatabaseIndex, RangesIncludeBothBoundsAndRejectReversedBounds) {
    Index<Instances, 6> index;
    // Size() is read before the row goes in, so the ids are 1 to 6 in list order. The value 10
    // occurs twice, as rows 4 and 6, to show that a bound takes in all rows equal to it.
    for (int64_t expiry : {-20, -10, 0, 10, 20, 10})
        index.Insert(MakeRow<Instances>(static_cast<uint64_t>(index.Size() + 1), {0, 0, {}, 0, {}, "", expiry, 0}));
    auto bound = [](int64_t expiry) { return Instances{0, 0, {}, 0, {}, "", expiry, 0}; };
    struct Case {
        int64_t low, high;
        std::vector<uint64_t> want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {-10, 10, {2, 3, 4, 6}},
             {10, 10, {4, 6}},
             {-15, -5, {2}},
             {21, 30, {}},
             {INT64_MIN, INT64_MAX, {1, 2, 3, 4, 6, 5}},
             {10, -10, {}},
         }) {
        // The marker 99 must survive in each case, including the empty and the reversed range,
        // where nothing may be added or cleared.
        std::vector<uint64_t> out{99};
        index.FindRange(out, bound(c.low), bound(c.high));
        std::vector<uint64_t> want{99};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(out, want) << c.low << ".." << c.high;
    }
}

TEST(DatabaseIndex, FoldedNamesAreOneKey) {
    enum class ERank : int32_t {};
    using Players = Layouts::Players<ERank>;
    // The key ignores letter case and surrounding spaces, so "alice" and " ALICE " fall together
    // and keep insertion order like other equal keys.
    Index<Players, 25> index;
    auto named = [](uint64_t id, std::string name) {
        Players columns{};
        std::get<25>(columns) = std::move(name);
        return MakeRow(id, std::move(columns));
    };
    index.Insert(named(1, "alice"));
    index.Insert(named(2, "Bob"));
    index.Insert(named(3, " ALICE "));

    Players query{};
    std::get<25>(query) = std::string("ALICE");
    std::vector<uint64_t> out;
    index.Find(out, query);
    EXPECT_EQ(out, (std::vector<uint64_t>{1, 3}));

    index.Insert(named(1, "Alice"));  // same folded key: keeps its entry and place
    out.clear();
    index.Find(out, query);
    EXPECT_EQ(out, (std::vector<uint64_t>{1, 3}));
}

TEST(DatabaseIndex, CoversOnlyItsOwnColumnListInOrder) {
    Index<Layouts::Friends, 0, 1> index;
    struct Case {
        std::vector<uint64_t> columns;
        bool covered;
    };
    // A leading part, another order, a longer list and an empty list are all refused; the list has
    // to equal the index's columns exactly.
    for (const Case& c : std::initializer_list<Case>{{{0, 1}, true}, {{0}, false}, {{1, 0}, false}, {{0, 1, 2}, false}, {{}, false}})
        EXPECT_EQ(index.Covers(c.columns), c.covered) << c.columns.size();
}

TEST(DatabaseIndex, WritesKeysInTheStoredKeyEncoding) {
    Index<Layouts::WeaponAbilities, 0, 1, 2> index;
    auto row = MakeRow<Layouts::WeaponAbilities>(1, {7, "ab", "", {{1, 2, 3}}});
    // Eight bytes for the number, three for "ab" with its zero and one for the empty text's zero
    // make 12. The assertion ends the test on a wrong size, before a buffer of that size is
    // written to. The fourth column is not part of the key.
    ASSERT_EQ(index.GetKeySize(row), 8u + 3 + 1);
    std::vector<uint8_t> key(index.GetKeySize(row));
    index.WriteKey(row, Network::Buffer_t(key));
    EXPECT_EQ(key, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 7, 'a', 'b', 0, 0}));
}

std::vector<uint8_t> U64(uint64_t v) {
    std::vector<uint8_t> bytes(8);
    Network::WriteU64(Network::Buffer_t(bytes), v);
    return bytes;
}

TEST(DatabaseIndex, LoadsASavedTreeNodeThenFirstThenSecondSubtree) {
    IndexDataBuilder data;
    data.Node({}, {});  // padding: no node at offset 0 but the root
    uint64_t left = data.Node(U64(3), {30, 31});
    uint64_t right = data.Node(U64(9), {90});
    // Shares key 3 with its first subtree, so the expected order shows that a node's own row ids
    // come before those of its subtrees.
    uint64_t root = data.Node(U64(3), {32}, left, right);

    using Ach = Layouts::AchievementsEarned;
    Index<Ach, 0> index;
    ASSERT_TRUE(index.Load(data.file.data, root));
    std::vector<uint64_t> out;
    index.FindRange(out, Ach{0, 0, 0}, Ach{~0ull, 0, 0});
    EXPECT_EQ(out, (std::vector<uint64_t>{32, 30, 31, 90}));

    // The loaded index behaves like a built one.
    index.Insert(MakeRow<Ach>(30, {9, 0, 0}));
    out.clear();
    index.Find(out, Ach{9, 0, 0});
    EXPECT_EQ(out, (std::vector<uint64_t>{90, 30}));
}

TEST(DatabaseIndex, StringKeysDecodeWithTheRowReaders) {
    IndexDataBuilder data;
    data.Node({}, {});
    std::vector<uint8_t> key = U64(4);
    // A text in a stored key follows the number directly and ends with a zero byte.
    key.insert(key.end(), {'G', 'o', 'l', 'd', 0});
    uint64_t second = data.Node({0, 0, 0, 0, 0, 0, 0, 4, 'x', 'y'}, {8});  // text without zero: empty
    uint64_t root = data.Node(key, {7}, kNoIndexNode, second);

    using Currency = Layouts::PlayerCurrency;
    Index<Currency, 0, 1> index;
    ASSERT_TRUE(index.Load(data.file.data, root));
    std::vector<uint64_t> out;
    index.Find(out, Currency{4, "Gold", 0});
    // Both lookups append to the same vector, so the result lists the "Gold" row first and then
    // the one with the empty text.
    index.Find(out, Currency{4, "", 0});
    EXPECT_EQ(out, (std::vector<uint64_t>{7, 8}));
}

TEST(DatabaseIndex, DamagedSavedTreesLeaveTheIndexEmpty) {
    using Ach = Layouts::AchievementsEarned;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint64_t root;
    };
    std::vector<Case> cases;
    {
        IndexDataBuilder d;
        d.Node({}, {});
        uint64_t a = d.Node(U64(1), {1});
        uint64_t b = d.Node(U64(2), {2}, a);
        // Each node needs the other's offset, so the link from a to b can be set only after both
        // are written.
        d.SetFirstChild(a, b);  // a -> b -> a
        cases.push_back({"cycle", d.file.data, b});
    }
    {
        IndexDataBuilder d;
        d.Node({}, {});
        uint64_t a = d.Node(U64(1), {1});
        // There is no cycle here, but the same node is reached through both child links.
        cases.push_back({"shared subtree", d.file.data, d.Node(U64(2), {2}, a, a)});
    }
    {
        IndexDataBuilder d;
        d.Node({}, {});
        // Multiplied by eight, the size of a uint64_t, this count is 2^64 and wraps to 0, so a
        // size check done by plain multiplication would let it through.
        uint64_t root = d.Node(U64(1), {1, 2}, kNoIndexNode, kNoIndexNode, 1ull << 61);
        cases.push_back({"row-id count beyond the data", d.file.data, root});
    }
    {
        IndexDataBuilder d;
        d.Node({}, {});
        uint64_t child = d.Node(U64(1), {1});
        // The root stays intact and the damage is in its child, so the load must leave nothing
        // behind from a node that was readable.
        uint64_t root = d.Node(U64(2), {2}, child);
        d.file.data[child + 27] = 0xFF;  // key length far beyond the data
        cases.push_back({"key length beyond the data", d.file.data, root});
    }
    {
        IndexDataBuilder d;
        d.Node({}, {});
        uint64_t root = d.Node(U64(1), {1, 1});
        cases.push_back({"row id listed twice", d.file.data, root});
    }
    {
        IndexDataBuilder d;
        d.Node({}, {});
        uint64_t root = d.Node(U64(1), {1}, 1ull << 40);
        cases.push_back({"child beyond the data", d.file.data, root});
    }
    cases.push_back({"fewer than 28 bytes", std::vector<uint8_t>(27), 0});
    // The offset is 2^64 - 4. Adding 28 wraps around to 24, which is less than 64, so the bounds
    // check must not rely on that sum.
    cases.push_back({"offset past the end", std::vector<uint8_t>(64), ~0ull - 3});

    for (const Case& c : cases) {
        // A new index for each case, so a size of 0 says something about this load alone.
        Index<Ach, 0> index;
        EXPECT_FALSE(index.Load(c.bytes, c.root)) << c.what;
        EXPECT_EQ(index.Size(), 0u) << c.what;
    }
}

}  // namespace
