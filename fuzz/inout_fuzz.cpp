// In-out histories and the datasets that grow through them: an existing
// history of an in-out tag (its shape entries as lists, negative, huge or
// missing, its in= naming one file, several or a stream), slices and traces
// added to it by slice and snap, lookups in it, and its data read back.
//
// Input: one control byte each for the element size, n1, n2 and the calls
// (its high bits: no history, an unreadable standard input history), then
// the history file "grow".
// Inputs naming anything outside the working directory ('/' or a leading
// '$' variable) are left out: this target writes data where the history
// says.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "ruxlib.h"
#include "ruxstream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace rux::fuzz_support;
  if (size < 4) return 0;
  const std::string_view history(reinterpret_cast<const char *>(data + 4), size - 4);
  if (history.find_first_of("/$") != std::string_view::npos) return 0;
  const int esize = 1 << (data[0] % 4);  // 1, 2, 4, 8
  const int n1 = data[1] % 17;  // 0 (refused) to 16
  const int n2 = data[2] % 17;
  const int calls = 1 + data[3] % 3;
  const bool with_history = (data[3] & 0x80) == 0;
  // The standard input's history, where in-out names are looked for too:
  // empty, or one that cannot be read (a directory).
  const bool unreadable_input = (data[3] & 0x40) != 0;
  clear_scratch_dir();
  if (with_history) write_file("grow", history);
  if (unreadable_input) ::mkdir(scratch_path("in.H").c_str(), 0700);
  else write_file("in.H", "");
  set_command_line({"datapath=./", "again=grow", "stdin=in.H"});
  const std::vector<char> slice_data(static_cast<size_t>(esize) * 16 * 16, 'x');
  run_input([&] {
    for (int k = 0; k < calls; ++k) slice("grow", esize, n1, n2, slice_data.data());
    snap("grow", n1, n2, slice_data.data());
    streaminf *r = tag_info("grow", TAG_INOUT);
    int shape[4] = {};
    ruxstrpar_cap(r, "n1", "d", &shape[0], 1);
    ruxstrpar_cap(r, "n2 n3", "d", &shape[1], 3);
    char format[64];
    ruxstrpar_cap(r, "data_format", "s", format, sizeof format);
    char back[512];
    if (sseek_l_l("grow", 0, SEEK_SET) == 0) sreed("grow", back, sizeof back);
  });
  // The dataset left behind, read as an input by another tag.
  run_input([] {
    int n1_again = 0;
    auxpar_cap("n1", "d", &n1_again, "again", 1);
    char back[512];
    sreed("again", back, sizeof back);
  });
  return 0;
}
