#include <iostream>
#include <string>
#include <vector>

#include "app/cli.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    return tq3::runCli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
