/*
 * Renders coverage counts as text in one of two formats, chosen by coverage_report(). The lcov
 * path writes the tests one after another with their counts apart. The Cobertura path first adds
 * the tests up by file and finds the directory the files share, then builds each file's XML
 * together with its tally. The tallies add up to the package and overall rates, which stand in
 * opening tags, so the pieces are kept and joined at the end. Ordered maps keep files and packages
 * sorted.
 */
#include "vboard/outputs/coverage_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

namespace vboard::cli {

namespace {

std::string number(std::uint64_t n) { return std::to_string(n); }

// No count and a count of 0 differ: "-" is a branch that never ran, 0 an outcome that did not
// happen when it ran.
std::string count_or_dash(const std::optional<std::uint64_t>& n) { return n ? number(*n) : "-"; }

// One file's records, between SF and end_of_record.
void lcov_file(std::string& out, const FileCoverage& f) {
    out += "SF:" + f.path + "\n";
    std::size_t hit = 0;
    for (const FunctionCount& fn : f.functions) out += "FN:" + number(fn.line) + "," + fn.name + "\n";
    for (const FunctionCount& fn : f.functions) {
        out += "FNDA:" + number(fn.count) + "," + fn.name + "\n";
        hit += fn.count > 0;
    }
    out += "FNF:" + number(f.functions.size()) + "\nFNH:" + number(hit) + "\n";
    hit = 0;
    // Each branch has two outcomes, counted apart, so three branches, one gone both ways, one only
    // taken and one never run, give BRF:6 and BRH:3.
    for (const BranchCount& b : f.branches) {
        const std::string at = "BRDA:" + number(b.line) + "," + number(b.block) + ",";
        out += at + "0," + count_or_dash(b.taken) + "\n";
        out += at + "1," + count_or_dash(b.not_taken) + "\n";
        hit += (b.taken.value_or(0) > 0) + (b.not_taken.value_or(0) > 0);
    }
    out += "BRF:" + number(2 * f.branches.size()) + "\nBRH:" + number(hit) + "\n";
    hit = 0;
    for (const LineCount& l : f.lines) {
        out += "DA:" + number(l.line) + "," + number(l.count) + "\n";
        hit += l.count > 0;
    }
    out += "LF:" + number(f.lines.size()) + "\nLH:" + number(hit) + "\nend_of_record\n";
}

// Having no count is not zero: none and 4 give 4, none and 0 give 0, and only none and none stay
// none.
std::optional<std::uint64_t> sum(const std::optional<std::uint64_t>& a, const std::optional<std::uint64_t>& b) {
    if (!a) return b;
    if (!b) return a;
    return *a + *b;
}

// Every test's counts added up, by file.
std::map<std::string, FileCoverage> merged(const std::vector<TestCoverage>& tests) {
    std::map<std::string, FileCoverage> files;
    for (const TestCoverage& t : tests) {
        for (const FileCoverage& f : t.coverage.files) {
            // The first test that has a file supplies the whole copy; later ones are added into
            // it.
            auto [it, added] = files.try_emplace(f.path, f);
            if (added) continue;
            FileCoverage& into = it->second;
            // The same image's file has the same lines, functions and
            // branches in each test; another image's may differ.
            std::map<std::uint32_t, std::uint64_t> lines;
            // The map adds up equal lines and sorts them: 10:1, 12:0 with 10:2, 11:5 give 10:3,
            // 11:5, 12:0.
            for (const LineCount& l : into.lines) lines[l.line] += l.count;
            for (const LineCount& l : f.lines) lines[l.line] += l.count;
            into.lines.clear();
            for (const auto& [line, count] : lines) into.lines.push_back({line, count});
            for (const FunctionCount& fn : f.functions) {
                // Matched on name and line, so that functions sharing only a name stay apart.
                auto same = std::find_if(into.functions.begin(), into.functions.end(), [&](const FunctionCount& g) {
                    return g.name == fn.name && g.line == fn.line;
                });
                if (same == into.functions.end()) into.functions.push_back(fn);
                else same->count += fn.count;
            }
            for (const BranchCount& b : f.branches) {
                // One line may hold several branches, so the block is needed to tell them apart.
                auto same = std::find_if(into.branches.begin(), into.branches.end(),
                                         [&](const BranchCount& c) { return c.line == b.line && c.block == b.block; });
                if (same == into.branches.end()) {
                    into.branches.push_back(b);
                } else {
                    same->taken = sum(same->taken, b.taken);
                    same->not_taken = sum(same->not_taken, b.not_taken);
                }
            }
        }
    }
    return files;
}

// Lets names such as operator<< stand in attributes; an apostrophe may stay, as the attributes
// here are all in double quotes.
std::string xml_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Counts for a file, a package or the whole report. Sums are carried upward and rates taken from
// them, so a large file weighs more than a small one, as averaged rates would not show.
struct Tally {
    std::uint64_t lines = 0, lines_hit = 0, branches = 0, branches_hit = 0;

