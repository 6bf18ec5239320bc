// The HTML report of a scenario run: text from the model shows as text, the
// optional sections appear only when given, the trace around a failure is
// the right window, picture paths stay relative and usable, the page is
// replaced safely; and a headless browser opens the written folder and finds
// every picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "render/ImageFiles.h"
#include "reports/AnimationRecorder.h"
#include "reports/HtmlReport.h"

namespace fs = std::filesystem;

namespace {

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class TemporaryFolder {
public:
    TemporaryFolder()
    {
        char pattern[] = "/tmp/zop-report-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) path = pattern;
    }
    ~TemporaryFolder() { fs::remove_all(path); }
    fs::path path;
};

ReportModel failedRun()
{
    ReportModel model;
    model.title = "Login <scenario>";
    model.totalMs = 1500;
    ReportStep passed{"press OK", ReportStepStatus::Passed, 0, 300, "", {}};
    ReportStep failed{"expect \"Menu\" & <b>bold</b>",
                      ReportStepStatus::Failed,
                      300,
                      205,
                      "LCD differs: <script>alert('x')</script>",
                      {}};
    failed.pictures.push_back({"LCD", "pictures/ref.png", "pictures/actual.png", "", "", {}});
    ReportStep notRun{"release", ReportStepStatus::NotRun, 0, 0, "", {}};
    model.steps = {passed, failed, notRun};
    for (int i = 0; i < 100; ++i)
        model.trace.push_back(
            {10.0 * i, "line " + std::to_string(i) + (i == 7 ? " <img src=x>" : "")});
    model.traceLinesBefore = 3;
    model.traceLinesAfter = 2;
    return model;
}

TEST(HtmlReport, TextFromTheModelShowsAsText)
{
    ReportModel model = failedRun();
    model.traceLinesBefore = 50;
    model.findings = {"finding <iframe>"};
    model.statistics = {{"per <type>", {"type", "count"}, {{"<LED>", "3"}}}};
    model.keys = {{10, "<OK>", true}, {20, "<OK>", false}};
    model.leds = {{"<Alarm>", {{0, ReportLedState::Blinking}}}};
    const std::string html = renderHtmlReport(model, "/tmp/report");

    EXPECT_EQ(count(html, "<script"), 0u);
    EXPECT_EQ(count(html, "<b>"), 0u);
    EXPECT_EQ(count(html, "<img src=x"), 0u);
    EXPECT_EQ(count(html, "<iframe"), 0u);
    EXPECT_EQ(count(html, "<LED>") + count(html, "<OK>") + count(html, "<Alarm>"), 0u);
    EXPECT_NE(html.find("LCD differs: &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"),
              std::string::npos);
    EXPECT_NE(html.find("expect &quot;Menu&quot; &amp; &lt;b&gt;bold&lt;/b&gt;"),
              std::string::npos);
    EXPECT_NE(html.find("line 7 &lt;img src=x&gt;"), std::string::npos);
    EXPECT_NE(html.find("<title>Login &lt;scenario&gt;</title>"), std::string::npos);
    EXPECT_NE(html.find("key &lt;OK&gt;"), std::string::npos);
    EXPECT_NE(html.find("LED &lt;Alarm&gt;"), std::string::npos);
}

// Every text field of the model, one at a time, holding markup: it shows
// as text wherever the page puts it.
TEST(HtmlReport, EveryTextFieldOfTheModelIsEscaped)
{
    using Set = std::function<void(ReportModel&, const std::string&)>;
    const std::pair<const char*, Set> fields[] = {
        {"title", [](ReportModel& m, const std::string& t) { m.title = t; }},
        {"subtitle", [](ReportModel& m, const std::string& t) { m.subtitle = t; }},
        {"step name", [](ReportModel& m, const std::string& t) { m.steps[1].name = t; }},
        {"step message", [](ReportModel& m, const std::string& t) { m.steps[1].message = t; }},
        {"picture label",
         [](ReportModel& m, const std::string& t) { m.steps[1].pictures[0].label = t; }},
        {"key",
         [](ReportModel& m, const std::string& t) {
             m.keys = {{10, t, true}};
         }},
        {"LED",
         [](ReportModel& m, const std::string& t) {
             m.leds = {{t, {{0, ReportLedState::On}}}};
         }},
        // The failure is at 505 ms: the page shows the lines around it.
        {"trace line", [](ReportModel& m, const std::string& t) { m.trace[50].text = t; }},
        {"finding", [](ReportModel& m, const std::string& t) { m.findings = {t}; }},
        {"table title",
         [](ReportModel& m, const std::string& t) {
             m.statistics = {{t, {"a"}, {{"1"}}}};
         }},
        {"table head",
         [](ReportModel& m, const std::string& t) {
             m.statistics = {{"s", {t}, {{"1"}}}};
         }},
        {"table cell",
         [](ReportModel& m, const std::string& t) {
             m.statistics = {{"s", {"a"}, {{t}}}};
         }},
    };
    for (const auto& [name, set] : fields) {
        SCOPED_TRACE(name);
        ReportModel model = failedRun();
        set(model, "<i class=\"planted\">x</i>");
        const std::string html = renderHtmlReport(model, "/tmp/report");
        EXPECT_EQ(count(html, "<i class="), 0u);
        EXPECT_NE(html.find("&lt;i class=&quot;planted&quot;&gt;x&lt;/i&gt;"), std::string::npos);
    }
}

TEST(HtmlReport, SummaryStatusesAndOptionalSections)
{
    ReportModel model = failedRun();
    std::string html = renderHtmlReport(model, "/tmp/report");
    EXPECT_NE(html.find("id=\"verdict\">FAILED<"), std::string::npos);
    EXPECT_NE(html.find("1 passed</span><span>1 failed</span><span>1 not run"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"status\">not run</td><td class=\"num\"></td>"),
              std::string::npos);
    EXPECT_NE(html.find("<td class=\"num\">205 ms</td>"), std::string::npos);
    EXPECT_EQ(html.find("Checker findings"), std::string::npos);
    EXPECT_EQ(html.find("Line statistics"), std::string::npos);
    EXPECT_EQ(html.find("LCD recording"), std::string::npos);

    model.steps.resize(1);
    model.findings = {"no watchdog for 1.2 s"};
    model.statistics = {{"", {"package", "count"}, {{"LED", "3"}, {"Display", "120"}}}};
    model.lcdRecording = "lcd.png";
    html = renderHtmlReport(model, "/tmp/report");
    EXPECT_NE(html.find("id=\"verdict\">PASSED<"), std::string::npos);
    EXPECT_NE(html.find("<li class=\"message\">no watchdog for 1.2 s</li>"), std::string::npos);
    EXPECT_NE(html.find("<tr><td>Display</td><td>120</td></tr>"), std::string::npos);
    EXPECT_NE(html.find("id=\"lcd-recording\" src=\"lcd.png\""), std::string::npos);
    EXPECT_EQ(html.find("Trace around failures"), std::string::npos);
}

// A run the end of the program cut short: its verdict says so unless a step
// had failed before, and the trace is shown up to where it stopped.
// The test that drove the run decides the verdict both ways, and its error,
// traceback and pictures show on the page as text and pictures.
TEST(HtmlReport, TheTestsOwnVerdictDecidesAndShowsWhy)
{
    const struct {
        const char* outcome;
        bool stepFailed;
        const char* verdict;
    } cases[] = {
        {"failed", false, ">FAILED<"},
        {"error", false, ">FAILED<"},
        {"passed", true, ">PASSED<"},
        {"skipped", false, ">SKIPPED<"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        ReportModel model = failedRun();
        model.steps.resize(c.stepFailed ? 2 : 1);
        model.test = ReportTestResult{
            "t.py::test_<menu>", c.outcome, "assert 'a' < 'b'", "Traceback\n  x = <1>\n", {}};
        model.test->pictures.push_back(
            {"LCD", "", "test-actual.png", "", "", {{1500, "host→panel <Display>"}}});
        const std::string html = renderHtmlReport(model, "/tmp/report");
        EXPECT_NE(html.find("id=\"verdict\"" + std::string(c.verdict)), std::string::npos);
        EXPECT_NE(html.find("<p class=\"message\" id=\"test-message\">assert &#39;a&#39; &lt; "
                            "&#39;b&#39;</p>"),
                  std::string::npos);
        EXPECT_NE(html.find("<pre class=\"trace\" id=\"traceback\">Traceback\n  x = &lt;1&gt;\n"),
                  std::string::npos);
        EXPECT_NE(html.find("src=\"test-actual.png\""), std::string::npos);
        EXPECT_NE(html.find("1500.0 ms  host→panel &lt;Display&gt;"), std::string::npos);
    }
}

// A suite's index: one row per run with its link, outcome and reason; the
// verdict passes only when every run passed.
TEST(HtmlReport, IndexListsEveryRunWithItsOutcomeAndLink)
{
    const std::vector<ReportIndexEntry> entries = {
        {"a.yaml", "failed", 1.5, "01-a/index.html", "expected <LED> on"},
        {"b c.yaml", "passed", 0.25, "02-b_c/index.html", ""},
        {"d.yaml", "not run", 0, "", ""},
    };
    std::string html = renderHtmlIndex("Scenarios", entries);
    EXPECT_NE(html.find("id=\"verdict\">FAILED<"), std::string::npos);
    EXPECT_NE(html.find("1 of 3 passed"), std::string::npos);
    EXPECT_NE(html.find("<tr class=\"failed\" id=\"run-1\"><td class=\"num\">1</td><td><a "
                        "href=\"01-a/index.html\">a.yaml</a></td><td class=\"status\">failed</td>"
                        "<td class=\"num\">1.500 s</td><td class=\"message\">expected &lt;LED&gt; "
                        "on</td></tr>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<tr class=\"notrun\" id=\"run-3\"><td class=\"num\">3</td><td>d.yaml"
                        "</td><td class=\"status\">not run</td><td class=\"num\"></td>"),
              std::string::npos)
        << html;
    html = renderHtmlIndex("Scenarios", {entries[1]});
    EXPECT_NE(html.find("id=\"verdict\">PASSED<"), std::string::npos);
    EXPECT_NE(renderHtmlIndex("Scenarios", {}).find("id=\"verdict\">FAILED<"), std::string::npos)
        << "no run is no pass";
}

// While a run goes on with a live view, its pages link to it, say that the
// link lasts only as long as the run, and reload themselves; the index says
// RUNNING rather than a verdict. Without the view nothing of this shows.
TEST(HtmlReport, PagesOfARunStillGoingLinkToItsLiveView)
{
    const std::string url = "http://127.0.0.1:4242/";
    const std::string link = "<p class=\"live\" id=\"live-view\">Running: watch it live at <a "
                             "href=\"http://127.0.0.1:4242/\">http://127.0.0.1:4242/</a>. The link "
                             "works only while the run goes on";
    const std::string refresh = "<meta http-equiv=\"refresh\" content=\"5\">";
    const std::vector<ReportIndexEntry> entries = {{"a.yaml", "passed", 1, "01-a/index.html", ""},
                                                   {"b.yaml", "not run", 0, "", ""}};
    for (const std::string& html : {renderHtmlIndex("Scenarios", entries, url),
                                    renderHtmlRunningPage("Scenario a.yaml", url)}) {
        EXPECT_NE(html.find(link), std::string::npos) << html;
        EXPECT_NE(html.find(refresh), std::string::npos) << html;
        EXPECT_NE(html.find("id=\"verdict\">RUNNING<"), std::string::npos) << html;
    }
    const std::string ended = renderHtmlIndex("Scenarios", entries);
    EXPECT_EQ(ended.find("live-view"), std::string::npos) << ended;
    EXPECT_EQ(ended.find("refresh"), std::string::npos) << ended;
    EXPECT_NE(ended.find("id=\"verdict\">FAILED<"), std::string::npos) << ended;
}

TEST(HtmlReport, InterruptedStepIsCountedMarkedAndTraced)
{
    ReportModel model = failedRun();
    model.steps[1].status = ReportStepStatus::Interrupted;
    model.steps[1].message = "interrupted";
    std::string html = renderHtmlReport(model, "/tmp/report");
    EXPECT_NE(html.find("id=\"verdict\">INTERRUPTED<"), std::string::npos);
    EXPECT_NE(html.find("1 passed</span><span>0 failed</span><span>1 interrupted</span><span>1 "
                        "not run"),
              std::string::npos);
    EXPECT_NE(html.find("<tr class=\"interrupted\" id=\"step-2\">"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"status\">interrupted</td>"), std::string::npos);
    EXPECT_NE(html.find("interrupted at 505 ms</h3>"), std::string::npos);

    model.steps[0].status = ReportStepStatus::Failed;
    html = renderHtmlReport(model, "/tmp/report");
    EXPECT_NE(html.find("id=\"verdict\">FAILED<"), std::string::npos);
}

// The failure of step 2 is at 505 ms; with three lines before and two after
// the window holds the lines of 480..520 ms, and the last one before the
// failure is marked.
TEST(HtmlReport, TraceWindowAroundEachFailure)
{
    const std::string html = renderHtmlReport(failedRun(), "/tmp/report");
    const auto start = html.find("<pre class=\"trace\">");
    ASSERT_NE(start, std::string::npos);
    const std::string trace = html.substr(start, html.find("</pre>", start) - start);
    EXPECT_EQ(trace, "<pre class=\"trace\">480.0 ms  line 48\n490.0 ms  line 49\n"
                     "<span class=\"at\">500.0 ms  line 50</span>\n510.0 ms  line 51\n"
                     "520.0 ms  line 52\n");
    EXPECT_NE(html.find("failed at 505 ms</h3>"), std::string::npos);
}

TEST(HtmlReport, PicturePathsAreRelativeAndEncoded)
{
    ReportModel model;
    ReportStep step{"look", ReportStepStatus::Passed, 0, 1, "", {}};
    step.pictures.push_back({"panel",
                             "/data/run/report/pictures/a b#1.png",
                             "/data/run/actual/p%.png",
                             "diff/\"q\".png",
                             "",
                             {}});
    model.steps = {step};
    const std::string html = renderHtmlReport(model, "/data/run/report");
    EXPECT_NE(html.find("src=\"pictures/a%20b%231.png\""), std::string::npos);
    EXPECT_NE(html.find("src=\"../actual/p%25.png\""), std::string::npos);
    EXPECT_NE(html.find("src=\"diff/%22q%22.png\""), std::string::npos);
}

TEST(HtmlReport, TimelineMarksDisplayTrafficAboveTheSerialLine)
{
    ReportModel model = failedRun();
    model.displayBytesPer100ms = {100, 384, 385, 0, 900};
    const std::string html = renderHtmlReport(model, "/tmp/report");
    EXPECT_EQ(SerialBytesPer100ms, 384u);
    EXPECT_NE(html.find("serial line: 384 bytes per 100 ms (38,400 baud)"), std::string::npos);
    EXPECT_EQ(count(html, "fill=\"#e55\"><title>"), 2u + 1u); // two buckets above, one failed step
    EXPECT_NE(html.find("<title>200 ms: 385 bytes</title>"), std::string::npos);
    EXPECT_EQ(html.find("300 ms: 0 bytes"), std::string::npos);
}

// Only a regular index.html is replaced. A link (to a file elsewhere), a
// device node, a FIFO or a folder at the name is refused with the reason and
// left as it was; no temporary file is left behind.
TEST(HtmlReport, WritingReplacesOnlyARegularFile)
{
    const struct {
        const char* name;
        void (*plant)(const fs::path& at, const fs::path& outside);
        fs::file_type type;
        const char* reason;
    } targets[] = {
        {"regular file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "old"; },
         fs::file_type::regular, nullptr},
        {"symbolic link",
         [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside, at); },
         fs::file_type::symlink, "is a symbolic link, not a regular file"},
        {"FIFO",
         [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); },
         fs::file_type::fifo, "is a FIFO, not a regular file"},
        {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
         fs::file_type::directory, "is a folder, not a regular file"},
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target.name);
        TemporaryFolder folder;
        const fs::path outside = folder.path / "outside.txt";
        std::ofstream(outside) << "keep";
        const fs::path report = folder.path / "report";
        fs::create_directories(report);
        target.plant(report / "index.html", outside);
        std::string error;
        const bool written = writeHtmlReport(report, failedRun(), error);
        EXPECT_EQ(readFile(outside), "keep");
        EXPECT_EQ(fs::symlink_status(report / "index.html").type(), target.type);
        EXPECT_EQ(std::distance(fs::directory_iterator(report), fs::directory_iterator()), 1);
        if (!target.reason) {
            ASSERT_TRUE(written) << error;
            EXPECT_EQ(readFile(report / "index.html"), renderHtmlReport(failedRun(), report));
        } else {
            EXPECT_FALSE(written);
            EXPECT_EQ(error,
                      "cannot write " + (report / "index.html").string() + ": " + target.reason);
        }
    }

    TemporaryFolder folder;
    const fs::path outside = folder.path / "outside.txt";
    std::ofstream(outside) << "keep";
    std::string error;
    EXPECT_FALSE(writeHtmlReport(outside / "sub", failedRun(), error));
    EXPECT_FALSE(error.empty());
}

