// One idle events_loop step must wait (up to its 10 ms) rather than spin: 1000 idle
// steps on the real Linux driver, CPU time against wall time.
#include <cstdio>
#include <ctime>

#include "protocol/quorlin_protocol.h"

namespace {

const int kSteps = 1000;
int nodes = 0;

void connected(int)
{
    ++nodes;
}
void disconnected(int)
{
    --nodes;
}

double seconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

}  // namespace

int main()
{
    const lib_events callbacks{connected, disconnected};
    int result = initialize(&callbacks);
    if (result != 0) {
        std::fprintf(stderr, "initialize failed: %d (%s)\n", result, error_to_string(result));
        return 1;
    }
    events_loop(nullptr);  // the enumeration

    const double wall_start = seconds(CLOCK_MONOTONIC);
    const double cpu_start = seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int step = 0; step < kSteps; ++step)
        events_loop(nullptr);
    const double wall = seconds(CLOCK_MONOTONIC) - wall_start;
    const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;

    std::printf("%d idle steps (%d Quorlin nodes open): wall %.3f s (%.2f ms/step), cpu %.3f s (%.1f%% of wall)\n",
                kSteps, nodes, wall, wall * 1000.0 / kSteps, cpu, wall > 0 ? 100.0 * cpu / wall : 0.0);
    deinitialize();
    return 0;
}
