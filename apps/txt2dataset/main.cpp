#include "ruxlib.h"

int main() {
  finitpar();
  return 0;
}
