// UART0's bytes as terminal text: GB2312 (EUC-CN) in, UTF-8 out, through
// glibc's iconv(3).
//
// The bytes arrive one at a time, so a two-byte character may be split across
// calls: the lead byte waits for its partner. A byte that starts no valid
// character becomes U+FFFD, so that nothing the firmware sent is dropped
// unseen. Zero bytes (the firmware ends some lines with them) are not text and
// are left out.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>
#include <tuple>

namespace vboard::cli {

class ConsoleText {
public:
    ConsoleText();  // throws std::runtime_error when iconv lacks GB2312
    ~ConsoleText();
    ConsoleText(const ConsoleText&) = delete;
    ConsoleText& operator=(const ConsoleText&) = delete;

    // The UTF-8 text that `bytes` complete.
    std::string feed(std::string_view bytes);
    // The end of the stream: a lead byte still waiting is U+FFFD.
    std::string finish();

    // For a snapshot: the lead byte waiting is all there is to keep.
    template <class Self>
    static auto state(Self& s) { return std::tie(s.pending_); }

private:
    iconv_t converter_;
    std::string pending_;  // a lead byte whose partner has not come yet
};

}  // namespace vboard::cli
