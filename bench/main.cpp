// The benchmarks' main: paired cases (ours beside a yardstick, a feature on
// and off) run interleaved in random order, so that other work on the
// machine slows both alike and their ratio holds. A flag given on the command
// line still wins.
#include <benchmark/benchmark.h>

#include <vector>

int main(int argc, char** argv)
{
    static char interleaved[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> arguments(argv, argv + argc);
    arguments.insert(arguments.begin() + 1, interleaved);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
