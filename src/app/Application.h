#pragma once
int runBrindlevoxtar(int argc, char *argv[]);
