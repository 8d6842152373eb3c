#pragma once
// The world of the black boxes on the fixed start planet's surface, laid out once per test run.
// Landing on a new planet generates its big chunks for minutes under the sanitizers: the first
// chunk pulls 13 x 13 big chunks through their load and 11 x 11 through every generation step,
// and each big chunk around the player that becomes a centre pulls as many again. A server that
// resumes from the side files of big chunks whose final step ran loads only the 5 x 5 around
// each and runs the steps whose results are not kept (the caves) on the 3 x 3. The setup test
// PreparedSurfaceWorld (which CTest runs before the surface black boxes) plays the landings of
// those black boxes on the real server and keeps its saved world; each black box starts its own
// server from a copy of it.
#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/SurfaceVisit.h"

namespace PreparedSurfaceWorld {

/// Where the setup test keeps the world it saved: the saves folder of a server whose data is the
/// sample data with SurfaceVisit::FixStartPlanet applied and whose seed is SurfaceVisit::kSurfaceSeed.
inline std::filesystem::path Folder() {
#ifdef TESSAROTH_PREPARED_WORLD_DIR
    return TESSAROTH_PREPARED_WORLD_DIR;
#else
    return std::filesystem::temp_directory_path() / "tessaroth-prepared-surface-world";
#endif
}

/// The places of the start planet where the setup test lands (x, z world units), one player
/// each, all at once: the content place, whose stretch of roads, structures, trees and quest hub
/// the black boxes visit, and the place beside the sample dungeon where the creative player
/// comes down. Each landing's chunk takes the 11 x 11 big chunks around it through the steps and
/// makes its own big chunk a centre, as the black boxes' landings there do.
inline constexpr std::array<std::array<double, 2>, 2> kPlaces{{SurfaceVisit::kContentPlace, SurfaceVisit::kVaultPlace}};

/// What the prepared world was made by: the server binary's and the sample data's files' times
/// and sizes. A world kept by an earlier run of other code or data (the setup test not run this
/// time) is not started from.
inline std::string Stamp() {
    namespace fs = std::filesystem;
    std::error_code error;
    std::string stamp;
    const auto note = [&](const fs::path& p) {
        stamp += p.filename().string() + " " + std::to_string(fs::file_size(p, error)) + " " +
                 std::to_string(fs::last_write_time(p, error).time_since_epoch().count()) + "\n";
    };
    note(TESSAROTH_SERVER_BINARY);
    std::vector<fs::path> data;
    for (fs::recursive_directory_iterator it(fs::path(TESSAROTH_SOURCE_DIR) / "data", error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file(error))
            data.push_back(it->path());
    std::sort(data.begin(), data.end());
    for (const fs::path& p : data)
        note(p);
    return stamp;
}
/// The file beside the kept world that holds its Stamp.
inline std::filesystem::path StampFile() { return Folder() / "stamp"; }

/// Puts a copy of the prepared world into the server folder `dir` (made by MakeServerFolder, its
/// data changed by SurfaceVisit::FixStartPlanet), so that its server resumes from it. False, with
/// `why`, when there is none: the setup test failed or did not run (a black box run on its own),
/// and the server then generates the planet itself.
inline bool CopyInto(const std::filesystem::path& dir, std::string& why) {
    namespace fs = std::filesystem;
    const fs::path saves = Folder() / "saves";
    std::error_code error;
    if (!fs::is_directory(saves / "default", error))
        return why = "no prepared world at " + saves.string() + " (the setup test PreparedSurfaceWorld makes it)", false;
    if (ReadText(StampFile()) != Stamp())
        return why = "the world at " + saves.string() + " was made by another server binary or data", false;
    fs::copy(saves, dir / "saves", fs::copy_options::recursive, error);
    if (error)
        return why = "the prepared world was not copied: " + error.message(), false;
    return true;
}

/// CopyInto, or a note on the test's output that this server generates the planet anew.
inline void StartFromIt(const std::filesystem::path& dir) {
    std::string why;
    if (!CopyInto(dir, why))
        std::cout << "The start planet is generated anew: " << why << "\n";
}

} // namespace PreparedSurfaceWorld
