#include <iostream>

#include "tools/vorlex_questions/question_source.h"

int main(int argc, char** argv) { return questions::RunTool(argc, argv, std::cout, std::cerr); }
