// The converter's text matrix reader, differential: a 1-byte buffer, a
// small one and one holding the whole text must agree on status, message
// and every value, whatever the text.  The last is what the default buffer
// (256 KiB) does with every text shorter than itself, which fuzz inputs
// are; sized to the text, it spares each input a large allocation and
// clearing that would cost more than the reading under test.
//
// Input: n1, n2 (each -1 to 7) and the small buffer's size, then the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "matrix_reader.h"

namespace {

constexpr std::size_t kHeader = 3;
constexpr float kUntouched = -7.25f;

struct outcome {
  txt2dataset::read_status status;
  std::string message;
  std::vector<float> values;
};

outcome read_with(const std::string &path, int n1, int n2, std::size_t buffer_size) {
  // One element more than the matrix, to catch a write past it.
  const std::size_t count = static_cast<std::size_t>(n1 > 0 ? n1 : 0) * (n2 > 0 ? n2 : 0);
  outcome o{txt2dataset::read_status::ok, "", std::vector<float>(count + 1, kUntouched)};
  o.status = txt2dataset::read_matrix(path, o.values.data(), n1, n2, o.message, buffer_size);
  return o;
}

[[noreturn]] void disagree(const char *what, std::size_t a, std::size_t b) {
  std::fprintf(stderr, "matrix reader: buffers of %zu and %zu bytes disagree on %s\n", a, b, what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < kHeader) return 0;
  const int n1 = data[0] % 9 - 1;
  const int n2 = data[1] % 9 - 1;
  const std::string_view text(reinterpret_cast<const char *>(data + kHeader), size - kHeader);
  const std::size_t sizes[] = {
      1, std::size_t{2} + data[2] % 64,
      std::min(text.size() + 1, txt2dataset::matrix_reader::default_buffer_size)};
  rux::fuzz_support::write_file("m", text);
  const std::string path = rux::fuzz_support::scratch_path("m");
  const outcome first = read_with(path, n1, n2, sizes[0]);
  if (first.values.back() != kUntouched) disagree("the element past the matrix", 0, 0);
  for (std::size_t k = 1; k < sizeof sizes / sizeof sizes[0]; ++k) {
    const outcome other = read_with(path, n1, n2, sizes[k]);
    if (other.status != first.status) disagree("the status", sizes[0], sizes[k]);
    if (other.message != first.message) disagree("the message", sizes[0], sizes[k]);
    // Bit for bit: NaNs and the sign of zeros count.
    if (std::memcmp(other.values.data(), first.values.data(),
                    first.values.size() * sizeof(float)) != 0)
      disagree("the values", sizes[0], sizes[k]);
  }
  return 0;
}
