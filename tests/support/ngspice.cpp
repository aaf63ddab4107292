/*
 * Gives a deck a private directory to run in and loads the tables it leaves there. The deck runs
 * with that directory as its working directory, so relative table names land inside it, and both
 * log and tables must be in memory before the directory is deleted.
 */
#include "ngspice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace z60test {

SpiceResult runSpice(const std::string& deck, const std::vector<std::string>& files) {
    SpiceResult r;
    char tmpl[] = "/tmp/z60spice.XXXXXX";
    if (!mkdtemp(tmpl)) return r;
    const std::filesystem::path dir = tmpl;
    std::ofstream(dir / "deck.cir") << deck;
    const std::string cmd =
        "cd '" + dir.string() + "' && timeout 120 ngspice -b deck.cir > log.txt 2>&1";
    (void)std::system(cmd.c_str());  // its exit status is not meaningful; the tables are
    {
        std::ifstream log(dir / "log.txt");
        std::stringstream ss;
        ss << log.rdbuf();
        r.log = ss.str();
    }
    // A table that cannot be opened clears ok, yet the remaining ones are still read. A file
    // without numbers counts as written and gets an entry with zero rows.
    r.ok = true;
    for (const std::string& f : files) {
        std::ifstream in(dir / f);
        if (!in) {
            r.ok = false;
            continue;
        }
        auto& rows = r.tables[f];
        for (std::string line; std::getline(in, line);) {
            std::istringstream ls(line);
            std::vector<double> row;
            for (double v; ls >> v;) row.push_back(v);
            if (!row.empty()) rows.push_back(std::move(row));
        }
    }
    std::filesystem::remove_all(dir);
    return r;
}

}  // namespace z60test
