#pragma once
// Writing bytes to an open file whole: the one loop every writer of the programs goes through.

#include <cstddef>
#include <string>
#include <string_view>

namespace tq3 {

// Writes all of bytes to the open file fd, going on after an interruption (EINTR) or a short
// write; returns an empty text or the reason it stopped. written, when given, holds how many
// bytes reached the file.
std::string writeAllBytes(int fd, std::string_view bytes, std::size_t* written = nullptr);

} // namespace tq3
