// kreno-deck: a runnable deck from a structure file (see --help).
#include <iostream>

#include "apps/cli.h"

int main(int argc, char** argv) {
    return kreno::tools::deck_main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
