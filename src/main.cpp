#include "driver/driver.h"

// kreno reads no arguments and no environment: it works in the current folder.
int main() { return kreno::driver::run(); }
