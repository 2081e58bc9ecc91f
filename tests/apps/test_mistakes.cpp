// Every companion refuses what it should with exit status 2 and leaves
// every file as it was: outputs over files it did not write (the deck
// among them), and options that name what the model does not have.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/companions.h"

namespace kreno::tools {
namespace {

using namespace kreno::tools::testing;

// Every file of a folder and its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().filename().string()] = slurp(e.path());
    return files;
}

TEST(Mistakes, EveryRefusalExitsTwoAndLeavesEveryFileAsItWas) {
    const fs::path dir = scratch("mistakes");
    spit(dir / "kreno.dat", slurp(KRENO_EXAMPLES "/reo3/kreno.dat"));
    spit(dir / "si.vasp", slurp(KRENO_EXAMPLES "/structures/si.vasp"));
    ASSERT_EQ(shell("cd " + quoted(dir) + " && '" KRENO_BINARY "' > /dev/null 2>&1"), 0);
    spit(dir / "notes.txt", "a file of the user's\n");
    spit(dir / "notes.dos", "a table of the user's\n");
    spit(dir / "picture.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n");
    // Cards to the eye, but "+-0.9" is no number: not kreno-kpath's.
    spit(dir / "signs.txt", "       +-0.9       0.0       0.0\n");
    // JSON that a summary's reader once let through as an exception.
    spit(dir / "huge.json", "{\"program\": \"kreno-dos\", \"fermi_level_ev\": -0.27e11967377}\n");
    spit(dir / "named.json", "{\"program\": 5, \"fermi_level_ev\": -9.5}\n");
    const std::string DOS = "'" KRENO_DOS "' --mesh 2 2 2 ", PLOT = "'" KRENO_PLOT "' ", DECK = "'" KRENO_DECK "' ",
                      KPATH = "'" KRENO_KPATH "' --deck kreno.dat --path 'G 0 0 0, X 1 0 0' --total 5 ";
    struct Case {
        std::string command, says;
    };
    const std::vector<Case> cases = {
        {PLOT + "-o kreno.dat", "is an input"},
        {PLOT + "-o notes.txt", "not written by kreno-plot"},
        {PLOT + "-o picture.svg", "not written by kreno-plot"},
        {PLOT + "--columns -o en1.dat", "is an input"},
        {PLOT + "--size 10x10", "--size"},
        {PLOT + "--zero fermi", "needs kreno-dos's Fermi level"},
        {PLOT + "--zero vacuum", "--zero"},
        {PLOT + "--fat kreno.dat", "not a kreno-dos --path table"},
        {PLOT + "--fat-style fat", "--fat-style"},
        {PLOT + "--json kreno.dat", "not a kreno-dos summary"},
        {PLOT + "--json huge.json", "a number beyond double precision"},
        {PLOT + "--json named.json", "not a kreno-dos summary"},
        {DOS + "--valence Mo=6,X=3", "no group is named MO"},
        {DOS + "--valence RE=7,X=3", "no group is named X"},
        {DOS + "--project Mo:d", "no atom of Mo"},
        {DOS + "--project O:d", "O has no d shell"},
        {DOS + "--project 9", "atoms 1 to 4"},
        {DOS + "--project Re:f", "no shell letter"},
        {DOS + "--project Re:", "shell letters"},
        {DOS + "--project Re:d --no-projections", "--no-projections"},
        {DOS + "-o notes", "not written by kreno-dos"},
        {DOS + "--max-memory 1M", "needs about"},
        {DOS + "--max-memory lots", "--max-memory"},
        {"'" KRENO_DOS "' --kspacing 0", "--kspacing"},
        {"'" KRENO_DOS "' --mesh 2 2 2 --kspacing 0.3", "either --mesh"},
        {DOS + "--zero atoms", "--zero"},
        {DOS + "--bonds 0.5", "no two atoms"},
        {DOS + "--window all --window -5 5", "--window"},
        {DECK + "si.vasp -o kreno.dat", "not written by kreno-deck"},
        {DECK + "si.vasp -o notes.txt", "not written by kreno-deck"},
        {DECK + "si.vasp -o si.vasp", "structure file"},
        {KPATH + "-o kreno.dat", "is an input"},
        {KPATH + "-o notes.txt", "not written by kreno-kpath"},
        {KPATH + "-o signs.txt", "not written by kreno-kpath"},
        {PLOT + "--window +-5 5", "--window"},
        {PLOT + "--window 0 1e-300", "at least 0.00001 eV"},
        {KPATH + "--whole-deck -o en1.dat", "not written by kreno-kpath"},
    };
    const auto before = snapshot(dir);
    for (const Case& c : cases) {
        const int status = shell("cd " + quoted(dir) + " && " + c.command + " > out.log 2> err.log");
        const std::string err = slurp(dir / "err.log");
        fs::remove(dir / "out.log");
        fs::remove(dir / "err.log");
        EXPECT_EQ(status, 2) << c.command << "\n" << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.command << "\n" << err;
        EXPECT_EQ(snapshot(dir), before) << c.command << " changed or added a file";
    }
    // What a program wrote it may write again; and nothing was refused
    // that should not be.
    for (const std::string& c : {PLOT + "-o b.svg", PLOT + "-o b.svg", PLOT + "--columns -o b.txt", PLOT + "--columns -o b.txt",
                                 DECK + "si.vasp -o si.dat", DECK + "si.vasp -o si.dat", KPATH + "-o cards.txt",
                                 KPATH + "-o cards.txt", KPATH + "--whole-deck -o whole.dat", KPATH + "--whole-deck -o whole.dat",
                                 DOS + "-o d", DOS + "-o d"})
        EXPECT_EQ(shell("cd " + quoted(dir) + " && " + c + " > /dev/null 2>&1"), 0) << c;
}

}  // namespace
}  // namespace kreno::tools
