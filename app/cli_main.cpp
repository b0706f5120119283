#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/cli.h"
#include "service/journal_lines.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // Under a service manager whose journal reads standard error, lines carry priorities.
    const tq3::JournalPriorities journal(std::cerr, STDERR_FILENO);
    return tq3::runCli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
