// Names for the cases of parameterised tests, made from the text that tells
// the case apart: stable from build to build, and readable in ctest's list.
// GoogleTest takes letters, digits and underscores only; every run of other
// characters becomes one underscore (none at the end), and an empty text
// "Empty".
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace vboard::testing {

inline std::string test_name(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) out += c;
        else if (out.empty() || out.back() != '_') out += '_';
    }
    if (!out.empty() && out.back() == '_') out.pop_back();
    return out.empty() ? "Empty" : out;
}

// A name generator for INSTANTIATE_TEST_SUITE_P from a field of the case.
template <auto Field>
struct NameFrom {
    template <class Info>
    std::string operator()(const Info& info) const {
        return test_name(info.param.*Field);
    }
};

}  // namespace vboard::testing
