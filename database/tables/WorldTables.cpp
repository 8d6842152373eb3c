#include "database/tables/WorldTables.h"

#include <functional>
#include <vector>

namespace Database {

WorldTables_t::WorldTables_t() = default;

WorldTables_t::~WorldTables_t() { Close(); }

void WorldTables_t::Close() {
    std::vector<std::function<void()>> closers;
    ForEachWorldTable(*this, [&closers](auto& table, const char*, auto) { closers.push_back([&table] { table.reset(); }); });
    for (auto close = closers.rbegin(); close != closers.rend(); ++close)
        (*close)();
}

}  // namespace Database
