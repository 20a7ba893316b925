// Entry point of orvaned; the start-up sequence lives in core/startup.
#include "core/startup.h"

int main(int argc, char** argv) { return orvane::RunDaemon(argc, argv); }
