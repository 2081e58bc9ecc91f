// kreno-plot: band-structure pictures of a KRENO run (see --help).
#include <iostream>

#include "apps/cli.h"

int main(int argc, char** argv) {
    return kreno::tools::plot_main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
