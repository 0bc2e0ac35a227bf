// The process entry and the run driver.

#include <cstdio>

int main() { return 0; }
