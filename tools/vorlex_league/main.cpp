#include <string>
#include <vector>

#include "tools/vorlex_league/commands.h"

int main(int argc, char** argv) { return league::RunLeague(std::vector<std::string>(argv + 1, argv + argc)); }
