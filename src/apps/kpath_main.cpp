// kreno-kpath: k-point cards along a labelled path (see --help).
#include <iostream>

#include "apps/cli.h"

int main(int argc, char** argv) {
    return kreno::tools::kpath_main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
