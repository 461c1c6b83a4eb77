/*
 * Converts between a caller's blank-padded buffers and terminated strings. On the way in trailing
 * blanks are cut, but in_string may instead keep pointing at the caller's buffer, which must then
 * outlive it. On the way out, out_string works on its own copy; commit alone writes back, through
 * fill_padded, which adds no NUL.
 */
#include "typed/binding.h"

#include <algorithm>
#include <cstring>

namespace rux::binding {

void kill_trailing(char *string, char c) {
  size_t n = std::strlen(string);
  while (n > 0 && string[n - 1] == c) --n;
  string[n] = '\0';
}

std::string_view trimmed(const char *buffer, size_t length) {
  const void *nul = std::memchr(buffer, '\0', length);
  size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - buffer) : length;
  while (n > 0 && buffer[n - 1] == ' ') --n;
  return {buffer, n};
}

in_string::in_string(const char *buffer, size_t length) : ptr_(nullptr) {
  // The length is tested first, so a buffer shorter than four bytes is not read past its end.
  if (length >= 4 && buffer[0] == '\0' && buffer[1] == '\0' && buffer[2] == '\0' &&
      buffer[3] == '\0')
    return;
  if (std::memchr(buffer, '\0', length) != nullptr) {
    ptr_ = buffer;
    return;
  }
  copy_.assign(buffer, length);
  // For blanks alone find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole copy is
  // erased.
  copy_.erase(copy_.find_last_not_of(' ') + 1);
  ptr_ = copy_.c_str();
}

trimmed_string::trimmed_string(const char *buffer, size_t length)
    : copy_(trimmed(buffer, length)) {}

out_string::out_string(char *buffer, size_t length)
    : buffer_(buffer), length_(length), copy_(length + 1, '\0') {
  std::memcpy(&copy_[0], buffer, length);
  kill_trailing(&copy_[0], ' ');
}

void out_string::commit() {
  fill_padded(buffer_, length_, std::string_view(copy_.c_str(), std::strlen(copy_.c_str())));
}

void fill_padded(char *buffer, size_t length, std::string_view text) {
  const size_t n = std::min(length, text.size());
  std::memcpy(buffer, text.data(), n);
  std::memset(buffer + n, ' ', length - n);
}

}  // namespace rux::binding
