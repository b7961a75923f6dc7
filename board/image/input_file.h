// Reading a whole input file (an image, an events file) into memory, so that
// what reads it next parses a buffer whose size is known. What is not a
// regular file is refused before it is opened for reading: opening a FIFO
// would wait for a writer, and a device such as /dev/zero never ends.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vboard {

// One line naming the file and what is wrong with it.
class InputFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of the regular file at `path`, at most `max_bytes` of them.
// `what` names the file's role in the message for a larger one ("an image").
// Throws InputFileError.
std::vector<std::uint8_t> read_input_file(const std::string& path, std::uint64_t max_bytes,
                                          const std::string& what);

}  // namespace vboard
