/*
 * Builds the whole report as one string, from the counts down through each case's properties,
 * failure and output. xml_text escapes the strings the caller supplies, in attributes and element
 * text alike, while numbers go in directly. Writing the string to a file is left to the caller.
 */
#include "vboard/scenario/junit.h"

#include <cstdio>

namespace vboard::cli {

namespace {

// Works byte by byte, and UTF-8 sequences pass through intact because their bytes are all 0x80 or
// above. A carriage return is written as a character reference, since an XML parser would turn a
// bare one into a line feed.
std::string xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\r': out += "&#13;"; break;
        default:
            // Without the cast, a signed char would make UTF-8 bytes negative, and they would be
            // replaced as control characters.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
                out += "\xEF\xBF\xBD";
            else
                out += c;
        }
    }
    return out;
}

std::string seconds_text(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", seconds);
    return buf;
}

}  // namespace

std::string junit_xml(const std::string& suite, const std::vector<JunitCase>& cases, double seconds,
                      const std::string& timestamp) {
    std::size_t failures = 0;
    for (const JunitCase& c : cases) failures += c.failure.has_value();
    // Both the outer and the inner element carry these counts, as there is one suite. A case
    // either passed or failed, so errors stays 0.
    const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"0\"";
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"" + xml_text(suite) + "\"" + counts + " time=\"" + seconds_text(seconds) + "\">\n";
    out += "  <testsuite name=\"" + xml_text(suite) + "\"" + counts + " skipped=\"0\" time=\"" +
           seconds_text(seconds) + "\" timestamp=\"" + xml_text(timestamp) + "\">\n";
    for (const JunitCase& c : cases) {
        out += "    <testcase name=\"" + xml_text(c.name) + "\" classname=\"" + xml_text(c.classname) +
               "\" time=\"" + seconds_text(c.seconds) + "\" file=\"" + xml_text(c.file) + "\" line=\"" +
               std::to_string(c.line) + "\">\n";
        if (!c.properties.empty()) {
            out += "      <properties>\n";
            for (const JunitProperty& p : c.properties)
                out += "        <property name=\"" + xml_text(p.name) + "\" value=\"" + xml_text(p.value) + "\"/>\n";
            out += "      </properties>\n";
        }
        if (c.failure)
            out += "      <failure message=\"" + xml_text(*c.failure) + "\" type=\"" + xml_text(c.failure_type) +
                   "\">" + xml_text(c.file + ":" + std::to_string(c.line) + ": " + *c.failure) + "</failure>\n";
        out += "      <system-out>" + xml_text(c.system_out) + "</system-out>\n";
        if (!c.system_err.empty()) out += "      <system-err>" + xml_text(c.system_err) + "</system-err>\n";
        out += "    </testcase>\n";
    }
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}

}  // namespace vboard::cli
