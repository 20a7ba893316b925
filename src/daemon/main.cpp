// Entry point of orvaned; the start-up sequence lives in daemon/startup.
#include "daemon/startup.h"

int main(int argc, char** argv) {
    return orvane::RunDaemon(argc, argv);
}
