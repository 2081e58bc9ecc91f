// The cluster route: one kreno run per folder through the Slurm array script
// (run here as plain bash with the task number set, as Slurm would) and
// through the GNU parallel one-liner, then the collection of the results.
#include <gtest/gtest.h>

#include "support/companions.h"

namespace kreno::tools::testing {
namespace {

const std::string CLUSTER = KRENO_EXAMPLES "/cluster";

// Three folders: two example decks and a deck that cannot be read.
fs::path sweep(const std::string& name) {
    const fs::path dir = scratch(name);
    for (const char* ex : {"chain", "graphene"}) {
        fs::create_directories(dir / "runs" / ex);
        fs::copy_file(fs::path(KRENO_EXAMPLES) / ex / "kreno.dat", dir / "runs" / ex / "kreno.dat");
    }
    fs::create_directories(dir / "runs" / "broken");
    spit(dir / "runs" / "broken" / "kreno.dat", "   0   0   0   0   0BROKEN\n   x\n");
    spit(dir / "folders.txt", "runs/chain/\nruns/graphene\nruns/broken/\n");
    return dir;
}

void expect_collected(const fs::path& dir) {
    const int rc = shell("cd " + quoted(dir) + " && bash '" + CLUSTER + "/collect.sh' folders.txt collected");
    EXPECT_EQ(rc, 1) << "one run failed, so the collection reports it";
    EXPECT_EQ(slurp(dir / "collected" / "summary.tsv"),
              "# folder\tstatus\tkpoints\n"
              "runs/chain\t0\t5\n"
              "runs/graphene\t0\t19\n"
              "runs/broken\t2\t0\n");
    EXPECT_EQ(slurp(dir / "collected" / "graphene.en1.dat"),
              slurp(fs::path(KRENO_EXAMPLES) / "graphene" / "expected" / "en1.dat"));
}

TEST(Cluster, SlurmArrayScriptRunsOneFolderPerTask) {
    const fs::path dir = sweep("slurm");
    for (int task : {1, 2, 3}) {
        const int rc = shell("cd " + quoted(dir) + " && SLURM_ARRAY_TASK_ID=" + std::to_string(task) +
                             " KRENO='" KRENO_BINARY "' bash '" + CLUSTER + "/kreno-array.sbatch' 2>/dev/null");
        EXPECT_EQ(rc, task == 3 ? 2 : 0) << "task " << task;
    }
    expect_collected(dir);
    EXPECT_EQ(shell("cd " + quoted(dir) + " && bash '" + CLUSTER + "/kreno-array.sbatch' 2>/dev/null"), 1)
        << "outside a job array the script refuses to guess a folder";
}

TEST(Cluster, GnuParallelOneLiner) {
    if (shell("command -v parallel >/dev/null") != 0) GTEST_SKIP() << "GNU parallel is not installed";
    const fs::path dir = sweep("parallel");
    const int rc = shell("cd " + quoted(dir) + " && PATH='" + fs::path(KRENO_BINARY).parent_path().string() +
                         "':$PATH parallel --will-cite --joblog sweep.joblog "
                         "'cd {} && { kreno 2>/dev/null; echo $? > kreno.status; }' :::: folders.txt");
    EXPECT_EQ(rc, 0);
    expect_collected(dir);
}

}  // namespace
}  // namespace kreno::tools::testing
