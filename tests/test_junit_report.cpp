// The JUnit report of a run of scenarios: well-formed XML that CI servers
// read (testsuites/testsuite/testcase/failure with their counts), every
// outside text escaped.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "automation/JUnitReport.h"
#include "automation/ScenarioSuite.h"

namespace {

ScenarioOutcome passed(const std::string& file)
{
    ScenarioOutcome outcome;
    outcome.file = file;
    outcome.totalMs = 1500;
    outcome.steps.resize(3);
    for (StepOutcome& step : outcome.steps)
        step.status = StepOutcome::Status::Passed;
    return outcome;
}

ScenarioOutcome failed(const std::string& file, int status)
{
    ScenarioOutcome outcome = passed(file);
    outcome.status = status;
    outcome.steps[1].status = StepOutcome::Status::Failed;
    outcome.steps[1].line = 7;
    outcome.steps[1].description = "wait-lcd <menu>.png";
    outcome.steps[2].status = StepOutcome::Status::NotRun;
    outcome.message = "expected: the LCD as \"menu\" & more\nseen: 3 rows differ";
    outcome.pictures = {"shots/menu.actual.png"};
    return outcome;
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

TEST(JUnitReport, CountsTestsFailuresAndErrorsInTheSuite)
{
    const std::string xml = junitXml(
        "suite", {passed("a.yaml"), failed("b.yaml", FailureExitStatus),
                  failed("c.yaml", TimedOutExitStatus), failed("d.yaml", UsageExitStatus)});
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites"));
    EXPECT_EQ(occurrences(xml, "<testsuite "), 1u);
    EXPECT_EQ(occurrences(xml, "<testcase "), 4u);
    EXPECT_EQ(occurrences(xml, "<failure "), 2u);
    EXPECT_EQ(occurrences(xml, "<error "), 1u);
    EXPECT_NE(xml.find("<testsuite name=\"suite\" tests=\"4\" failures=\"2\" errors=\"1\" "
                       "time=\"6.000\">"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<testcase name=\"a.yaml\" classname=\"suite\" file=\"a.yaml\" "
                       "time=\"1.500\"/>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("type=\"timed out\""), std::string::npos);
    EXPECT_TRUE(xml.ends_with("</testsuite>\n</testsuites>\n"));
}

TEST(JUnitReport, FailureNamesStepLineAndMessageEscaped)
{
    const std::string xml = junitXml("s", {failed("b.yaml", FailureExitStatus)});
    EXPECT_NE(xml.find("message=\"step 2 (line 7): expected: the LCD as &quot;menu&quot; &amp; "
                       "more\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find(">step 2 (line 7): wait-lcd &lt;menu&gt;.png\nexpected:"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<system-out>[[ATTACHMENT|shots/menu.actual.png]]\n</system-out>"),
              std::string::npos)
        << xml;
    // Nothing unescaped from the outside texts is left between the tags.
    const std::regex text(">([^<]*)<");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), text); it != std::sregex_iterator();
         ++it)
        EXPECT_EQ((*it)[1].str().find_first_of("<>\""), std::string::npos) << (*it)[1].str();
}

TEST(JUnitReport, EscapesMarkupAndReplacesControlCharacters)
{
    EXPECT_EQ(xmlEscaped("a<b>&\"c'\x01\td\n"), "a&lt;b&gt;&amp;&quot;c&apos;?\td\n");
}

// Every byte below 0x20: XML 1.0 allows only tab, line feed and carriage
// return of them, the others become '?'.
TEST(JUnitReport, EveryControlByteButTabAndLineEndsIsReplaced)
{
    for (int byte = 0; byte < 0x20; ++byte) {
        const std::string text = std::string("a") + static_cast<char>(byte) + "b";
        const bool allowed = byte == '\t' || byte == '\n' || byte == '\r';
        EXPECT_EQ(xmlEscaped(text), allowed ? text : "a?b") << "byte " << byte;
    }
}

// A file name is bytes: those that make no UTF-8 character XML can hold
// become U+FFFD each, so the document stays readable; UTF-8 passes whole.
TEST(JUnitReport, BytesThatAreNoUtf8CharacterAreReplaced)
{
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        std::string text;
        std::string escaped;
    } cases[] = {
        {"UTF-8 of every length", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"Latin-1", "caf\xE9.yaml", "caf" + replacement + ".yaml"},
        {"cut short at the end", "a\xE2\x82", "a" + replacement + replacement},
        {"stray continuation", "\x80<", replacement + "&lt;"},
        {"overlong", "\xC0\xAF", replacement + replacement},
        {"surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80",
         replacement + replacement + replacement + replacement},
        {"U+FFFE", "\xEF\xBF\xBE", replacement + replacement + replacement},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(xmlEscaped(testCase.text), testCase.escaped) << testCase.name;
}

TEST(ScenarioSuite, WorstStatusIsUnusableThenFailureThenTimeout)
{
    const auto with = [](std::initializer_list<int> statuses) {
        std::vector<ScenarioOutcome> outcomes;
        for (const int status : statuses) {
            ScenarioOutcome outcome;
            outcome.status = status;
            outcomes.push_back(outcome);
        }
        return ScenarioSuite::worstStatus(outcomes);
    };
    EXPECT_EQ(with({0, 0}), 0);
    EXPECT_EQ(with({0, 42, 0}), 42);
    EXPECT_EQ(with({42, 1, 0}), 1);
    EXPECT_EQ(with({1, 2, 42}), 2);
    EXPECT_EQ(with({}), 0);
}
