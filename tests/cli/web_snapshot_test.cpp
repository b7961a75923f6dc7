// The page's snapshot through the program: GET /snapshot on a running board
// gives the file --save-at writes at the same moment, named for the image and
// that moment, and a run loaded from it goes on as a run that never stopped.
#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>

#include "vboard_process.h"

namespace vboard_test {
namespace web_snapshot_test {

const std::string kFirmware = FIRMWARE_ELF;

// The moment a file name "IMAGE-at-SECONDS.FRACTIONs.vbs" gives, in ns.
std::optional<std::uint64_t> named_moment(const std::string& disposition, const std::string& image) {
    std::smatch m;
    if (!std::regex_match(disposition, m,
                          std::regex("attachment; filename=\"" + image + "-at-([0-9]+)(\\.([0-9]{1,9}))?s\\.vbs\"")))
        return std::nullopt;
    std::string fraction = m[3];
    fraction.resize(9, '0');
    return std::stoull(m[1]) * 1'000'000'000 + std::stoull(fraction);
}

TEST(WebSnapshot, IsTheSaveAtSnapshotOfItsMomentAndALoadedRunGoesOnFromIt) {
    const ScratchDir dir;
    const std::string live = dir.path("live.jsonl");
    VboardProcess vboard({"run", kFirmware, "--realtime", "--for", "20s", "--trace", live, "--web", "0"});
    httplib::Client page("127.0.0.1", said_port(vboard, "page is at http://127.0.0.1:"));
    // Saved once the firmware has begun its banner: a moment with a frame under way is likely.
    ASSERT_TRUE(eventually([&] { return read_file(live).find("\"event\":\"uart\"") != std::string::npos; }));
    const httplib::Result r = page.Get("/snapshot");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/octet-stream");
    const std::optional<std::uint64_t> t_ns =
        named_moment(r->get_header_value("Content-Disposition"), std::filesystem::path(kFirmware).stem().string());
    ASSERT_TRUE(t_ns) << r->get_header_value("Content-Disposition");
    ASSERT_GT(*t_ns, 0u);
    const std::string downloaded = dir.write("downloaded.vbs", r->body);

    const std::string at = std::to_string(*t_ns) + "ns";
    const std::string end = std::to_string(*t_ns + 300'000'000) + "ns";
    const Outcome saved = run_vboard({"run", kFirmware, "--fast", "--for", end, "--trace", dir.path("whole.jsonl"),
                                      "--save-at", at, dir.path("saved.vbs")});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_TRUE(read_file(dir.path("saved.vbs")) == r->body) << "the page's snapshot differs from --save-at " << at;

    const Outcome loaded = run_vboard(
        {"run", kFirmware, "--fast", "--for", end, "--load", downloaded, "--trace", dir.path("after.jsonl")});
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    const std::string after = read_file(dir.path("after.jsonl"));
    const std::string whole = read_file(dir.path("whole.jsonl"));
    EXPECT_FALSE(after.empty());
    EXPECT_LT(after.size(), whole.size());
    EXPECT_TRUE(whole.ends_with(after)) << "the loaded run's trace is not the rest of the whole run's";
}

}  // namespace web_snapshot_test
}  // namespace vboard_test
