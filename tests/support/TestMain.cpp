#include "TestRunner.h"

int main(int argc, char** argv) { return korvane::test::RunAllTests(argc, argv, nullptr); }
