// JUnit XML, the test report that CI systems read (Jenkins, GitLab, GitHub
// actions that publish test results): one <testsuite> of <testcase>s, a
// failing case with its <failure message=...>, each case's output in
// <system-out>. Each case says where it is written (`file` and `line`, as
// pytest and the GitHub and GitLab report readers take them) and carries its
// own <properties>; a failure's text begins "FILE:LINE: ", the step's place,
// for the readers that take it from there. Text is escaped for XML 1.0; characters it cannot carry
// (control characters other than tab, CR and LF) become U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vboard::cli {

struct JunitProperty {
    std::string name;
    std::string value;
};

struct JunitCase {
    std::string name;
    std::string classname;
    std::string file;
    unsigned line = 0;  // of the failing step, or of the case
    std::vector<JunitProperty> properties;
    double seconds = 0;
    std::optional<std::string> failure;  // the message
    std::string failure_type;
    std::string system_out;
    std::string system_err;
};

std::string junit_xml(const std::string& suite, const std::vector<JunitCase>& cases, double seconds,
                      const std::string& timestamp);

}  // namespace vboard::cli
