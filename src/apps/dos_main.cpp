// kreno-dos: Fermi level, density of states, projections and COOP of a
// KRENO model over a mesh of the Brillouin zone (see --help).
#include <iostream>

#include "apps/cli.h"

int main(int argc, char** argv) {
    return kreno::tools::dos_main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
