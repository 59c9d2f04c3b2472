// What a call costs one softphone at real time: two engines in this process call each other
// on loopback, each on its own device thread at the wall clock's pace (as sound cards would
// drive them), both sending speech for the whole call. The process's CPU time over the call
// (user and system, from the kernel's accounting), halved, is the cost of one end; it includes
// every wake-up, socket call and thread hand-off, unlike a lock-step run.
//
//   voice_cpu_bench [--codec PCMU|PCMA|G729] [--seconds 60] [--echo-control]
//
// The last line ("RESULT ...") is what bench/run_benchmarks reads.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "bench/BenchCall.h"

using namespace bench;

namespace {

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long VoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

}  // namespace

int main(int argc, char** argv) {
    SCallOptions options;
    double seconds = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--codec") {
            options.codec = value();
        } else if (arg == "--seconds") {
            seconds = std::atof(value());
        } else if (arg == "--echo-control") {
            options.echoControl = true;
        } else {
            std::fprintf(stderr, "usage: voice_cpu_bench [--codec PCMU|PCMA|G729] [--seconds N] [--echo-control]\n");
            return 2;
        }
    }
    if (CodecNamed(options.codec).name != options.codec || seconds < 1) return 2;
    CRealTimeCall call(SpeechLike(seconds, 1), SpeechLike(seconds, 2), options);
    const double cpuBefore = ProcessCpuSeconds();
    const long switchesBefore = VoluntarySwitches();
    const auto wallBefore = Clock::now();
    call.Run();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    const long switches = VoluntarySwitches() - switchesBefore;
    std::printf("RESULT codec=%s echo_control=%d seconds=%.1f cpu_pct_per_end=%.3f context_switches_per_end_per_s=%.1f\n",
                options.codec.c_str(), options.echoControl ? 1 : 0, wall, 50 * cpu / wall, switches / wall / 2);
    return 0;
}