// ---------------------------------------------------------------------------
// The written folder in a real browser: headless Chromium loads a copy of the
// page with a probe script, which writes what it found into the DOM.

std::string chromium()
{
    for (const char* name : {"chromium", "chromium-browser"}) {
        const std::string check = std::string("command -v ") + name + " >/dev/null 2>&1";
        if (std::system(check.c_str()) == 0) return name;
    }
    return "";
}

std::string runCapture(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

Canvas testPicture(int width, int height, Rgb colour)
{
    Canvas canvas(width, height, rgb(200, 210, 190));
    canvas.fillRect({width / 4, height / 4, width / 2, height / 2}, colour);
    return canvas;
}

TEST(HtmlReportBrowser, ChromiumShowsEveryPictureAndTheMessageAsText)
{
    const std::string browser = chromium();
    if (browser.empty())
        GTEST_SKIP() << "chromium not installed (scripts/install-deps.sh installs it)";

    // The folder stays in the build tree as an artifact to look at.
    const fs::path report = fs::path(ZOP_BUILD_DIR) / "artifacts" / "report-browser-check";
    fs::remove_all(report);
    fs::create_directories(report / "pictures");
    std::string error;
    ASSERT_TRUE(
        writePng(report / "pictures" / "ref.png", testPicture(256, 160, rgb(0, 0, 0)), error));
    ASSERT_TRUE(
        writePng(report / "pictures" / "actual.png", testPicture(256, 160, rgb(90, 0, 0)), error));
    ASSERT_TRUE(
        writePng(report / "pictures" / "diff.png", testPicture(256, 160, rgb(255, 0, 0)), error));
    {
        const int fd =
            ::open((report / "lcd.png").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        AnimationRecorder recorder(fd);
        for (int i = 0; i < 5; ++i)
            recorder.frame(testPicture(256, 160, rgb(40 * i, 0, 0)),
                           200'000u * static_cast<unsigned>(i));
        recorder.finish(1'500'000);
        ::close(fd);
    }

    ReportModel model = failedRun();
    model.steps[1].pictures = {{"LCD",
                                "pictures/ref.png",
                                report / "pictures" / "actual.png",
                                "pictures/diff.png",
                                "",
                                {}}};
    model.lcdRecording = "lcd.png";
    model.keys = {{50, "OK", true}, {250, "OK", false}, {600, "Up", true}, {700, "Up", false}};
    model.leds = {
        {"Alarm",
         {{0, ReportLedState::Off}, {200, ReportLedState::Blinking}, {900, ReportLedState::On}}}};
    model.displayBytesPer100ms = {50, 400, 384, 120, 0, 0, 10, 700, 20, 0, 0, 5, 0, 0, 0};
    model.findings = {"watchdog gap of 1.2 s"};
    model.statistics = {{"packages", {"type", "count"}, {{"LED", "3"}, {"Display", "120"}}}};
    ASSERT_TRUE(writeHtmlReport(report, model, error)) << error;

    // The probe copy: the page's policy forbids scripts, which is the point
    // of the real page; the copy drops it to run one.
    std::string page = readFile(report / "index.html");
    const std::string policy = "<meta http-equiv=\"Content-Security-Policy\"";
    const auto policyAt = page.find(policy);
    ASSERT_NE(policyAt, std::string::npos);
    page.erase(policyAt, page.find('>', policyAt) + 1 - policyAt);
    const std::string probe = R"(<script>
window.addEventListener('load', () => {
  const images = [...document.images].map(i => i.getAttribute('alt') + '=' + i.naturalWidth + 'x' + i.naturalHeight);
  const message = document.querySelector('#step-2 .message').textContent;
  const out = document.createElement('pre');
  out.id = 'probe';
  out.textContent = JSON.stringify({images, message, scripts: document.scripts.length,
    svg: document.querySelector('#timeline').getBBox().width > 0});
  document.body.appendChild(out);
});
</script></body>)";
    page.replace(page.rfind("</body>"), 7, probe);
    std::ofstream(report / "probe.html") << page;

    const fs::path profile = report / "profile";
    const std::string common = "timeout 90 " + browser +
                               " --headless --no-sandbox --disable-gpu --no-first-run"
                               " --disable-background-networking --disable-component-update"
                               " --disable-sync --user-data-dir='" +
                               profile.string() + "' --virtual-time-budget=5000 ";
    const std::string dom = runCapture(common + "--dump-dom 'file://" +
                                       (report / "probe.html").string() + "' 2>/dev/null");
    const auto at = dom.find("<pre id=\"probe\">");
    ASSERT_NE(at, std::string::npos) << dom.substr(0, 2000);
    const std::string found = dom.substr(at, dom.find("</pre>", at) - at);
    EXPECT_NE(found.find("\"expected=256x160\",\"actual=256x160\",\"difference=256x160\","
                         "\"LCD recording=256x160\""),
              std::string::npos)
        << found;
    // The message is text in the DOM ("&lt;" again in the dump), no element.
    EXPECT_NE(found.find("LCD differs: &lt;script&gt;alert('x')&lt;/script&gt;"), std::string::npos)
        << found;
    EXPECT_NE(found.find("\"scripts\":1"), std::string::npos) << found;
    EXPECT_NE(found.find("\"svg\":true"), std::string::npos) << found;

    // A screenshot of the real page, kept beside it.
    runCapture(common + "--window-size=1280,2000 --screenshot='" +
               (report / "screenshot.png").string() + "' 'file://" +
               (report / "index.html").string() + "' >/dev/null 2>&1");
    EXPECT_TRUE(fs::exists(report / "screenshot.png"));
    fs::remove_all(profile);
}

} // namespace
