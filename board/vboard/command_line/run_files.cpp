#include "vboard/command_line/run_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace vboard::cli {

namespace {

// A file as the system knows it, so that two names of one file (a relative
// and an absolute path, a link) are told to be the same.
struct Identity {
    std::optional<std::pair<dev_t, ino_t>> inode;  // none for a file not there yet
    bool regular = false;
    std::string canonical;

    explicit Identity(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            inode.emplace(st.st_dev, st.st_ino);
            regular = S_ISREG(st.st_mode);
        }
        std::error_code ignored;
        // Absolute first: "out" and "./out", not there yet, are one file.
        canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored).string();
    }

    bool same_as(const Identity& other) const {
        if (inode && other.inode) return *inode == *other.inode;
        return !inode && !other.inode && canonical == other.canonical;
    }
};

}  // namespace

void check_files(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const Identity out(outputs[i].path);
        for (const NamedFile& in : inputs)
            if (out.same_as(Identity(in.path)))
                throw UsageError(outputs[i].role + ": " + outputs[i].path + " is " + in.role + " this run reads");
        // A device or a FIFO may take two streams; a file would keep one.
        if (out.inode && !out.regular) continue;
        for (std::size_t j = 0; j < i; ++j)
            if (out.same_as(Identity(outputs[j].path)))
                throw UsageError(outputs[j].role + " and " + outputs[i].role + " name the same file, " +
                                 outputs[i].path);
    }
}

void check_run_files(const RunOptions& options) {
    const std::vector<std::pair<std::string, const std::optional<std::string>*>> dash_outputs{
        {"--serial-out", &options.serial_out_path},
        {"--trace", &options.trace_path},
        {"--semihosting-out", &options.semihosting_out_path}};
    for (std::size_t i = 0; i < dash_outputs.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (*dash_outputs[j].second == "-" && *dash_outputs[i].second == "-")
                throw UsageError(dash_outputs[j].first + " and " + dash_outputs[i].first +
                                 " cannot both be - (standard output)");
    std::vector<NamedFile> inputs{{"the image", options.image}};
    if (options.events_path) inputs.push_back({"the events file", *options.events_path});
    if (options.load_path) inputs.push_back({"the snapshot", *options.load_path});
    std::vector<NamedFile> outputs;
    // "-" is standard output, which the options check among themselves.
    if (options.serial_out_path && *options.serial_out_path != "-")
        outputs.push_back({"--serial-out", *options.serial_out_path});
    if (options.trace_path && *options.trace_path != "-") outputs.push_back({"--trace", *options.trace_path});
    if (options.semihosting_out_path && *options.semihosting_out_path != "-")
        outputs.push_back({"--semihosting-out", *options.semihosting_out_path});
    if (options.vcd_path) outputs.push_back({"--vcd", *options.vcd_path});
    if (options.coverage_path) outputs.push_back({"--coverage", *options.coverage_path});
    if (options.profile_path) {
        outputs.push_back({"--profile", *options.profile_path});
        outputs.push_back({"--profile", *options.profile_path + ".folded"});
    }
    for (const RunOptions::SaveAt& save : options.save_at) outputs.push_back({"--save-at", save.path});
    if (options.record_path) outputs.push_back({"--record", *options.record_path});
    check_files(inputs, outputs);
}

}  // namespace vboard::cli