    void add(const Tally& t) {
        lines += t.lines;
        lines_hit += t.lines_hit;
        branches += t.branches;
        branches_hit += t.branches_hit;
    }
    std::string rates() const {
        return "line-rate=\"" + rate(lines_hit, lines) + "\" branch-rate=\"" + rate(branches_hit, branches) + "\"";
    }
    static std::string rate(std::uint64_t hit, std::uint64_t of) {
        char text[16];
        // With nothing to count the rate is 1, which also avoids dividing by zero; 2 of 3 gives
        // 0.6667.
        std::snprintf(text, sizeof text, "%.4g", of ? static_cast<double>(hit) / static_cast<double>(of) : 1.0);
        return text;
    }
};

// The outcomes of a line's branches: two each, hit when they happened.
std::map<std::uint32_t, std::pair<unsigned, unsigned>> branch_outcomes(const FileCoverage& f) {
    std::map<std::uint32_t, std::pair<unsigned, unsigned>> out;
    for (const BranchCount& b : f.branches) {
        // A new entry starts at 0 of 0. Two branches on a line, one gone both ways and one only
        // taken, make 3 of 4.
        auto& [hit, all] = out[b.line];
        hit += (b.taken.value_or(0) > 0) + (b.not_taken.value_or(0) > 0);
        all += 2;
    }
    return out;
}

// The directory all the files are in.
std::filesystem::path common_root(const std::map<std::string, FileCoverage>& files) {
    std::filesystem::path root;
    bool first = true;
    for (const auto& [path, file] : files) {
        const std::filesystem::path dir = std::filesystem::path(path).parent_path();
        if (first) {
            root = dir;
            first = false;
            continue;
        }
        // Keeps the leading components both paths share: /a/b/src and /a/b/lib leave /a/b. Whole
        // components are compared, so /a/b and /a/bc leave only /a.
        std::filesystem::path common;
        for (auto a = root.begin(), b = dir.begin(); a != root.end() && b != dir.end() && *a == *b; ++a, ++b)
            common /= *a;
        root = common;
    }
    return root;
}

}  // namespace

std::string lcov_test_name(std::string_view name) {
    std::string out;
    for (const char c : name) {
        // Judged byte by byte, so a UTF-8 character of three bytes becomes three '_'. Different
        // names can end up the same: "a-b" and "a b" are both a_b.
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        out += word ? c : '_';
    }
    return out;
}

std::string lcov_tracefile(const std::vector<TestCoverage>& tests) {
    std::string out;
    for (const TestCoverage& t : tests) {
        out += "TN:" + lcov_test_name(t.name) + "\n";
        for (const FileCoverage& f : t.coverage.files) lcov_file(out, f);
    }
    return out;
}

std::string cobertura_xml(const std::vector<TestCoverage>& tests, std::int64_t timestamp) {
    const std::map<std::string, FileCoverage> files = merged(tests);
    const std::filesystem::path root = common_root(files);

    // By package (the file's directory below the root), each file's class.
    std::map<std::string, std::vector<std::pair<std::string, Tally>>> packages;
    std::map<std::string, std::string> classes;  // file -> its XML
    Tally total;
    for (const auto& [path, f] : files) {
        const std::filesystem::path relative = std::filesystem::path(path).lexically_relative(root);
        // A file right in the root has no directory of its own and goes into the package ".".
        const std::string dir = relative.parent_path().empty() ? "." : relative.parent_path().string();
        const auto outcomes = branch_outcomes(f);
        Tally t;
        std::string lines;
        for (const LineCount& l : f.lines) {
            ++t.lines;
            t.lines_hit += l.count > 0;
            lines += "            <line number=\"" + number(l.line) + "\" hits=\"" + number(l.count) + "\"";
            // Branches are tallied through their line's entry, so one whose line is not in f.lines
            // is left out of the rates.
            if (const auto it = outcomes.find(l.line); it != outcomes.end()) {
                const auto [hit, all] = it->second;
                t.branches += all;
                t.branches_hit += hit;
                // The percentage rounds down: 5 of 6 is 83%. The divisor is at least 2, since an
                // entry exists only where a branch was added.
                lines += " branch=\"true\" condition-coverage=\"" + number(100 * hit / all) + "% (" + number(hit) +
                         "/" + number(all) + ")\"";
            } else {
                lines += " branch=\"false\"";
            }
            lines += "/>\n";
        }
        std::string methods;
        for (const FunctionCount& fn : f.functions) {
            // A method lists only the line it starts on, so its rate is all or nothing.
            const std::string hit = fn.count > 0 ? "1" : "0";
            methods += "            <method name=\"" + xml_escaped(fn.name) + "\" signature=\"\" line-rate=\"" + hit +
                       "\" branch-rate=\"1\" complexity=\"0\">\n              <lines><line number=\"" +
                       number(fn.line) + "\" hits=\"" + number(fn.count) + "\"/></lines>\n            </method>\n";
        }
        classes[path] = "        <class name=\"" + xml_escaped(relative.filename().string()) + "\" filename=\"" +
                        xml_escaped(relative.string()) + "\" " + t.rates() + " complexity=\"0\">\n" +
                        "          <methods>\n" + methods + "          </methods>\n          <lines>\n" + lines +
                        "          </lines>\n        </class>\n";
        // The path goes along with the tally to find the file's XML in classes once the package's
        // rates are known.
        packages[dir].push_back({path, t});
        total.add(t);
    }

    std::string out = "<?xml version=\"1.0\" ?>\n"
                      "<!DOCTYPE coverage SYSTEM \"http://cobertura.sourceforge.net/xml/coverage-04.dtd\">\n";
    out += "<coverage " + total.rates() + " lines-covered=\"" + number(total.lines_hit) + "\" lines-valid=\"" +
           number(total.lines) + "\" branches-covered=\"" + number(total.branches_hit) + "\" branches-valid=\"" +
           number(total.branches) + "\" complexity=\"0\" version=\"vboard\" timestamp=\"" +
           std::to_string(timestamp) + "\">\n";
    out += "  <sources>\n    <source>" + xml_escaped(root.string()) + "</source>\n  </sources>\n  <packages>\n";
    for (const auto& [dir, members] : packages) {
        Tally t;
        for (const auto& [path, tally] : members) t.add(tally);
        out += "    <package name=\"" + xml_escaped(dir) + "\" " + t.rates() + " complexity=\"0\">\n      <classes>\n";
        for (const auto& [path, tally] : members) out += classes[path];
        out += "      </classes>\n    </package>\n";
    }
    return out + "  </packages>\n</coverage>\n";
}

std::string coverage_report(const std::string& path, const std::vector<TestCoverage>& tests) {
    // The match is exact: FILE.XML gets lcov, and so does a file named just ".xml", which has no
    // extension.
    if (std::filesystem::path(path).extension() != ".xml") return lcov_tracefile(tests);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return cobertura_xml(tests, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace vboard::cli
