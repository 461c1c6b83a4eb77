// Reading a parameter table back in tests.
#ifndef RUX_TESTS_PARAMS_TABLE_VIEW_H
#define RUX_TESTS_PARAMS_TABLE_VIEW_H

#include <string>

#include "fastpar.h"

namespace rux::test {

// The stored state of one name: its value, "<no value>" or "<absent>".
inline std::string shown(hash_item **q, int qlen, const std::string &name) {
  const hash_item *item = getpar_hash_lookup(q, qlen, name.data(), static_cast<int>(name.size()));
  if (item == nullptr) return "<absent>";
  if (item->val == nullptr) return "<no value>";
  return std::string(item->val, static_cast<size_t>(item->vlen));
}

}  // namespace rux::test

#endif
