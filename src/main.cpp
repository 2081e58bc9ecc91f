#include <string>
#include <vector>

#include "driver/driver.h"

// kreno reads no environment and works in the current folder; its only
// arguments are --help and --version.
int main(int argc, char** argv) {
    return kreno::driver::command(std::vector<std::string>(argv + 1, argv + argc));
}
