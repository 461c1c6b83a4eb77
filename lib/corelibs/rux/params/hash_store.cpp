// Hashed name=value tables and the process-wide store counter.
#include <cstdlib>
#include <cstring>

#include "fastpar.h"
#include "params/lookup.h"
#include "ruxlib.h"
#include "services/fuzz_hooks.h"

namespace {

constexpr int kPrimes[10] = {31, 29, 23, 19, 17, 13, 11, 7, 5, 3};

// Shared by all tables so timestamps order definitions across tables too.
int store_counter = 0;

// Tables live until the process ends; chaining every one from here keeps
// them owned (and visible as such to leak checkers) whoever holds them.
struct table_link {
  table_link *previous;
  hash_item **heads;
  rux::params::pool_arena *arena;
};
table_link *tables = nullptr;

int next_stamp() {
  const int stamp = store_counter;
  // Wraps instead of overflowing; two billion stores are not expected.
  store_counter = static_cast<int>(static_cast<unsigned>(store_counter) + 1u);
  return stamp;
}

// Bytes above 127 (possible on the direct path) make the hash negative;
// lookup and store both fold it into 0..qlen-1 the same way.
int bucket_of(const char *tag, int tlen, int qlen) {
  const int remainder = getpar_hash(tag, tlen) % qlen;
  return remainder < 0 ? remainder + qlen : remainder;
}

bool same_name(const hash_item *item, const char *tag, int tlen) {
  return item->tlen == tlen && std::memcmp(item->tag, tag, static_cast<size_t>(tlen)) == 0;
}

}  // namespace

void rux::params::release_queue(hash_item **q) {
  for (table_link **link = &tables; *link != nullptr; link = &(*link)->previous) {
    if ((*link)->heads != q) continue;
    table_link *found = *link;
    *link = found->previous;
    rux::params::release_arena(found->arena);
    std::free(found->heads);
    std::free(found);
    return;
  }
}

rux::params::pool_arena *rux::params::queue_arena(hash_item **q) {
  for (table_link *link = tables; link != nullptr; link = link->previous)
    if (link->heads == q) return link->arena;
  return nullptr;
}

#ifdef RUX_FUZZING
void rux::fuzz::reset_tables() {
  while (tables != nullptr) {
    table_link *previous = tables->previous;
    rux::params::release_arena(tables->arena);
    std::free(tables->heads);
    std::free(tables);
    tables = previous;
  }
  store_counter = 0;
}
#endif

extern "C" {

int getpar_hash(const char *array, int len) {
  const int n = len < 10 ? len : 10;
  int hash = 0;
  for (int i = 0; i < n; ++i) hash += static_cast<signed char>(array[i]) * kPrimes[i];
  return hash;
}

hash_item *getpar_hash_lookup(hash_item **q, int qlen, const char *tag, int tlen) {
  if (q == nullptr || qlen <= 0 || tag == nullptr) return nullptr;
  for (hash_item *item = q[bucket_of(tag, tlen, qlen)]; item != nullptr; item = item->next) {
    if (same_name(item, tag, tlen)) return item;
  }
  return nullptr;
}

void getpar_hash_store(hash_item **q, int qlen, char *tag, char *val, int tlen, int vlen) {
  if (q == nullptr || qlen <= 0 || tag == nullptr) return;
  hash_item **link = &q[bucket_of(tag, tlen, qlen)];
  for (; *link != nullptr; link = &(*link)->next) {
    hash_item *item = *link;
    if (same_name(item, tag, tlen)) {
      // Replaced in place: the entry keeps its chain position and first tag.
      item->val = val;
      item->vlen = val != nullptr ? vlen : 0;
      item->timestamp = next_stamp();
      return;
    }
  }
  auto *item = static_cast<hash_item *>(suballoc(static_cast<int>(sizeof(hash_item))));
  item->next = nullptr;
  item->tag = tag;
  item->tlen = tlen;
  item->val = val;
  item->vlen = val != nullptr ? vlen : 0;
  item->timestamp = next_stamp();
  *link = item;
}

int getpar_store_counter(void) { return store_counter; }

hash_item **new_queue(int len) {
  void *heads = std::calloc(len > 0 ? static_cast<size_t>(len) : 1, sizeof(hash_item *));
  if (heads == nullptr) ruxerr("unable to allocate space for hetch_queue \n");
  auto *link = static_cast<table_link *>(alloc(static_cast<int>(sizeof(table_link))));
  link->previous = tables;
  link->heads = static_cast<hash_item **>(heads);
  link->arena = rux::params::new_arena();
  tables = link;
  return link->heads;
}

}  // extern "C"
