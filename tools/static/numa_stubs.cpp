// The process-table library looks up the NUMA node of each process's CPU through libnuma,
// which it loads at run time. The daemon never asks for that item, and a static binary that
// loads a shared library maps a second C library for it; the static build answers "no node".
extern "C" {

namespace {
int NoMaxNode() {
    return -1;
}
int NoNodeOfCpu(int) {
    return -1;
}
}  // namespace

int (*numa_max_node)() = NoMaxNode;
int (*numa_node_of_cpu)(int) = NoNodeOfCpu;
void numa_init() {}
void numa_uninit() {}

}  // extern "C"
