// A 3-D input dataset d for tests of header and grid values: four keys
// (sx and offset floats, cdp and trid ints, each in its own XDR format),
// header records in h.dat where record r holds 10 r + k as key k, and a
// 3 x 2 grid in g.dat.
#ifndef RUX_TESTS_RUX3D_VALUES_FIXTURE_H
#define RUX_TESTS_RUX3D_VALUES_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace rux::test {

inline std::string be32(uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 8), static_cast<char>(v)};
  return std::string(bytes, 4);
}
inline std::string be_float(float f) {
  uint32_t v = 0;
  std::memcpy(&v, &f, 4);
  return be32(v);
}

// Four keys: sx and offset floats, cdp and trid ints, each in its own XDR
// format; record r holds 10 r + k as key k.
inline const char kKeyLines[] =
    "\t\tn1=4\n"
    "\t hdrkey1=\"sx\"    hdrtype1=\"scalar_float\"   hdrfmt1=\"xdr_float\"\n"
    "\t hdrkey2=\"cdp\"    hdrtype2=\"scalar_int\"   hdrfmt2=\"xdr_int\"\n"
    "\t hdrkey3=\"offset\"    hdrtype3=\"scalar_float\"   hdrfmt3=\"xdr_float\"\n"
    "\t hdrkey4=\"trid\"    hdrtype4=\"scalar_int\"   hdrfmt4=\"xdr_int\"\n";

inline std::string header_records(int records) {
  std::string bytes;
  for (int r = 1; r <= records; ++r)
    bytes +=
        be_float(10.0f * r + 1) + be32(10 * r + 2) + be_float(10.0f * r + 3) + be32(10 * r + 4);
  return bytes;
}

inline const char kGridHistory[] = "\t\tn2_grid=3 n3_grid=2\n\t\tin=g.dat\n";

inline std::string grid_values() {
  return be32(5) + be32(6) + be32(4) + be32(1) + be32(2) + be32(3);
}

// The files of d with 3 header records and the grid given.
inline std::vector<std::pair<std::string, std::string>> input_3d_files(
    const std::string &grid_history = kGridHistory, const std::string &grid = grid_values()) {
  return {{"d", "\t\thff=d.h\n\t\tgff=d.g\n\t\tn1=4 n2=3\n"},
          {"d.h", std::string(kKeyLines) + "\t\tin=h.dat\n\t\tdata_format=xdr_float\n"},
          {"h.dat", header_records(3)},
          {"d.g", grid_history + "\t\tdata_format=xdr_int\n"},
          {"g.dat", grid}};
}

}  // namespace rux::test

#endif
