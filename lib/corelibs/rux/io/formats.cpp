// The data format names: a stream's format is its index in this table.
#include <cstring>

#include "ruxlib.h"
#include "ruxstream.h"
#include "services/misuse_check.h"
#include "services/owned.h"

namespace {

// Fixed 13-character slots: 12 characters and the terminating NUL.
constexpr int kFormatSlot = 13;
constexpr char str_fmt_names[RUX_FORMAT_COUNT][kFormatSlot] = {
    "xdr_float",   "xdr_int", "xdr_byte",  "native_float",
    "native_byte", "vplot",   "tmc_float", "tmc_byte"};

}  // namespace

extern "C" {

int get_format_num(const char *name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < RUX_FORMAT_COUNT; ++i)
    if (std::strcmp(name, str_fmt_names[i]) == 0) return i;
  return -1;
}

char *get_format_name(int num) {
  // An input whose history names no data has format -1: there is no name
  // to give, and an empty or made-up one would be written into histories.
  if (num < 0 || num >= RUX_FORMAT_COUNT)
    ruxerr("get_format_name(): format number %d has no name (known: 0 to %d)\n", num,
           RUX_FORMAT_COUNT - 1);
  return rux::services::alloc_copy(str_fmt_names[num]);
}

char *get_format(const char *tag) {
  RUX_REQUIRE(tag != nullptr);
  return get_format_name(tag_info(tag, TAG_IN)->format_num);
}

int set_format(const char *tag, const char *format) {
  RUX_REQUIRE(tag != nullptr);
  RUX_REQUIRE(format != nullptr);
  const int num = get_format_num(format);
  if (num < 0) ruxerr("set_format( %s , %s ): unknown format ", tag, format);
  streaminf *r = tag_info(tag, TAG_OUT);
  // An input's format is what its history says.
  RUX_REQUIRE(r->entrytype != STREAMIN);
  r->format_num = num;
  return 0;
}

int set_output_data_format(const char *format) { return set_format("out", format); }

}  // extern "C"
