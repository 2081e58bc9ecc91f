#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "common/files.h"

namespace kreno::tools {
namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A companion's output rewritten in place ends with exactly the new text,
// whatever the old file held, whether written whole or as a table by
// several workers; the file itself (its inode) is kept.
TEST(Files, OutputHoldsExactlyWhatWasWritten) {
    char tmpl[] = "/tmp/kreno-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, path = dir + "/out";
    struct Row {
        const char* what;
        std::string old;  // "-": no file before
        int rows;         // of the table; the whole text is its rows
    };
    const Row rows[] = {
        {"no file", "-", 3},
        {"longer old content", std::string(100000, 'x'), 2},
        {"shorter old content", "x", 2000},
        {"old content, nothing written", "old table\n", 0},
        {"one old byte, nothing written", "x", 0},
    };
    auto row = [](int g, std::string& text) { text += std::to_string(g) + " row\n"; };
    for (const bool table : {false, true})
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(table ? "table: " : "whole: ") + r.what);
            std::remove(path.c_str());
            if (r.old != "-") std::ofstream(path, std::ios::binary) << r.old;
            struct stat before {};
            const bool had = stat(path.c_str(), &before) == 0;
            std::string want;
            for (int g = 0; g < r.rows; ++g) row(g, want);
            std::ostringstream out, err;
            const bool ok = table ? write_table(path, "", r.rows, 3, row, out, err, "test")
                                  : write_file(path, want, out, err, "test");
            EXPECT_TRUE(ok) << err.str();
            EXPECT_EQ(slurp(path), want);
            struct stat after {};
            ASSERT_EQ(stat(path.c_str(), &after), 0);
            if (had) {
                EXPECT_EQ(after.st_ino, before.st_ino);
            }
        }
    // A file that cannot be written is said so, not reported as written.
    for (const bool table : {false, true}) {
        std::ostringstream out, err;
        const std::string folder = dir + "/";
        EXPECT_FALSE(table ? write_table(folder, "head\n", 2, 1, row, out, err, "test")
                           : write_file(folder, "text\n", out, err, "test"));
        EXPECT_EQ(err.str(), "test: " + folder + ": cannot be written\n");
    }
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

}  // namespace
}  // namespace kreno::tools
