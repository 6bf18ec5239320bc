// Writing the HTML report of a long scenario run: 50 steps with a picture
// comparison each, ten minutes of timeline (keys, LEDs, display bytes per
// 100 ms) and a trace of 20,000 lines with several failures.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "reports/HtmlReport.h"

namespace {

ReportModel longRun()
{
    ReportModel model;
    model.title = "Long scenario";
    model.subtitle = "scenarios/long.yaml";
    model.totalMs = 600'000;
    for (int i = 0; i < 50; ++i) {
        const auto status = i % 10 == 9 ? ReportStepStatus::Failed : ReportStepStatus::Passed;
        ReportStep step{"step " + std::to_string(i) + ": press <OK> and expect the menu",
                        status,
                        12'000.0 * i,
                        11'500,
                        status == ReportStepStatus::Failed ? "LCD differs in 120 pixels & more"
                                                           : "",
                        {}};
        const std::string n = std::to_string(i);
        step.pictures.push_back({"LCD",
                                 "pictures/ref-" + n + ".png",
                                 "pictures/actual-" + n + ".png",
                                 "pictures/diff-" + n + ".png",
                                 "",
                                 {}});
        model.steps.push_back(step);
    }
    model.lcdRecording = "lcd.png";
    for (int i = 0; i < 2'000; ++i)
        model.keys.push_back({300.0 * i, "key" + std::to_string(i % 16), i % 2 == 0});
    for (int led = 0; led < 10; ++led) {
        ReportLedTrack track{"LED " + std::to_string(led), {}};
        for (int i = 0; i < 200; ++i)
            track.changes.push_back({3'000.0 * i + led, static_cast<ReportLedState>(i % 3)});
        model.leds.push_back(track);
    }
    for (int i = 0; i < 6'000; ++i)
        model.displayBytesPer100ms.push_back(static_cast<std::uint32_t>((i * 37) % 500));
    for (int i = 0; i < 20'000; ++i)
        model.trace.push_back(
            {30.0 * i,
             "<- DisplayPackageType ColorPixelOctetPackageType column " + std::to_string(i % 256)});
    return model;
}

void BM_WriteReport50Steps(benchmark::State& state)
{
    const ReportModel model = longRun();
    char pattern[] = "/tmp/zop-bench-report-XXXXXX";
    const std::filesystem::path directory = ::mkdtemp(pattern);
    std::string error;
    for (auto _ : state) {
        if (!writeHtmlReport(directory, model, error)) state.SkipWithError(error.c_str());
    }
    state.counters["bytes"] =
        static_cast<double>(std::filesystem::file_size(directory / "index.html"));
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_WriteReport50Steps)->Unit(benchmark::kMillisecond);

} // namespace
