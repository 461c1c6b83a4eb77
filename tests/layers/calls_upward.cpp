// A services function calling the parameter database one layer up: it
// compiles, since ruxlib.h declares getch, and must fail to link alone.
#include "ruxlib.h"

extern "C" int rux_layer_probe_calls_upward(void) {
  int value = 0;
  return getch("n1", "d", &value);
}
