// The README and the documents under docs/: every command of the README and
// of the guide runs and redraws the guide's pictures byte for byte, the
// README's test command is the one CI runs, every link resolves, the
// reference holds every program's --help as it prints it, and the design
// document names every folder of src/.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>

#include "apps/apps.h"
#include "support/companions.h"

namespace kreno::tools {
namespace {

using namespace kreno::tools::testing;

const fs::path SOURCE = fs::path(KRENO_TEST_DATA) / "..";

// The ```sh blocks of a Markdown text, in order.
std::vector<std::string> command_blocks(const std::string& markdown) {
    std::vector<std::string> blocks;
    std::string block;
    bool in = false;
    for (const std::string& l : support::lines(markdown)) {
        if (!in && l == "```sh") {
            in = true;
            block.clear();
        } else if (in && l == "```") {
            in = false;
            blocks.push_back(block);
        } else if (in) {
            block += l + "\n";
        }
    }
    return blocks;
}

// The README's two set-up commands: the programs' builds only the CMake
// target `programs`, then runs an example; the tests' is .ci/run's.
const std::string BUILD_PROGRAMS = "bash .ci/deps && cmake -S . -B build && cmake --build build -j2 --target programs && ";
const std::string BUILD_AND_TEST =
    "bash .ci/deps && cmake -S . -B build && cmake --build build -j2 && ctest --test-dir build --output-on-failure -j2\n";

TEST(Docs, ReadmeAndGuideCommandsRunAndRedrawTheGuidesPictures) {
    // The repository as the commands see it: the programs as built, the
    // examples, and a docs folder of the run's own for the pictures.
    const fs::path root = scratch("docs-commands");
    fs::create_directory_symlink(fs::path(KRENO_BINARY).parent_path(), root / "build");
    fs::create_directory_symlink(fs::path(KRENO_EXAMPLES), root / "examples");
    fs::create_directory(root / "docs");
    int run = 0, setup = 0;
    for (const char* doc : {"README.md", "docs/guide.md"}) {
        for (std::string block : command_blocks(slurp(SOURCE / doc))) {
            if (block.starts_with("bash .ci/deps")) {
                ++setup;
                if (block == BUILD_AND_TEST) {
                    EXPECT_NE(slurp(SOURCE / ".ci" / "run").find(BUILD_AND_TEST), std::string::npos);
                    continue;
                }
                ASSERT_TRUE(block.starts_with(BUILD_PROGRAMS)) << doc << ": " << block;
                block = block.substr(BUILD_PROGRAMS.size());
            }
            const fs::path script = root / ("command-" + std::to_string(++run) + ".sh");
            spit(script, block);
            EXPECT_EQ(shell("cd " + quoted(root) + " && bash -e -o pipefail " + quoted(script) + " > " +
                            quoted(fs::path(script.string() + ".out")) + " 2>&1"),
                      0)
                << doc << ":\n" << block << slurp(script.string() + ".out");
        }
    }
    EXPECT_EQ(setup, 2);
    EXPECT_GE(run, 8);
    // Every picture of the guide, as its commands drew it.
    std::set<std::string> drawn;
    for (const auto& e : fs::directory_iterator(root / "docs")) {
        drawn.insert(e.path().filename().string());
        EXPECT_TRUE(slurp(e.path()) == slurp(SOURCE / "docs" / e.path().filename()))
            << e.path().filename() << " differs from the guide's picture";
    }
    const std::regex picture(R"re(!\[[^\]]*\]\(([^)/]+\.svg)\))re");
    const std::string guide = slurp(SOURCE / "docs" / "guide.md");
    for (std::sregex_iterator m(guide.begin(), guide.end(), picture), end; m != end; ++m)
        EXPECT_TRUE(drawn.count((*m)[1].str())) << (*m)[1] << " is shown but no command of the guide draws it";
}

// GitHub's anchor of a heading: lower case, spaces as hyphens, punctuation
// and symbols dropped (of the non-ASCII characters, those of the general
// punctuation, arrows, × and ·; letters and digits stay).
std::string anchor(const std::string& heading) {
    std::string a;
    for (std::size_t i = 0; i < heading.size();) {
        const unsigned char c = static_cast<unsigned char>(heading[i]);
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (n == 1) {
            if (std::isalnum(c) || c == '-' || c == '_') a += static_cast<char>(std::tolower(c));
            else if (c == ' ') a += '-';
        } else {
            char32_t cp = c & (0x7F >> n);
            for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(heading[i + k]) & 0x3F);
            const bool symbol = (cp >= 0x2000 && cp <= 0x206F) || (cp >= 0x2190 && cp <= 0x21FF) || cp == 0xD7 || cp == 0xB7;
            if (!symbol) a += heading.substr(i, n);
        }
        i += n;
    }
    return a;
}

TEST(Docs, EveryLinkResolves) {
    std::vector<fs::path> docs = {SOURCE / "README.md", SOURCE / "bench" / "README.md"};
    for (const auto& e : fs::directory_iterator(SOURCE / "docs"))
        if (e.path().extension() == ".md") docs.push_back(e.path());
    const std::regex link(R"re(\]\(([^)\s]+)\))re");
    int links = 0;
    for (const fs::path& doc : docs) {
        const std::string text = slurp(doc);
        for (std::sregex_iterator m(text.begin(), text.end(), link), end; m != end; ++m) {
            const std::string target = (*m)[1].str();
            if (target.starts_with("http://") || target.starts_with("https://")) continue;
            ++links;
            const auto hash = target.find('#');
            const fs::path file = hash == 0 ? doc : doc.parent_path() / target.substr(0, hash);
            ASSERT_TRUE(fs::exists(file)) << doc.filename() << ": " << target;
            if (hash == std::string::npos) continue;
            std::set<std::string> anchors;
            for (const std::string& l : support::lines(slurp(file)))
                if (l.starts_with("#")) anchors.insert(anchor(l.substr(l.find_first_not_of('#') + 1)));
            EXPECT_TRUE(anchors.count(target.substr(hash + 1))) << doc.filename() << ": " << target;
        }
    }
    EXPECT_GE(links, 20);
}

TEST(Docs, CompanionsHoldsEveryProgramsHelp) {
    const std::string companions = slurp(SOURCE / "docs" / "companions.md");
    for (const char* help : {DECK_HELP, KPATH_HELP, DOS_HELP, PLOT_HELP})
        EXPECT_NE(companions.find("```text\n" + std::string(help) + "```\n"), std::string::npos)
            << std::string(help).substr(0, 40);
}

TEST(Docs, DesignNamesEveryFolderOfSrc) {
    const std::string design = slurp(SOURCE / "docs" / "design.md");
    int folders = 0;
    for (const auto& e : fs::directory_iterator(SOURCE / "src"))
        if (e.is_directory()) {
            ++folders;
            EXPECT_NE(design.find("`src/" + e.path().filename().string() + "`"), std::string::npos) << e.path().filename();
        }
    EXPECT_GE(folders, 12);
}

}  // namespace
}  // namespace kreno::tools
