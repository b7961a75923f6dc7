/*
 * Turns the command line's arguments into the list of scenarios to run. A directory is walked into
 * files, a plain path passes through unopened, and both get their class name from
 * classname_within. parse_shard checks K and N beforehand, and suite_files relies on that when it
 * strides through the sorted list. Bad input leaves as UsageError.
 */
#include "vboard/scenario/suite_files.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "vboard/command_line/options.h"

namespace vboard::cli {

namespace {

namespace fs = std::filesystem;

bool is_scenario_file(const fs::directory_entry& entry) {
    const fs::path extension = entry.path().extension();
    return entry.is_regular_file() && (extension == ".yaml" || extension == ".yml");
}

std::string classname(const fs::path& relative) {
    std::string name = fs::path(relative).replace_extension().generic_string();
    std::replace(name.begin(), name.end(), '/', '.');
    return name;
}

// Relative to `base` when within it, else the name alone.
std::string classname_within(const fs::path& file, const fs::path& base) {
    // Both sides are made absolute and normalized first, since the comparison is of text alone:
    // "./a/../keys/x.yaml" under "keys" gives "x.yaml". A first element ".." means the file lies
    // outside base.
    const fs::path relative = fs::absolute(file).lexically_normal().lexically_relative(fs::absolute(base).lexically_normal());
    if (relative.empty() || *relative.begin() == "..") return classname(file.filename());
    return classname(relative);
}

std::vector<SuiteFile> directory_files(const std::string& dir) {
    std::vector<SuiteFile> files;
    std::error_code error;
    fs::recursive_directory_iterator it(dir, error), end;
    for (; !error && it != end; it.increment(error))
        if (is_scenario_file(*it)) files.push_back({it->path().string(), classname_within(it->path(), dir)});
    // Tested before emptiness, so a walk that fails midway is an error, not a short or empty list.
    if (error) throw UsageError(dir + ": cannot read the directory: " + error.message());
    if (files.empty()) throw UsageError(dir + ": no scenario files (*.yaml, *.yml) in the directory");
    std::sort(files.begin(), files.end(), [](const SuiteFile& a, const SuiteFile& b) { return a.path < b.path; });
    return files;
}

unsigned shard_number(std::string_view text, std::string_view whole) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so the end check refuses "4x" and the "4/6" left of
    // "2/4/6". Zero is refused because suite_files subtracts 1 from K and steps by N.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value == 0)
        throw UsageError("--shard: \"" + std::string(whole) + "\" is not K/N (1 <= K <= N, e.g. 2/4)");
    return value;
}

}  // namespace

Shard parse_shard(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos)
        throw UsageError("--shard: \"" + std::string(text) + "\" is not K/N (1 <= K <= N, e.g. 2/4)");
    const Shard shard{shard_number(text.substr(0, slash), text), shard_number(text.substr(slash + 1), text)};
    if (shard.index > shard.count)
        throw UsageError("--shard: \"" + std::string(text) + "\": K is more than N (1 <= K <= N, e.g. 2/4)");
    return shard;
}

std::vector<SuiteFile> suite_files(const std::vector<std::string>& arguments, const std::optional<Shard>& shard) {
    std::vector<SuiteFile> files;
    for (const std::string& argument : arguments) {
        std::error_code error;
        if (fs::is_directory(argument, error)) {
            const std::vector<SuiteFile> found = directory_files(argument);
            files.insert(files.end(), found.begin(), found.end());
        } else {
            // A path that does not exist also lands here, with no error raised.
            files.push_back({argument, classname_within(argument, fs::current_path())});
        }
    }
    if (!shard) return files;
    std::sort(files.begin(), files.end(), [](const SuiteFile& a, const SuiteFile& b) { return a.path < b.path; });
    std::vector<SuiteFile> share;
    // For 2/4 and ten files this takes positions 1, 5 and 9; a K beyond the number of files gives
    // an empty share.
    for (std::size_t i = shard->index - 1; i < files.size(); i += shard->count) share.push_back(files[i]);
    return share;
}

}  // namespace vboard::cli
