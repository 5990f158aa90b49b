#include <string>
#include <vector>

#include "tools/vorlex_door/launch.h"

int main(int argc, char** argv) {
  return launcher::RunLauncher(std::vector<std::string>(argv + 1, argv + argc));
}
