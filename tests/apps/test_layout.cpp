// The folders of src/ use one another one way only: python → apps → plot →
// zone → crystal → common, each companion folder also the core's libraries, and
// the core none of the companion folders. No picture file of plot/
// includes another picture file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::set<std::string> CORE = {"recordio", "model", "input", "integrals", "geometry", "bands", "driver"};

// The folders each companion folder may include from, itself among them.
const std::map<std::string, std::set<std::string>> COMPANION = {
    {"common", {"common"}},
    {"crystal", {"crystal", "common"}},
    {"zone", {"zone", "crystal", "common"}},
    {"plot", {"plot", "zone", "crystal", "common"}},
    {"apps", {"apps", "plot", "zone", "crystal", "common"}},
    {"python", {"python", "apps", "plot", "zone", "crystal", "common"}},
};

// Every quoted include of every source file under src/: (file, folder included).
std::vector<std::pair<fs::path, std::string>> includes() {
    std::vector<std::pair<fs::path, std::string>> out;
    const std::regex include(R"re(^\s*#\s*include\s+"([a-z_]+)/[^"]+")re");
    for (const auto& e : fs::recursive_directory_iterator(fs::path(KRENO_TEST_DATA) / ".." / "src")) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path());
        std::string line;
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_search(line, m, include)) out.emplace_back(e.path(), m[1].str());
    }
    return out;
}

std::string folder_of(const fs::path& file) { return file.parent_path().filename().string(); }

TEST(Layout, FoldersIncludeOneWayOnly) {
    const auto all = includes();
    ASSERT_GT(all.size(), 100u);
    std::set<std::string> seen;
    for (const auto& [file, used] : all) {
        const std::string folder = folder_of(file);
        seen.insert(folder);
        if (folder == "src" || CORE.count(folder)) {
            EXPECT_TRUE(CORE.count(used)) << file << " (core) includes from " << used << "/";
        } else {
            ASSERT_TRUE(COMPANION.count(folder)) << file << ": a folder the layout does not know";
            EXPECT_TRUE(COMPANION.at(folder).count(used) || CORE.count(used)) << file << " includes from " << used << "/";
        }
    }
    for (const auto& [folder, allowed] : COMPANION) EXPECT_TRUE(seen.count(folder)) << folder;
}

TEST(Layout, NoPictureFileIncludesAnother) {
    const std::set<std::string> pictures = {"bandplot", "dosplot", "fatplot"};
    const std::regex include(R"re(^\s*#\s*include\s+"plot/([a-z_]+)\.h")re");
    for (const std::string& p : pictures)
        for (const char* ext : {".h", ".cpp"}) {
            std::ifstream in(fs::path(KRENO_TEST_DATA) / ".." / "src" / "plot" / (p + ext));
            ASSERT_TRUE(in) << p << ext;
            std::string line;
            std::smatch m;
            while (std::getline(in, line))
                if (std::regex_search(line, m, include)) {
                    EXPECT_TRUE(m[1].str() == p || !pictures.count(m[1].str())) << p << ext << " includes plot/" << m[1];
                }
        }
}

}  // namespace
