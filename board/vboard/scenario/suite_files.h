// The scenario files of `vboard test`: each argument a file, or a directory
// whose *.yaml files (in its subdirectories too) are taken in sorted order;
// each file's class name in the report; and the share of them one machine of
// a CI matrix runs (`--shard K/N`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::cli {

struct SuiteFile {
    std::string path;
    // The path relative to the directory given ("keys.key_held" for
    // DIR/keys/key_held.yaml), or, for a file given itself, relative to the
    // working directory (its name alone when outside it); without the
    // extension, '/' made '.' as JUnit's class names have it.
    std::string classname;
};

// Shard K of N, K from 1: of all the files in sorted order, the Kth, the
// (K+N)th, and so on, so that N machines run each file once.
struct Shard {
    unsigned index = 1;
    unsigned count = 1;
};

// "2/4". Throws UsageError.
Shard parse_shard(std::string_view text);

// The files, as given (a directory's in sorted order); with a shard, only its
// share, in sorted order. Throws UsageError for a directory with no scenario
// file in it or that cannot be read.
std::vector<SuiteFile> suite_files(const std::vector<std::string>& arguments, const std::optional<Shard>& shard);

}  // namespace vboard::cli
