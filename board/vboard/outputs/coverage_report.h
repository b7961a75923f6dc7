// Coverage as the tools read it: an lcov tracefile (genhtml renders it; CI
// services take it), with a section of records for each test (TN) and in it
// one for each source file: its functions (FN, FNDA, FNF, FNH), its
// conditional branches (BRDA, BRF, BRH; of a branch's two, the first is
// taken, the second falls through, "-" for both when it never ran) and its
// lines (DA, LF, LH); or Cobertura XML (GitLab's format), the tests merged,
// one package for each directory and one class for each file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "coverage.h"

namespace vboard::cli {

struct TestCoverage {
    std::string name;  // a scenario's, the image's
    Coverage coverage;
};

std::string lcov_tracefile(const std::vector<TestCoverage>& tests);
// `timestamp` in milliseconds since the epoch, as Cobertura has it.
std::string cobertura_xml(const std::vector<TestCoverage>& tests, std::int64_t timestamp);
// The form the file's name asks for: Cobertura for FILE.xml, else lcov.
std::string coverage_report(const std::string& path, const std::vector<TestCoverage>& tests);

// lcov takes test names of letters, digits and '_': the rest become '_'.
std::string lcov_test_name(std::string_view name);

}  // namespace vboard::cli
