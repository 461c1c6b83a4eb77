// Trace-header keys: their count, names, types and formats in the header
// format history, and the layout of one header record derived from them.
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rux3d.h"
#include "rux3d/companion.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"

using rux::detail::guarded;

namespace {

// Bytes one key takes in a header record, whatever its type, so a record of n keys has 4 * n
// bytes.
constexpr int kKeySize = 4;

// Checked on both sides: putting a key with another type is an error, and reading a count fails on
// one. Sizes are filled in from kKeySize without looking at the type, so a type accepted here must
// also have 4 bytes.
bool known_type(const std::string &type) { return type == "scalar_float" || type == "scalar_int"; }

// Keys put in this process.  An output's companion history cannot be read
// back, so its keys are answered from here; the record they belong to is
// kept too, since a tag closed and opened again is another dataset.
struct put_key {
  std::string name, type, fmt;
};
// Key i is kept at keys[i - 1] and stays empty until it is put. The null record makes a new entry
// match no dataset.
struct put_keys {
  const streaminf *record = nullptr;
  std::vector<std::optional<put_key>> keys;
};

std::map<std::string, put_keys> &keys_put() {
  static std::map<std::string, put_keys> table;
  return table;
}

// The writers' access: makes the entry if there is none, and empties it when it belongs to another
// record. key_put is the readers' side and leaves the table as it is.
put_keys &keys_put_for(const streaminf *r) {
  put_keys &k = keys_put()[r->tagname];
  if (k.record != r) k = put_keys{r, {}};
  return k;
}

// Null means "ask the history": the entry is for another record, the index is outside 1 ..
// keys.size(), or that key was not put. The pointer leads into the table, so a later put or resize
// may invalidate it.
const put_key *key_put(const streaminf *r, int index) {
  const auto it = keys_put().find(r->tagname);
  if (it == keys_put().end() || it->second.record != r) return nullptr;
  const auto &keys = it->second.keys;
  if (index < 1 || static_cast<size_t>(index) > keys.size() || !keys[index - 1]) return nullptr;
  return &*keys[index - 1];
}

std::string numbered(const char *stem, int i) { return stem + std::to_string(i); }

// An entry of a companion history; none from a companion being written,
// whose history cannot be read back.
std::optional<std::string> companion_text(const std::string &companion, const std::string &name) {
  const streaminf *c = tag_info(companion.c_str(), TAG_INQUIRE);
  if (c != nullptr && (c->entrytype == STREAMOUT || c->entrytype == STREAMSOCKOUT))
    return std::nullopt;
  std::string value(RUX3D_TEXT_SIZE, '\0');
  if (auxpar_cap(name.c_str(), "s", &value[0], companion.c_str(), value.size()) <= 0)
    return std::nullopt;
  // Through c_str(), so that the text ends at its first NUL and does not carry the rest of the
  // buffer.
  return std::string(value.c_str());
}

// Key sizes live on the record in memory from alloc, which auxclose frees.
// Every key type has 4 bytes, so a key not put yet has them too: the record
// size never depends on the order keys are put in.
void resize_key_bytes(streaminf *r, int n) {
  // With n = 0 one int is still allocated, so alloc is not asked for zero bytes.
  auto *sizes = static_cast<int *>(alloc(static_cast<int>(sizeof(int)) * (n > 0 ? n : 1)));
  // r->n_key must still be the old count here, as it gives the length of the old array; callers
  // set the new count afterwards. At -1 (not known yet) nothing is kept. Going from 3 keys to 5
  // copies three sizes and sets two to 4.
  const int kept = r->n_key > 0 ? std::min(r->n_key, n) : 0;
  for (int i = 0; i < n; ++i) sizes[i] = i < kept ? r->key_bytes[i] : kKeySize;
  std::free(r->key_bytes);
  r->key_bytes = sizes;
}

int put_number_keys_impl(const char *tag, int n) {
  // Done first because for an output it may create the companion history that n1 is written to
  // below.
  const rux3d::companion hff = rux3d::header_format(tag);
  if (hff.code != 0) return hff.code;
  if (n < 0) ruxerr("rux_put_number_keys: invalid number of keys %d\n", n);
  streaminf *r = tag_info(tag, TAG_INQUIRE);
  resize_key_bytes(r, n);
  r->n_key = n;
  // A changed count keeps the keys already put up to n and drops those beyond it.
  keys_put_for(r).keys.resize(static_cast<size_t>(n));
  auxputch("n1", "d", &n, hff.tag.c_str());
  return 0;
}

int get_number_keys_impl(const char *tag, int *n_keys) {
  const rux3d::companion hff = rux3d::header_format(tag);
  if (hff.code != 0) {
    *n_keys = 0;
    return hff.code;
  }
  streaminf *r = tag_info(tag, TAG_INQUIRE);
  // -1 marks a count not known yet. Once put or read it is answered from the record, without going
  // to the history again.
  if (r->n_key != -1) {
    *n_keys = r->n_key;
    return 0;
  }
  if (r->entrytype == STREAMOUT)
    ruxerr("get_number_keys:Can not get number of keys from STREAMOUT \n");
  int n = 0;
  if (auxpar_cap("n1", "d", &n, hff.tag.c_str(), 1) <= 0)
    ruxerr("\n rux_get_number_keys: Must specify n1 in %s\n", hff.tag.c_str());
  if (n < 0)
    ruxerr("\n rux_get_number_keys: n1=%d in %s is not a number of keys\n", n, hff.tag.c_str());
  // Every type is checked before the count is kept, so that a refused
  // description is refused again on the next call.
  for (int i = 1; i <= n; ++i) {
    const std::string entry = numbered("hdrtype", i);
    const std::optional<std::string> type = companion_text(hff.tag, entry);
    if (!type)
      ruxerr("\n rux_get_number_keys: Must specify %s in %s\n", entry.c_str(), hff.tag.c_str());
    if (!known_type(*type)) {
      *n_keys = 0;
      return -1;
    }
  }
  // Sizes before the count: resize_key_bytes takes r->n_key as the length of the old array.
  resize_key_bytes(r, n);
  r->n_key = n;
  *n_keys = n;
  return 0;
}

int put_key_impl(const char *tag, const char *name, const char *type, const char *fmt, int index) {
  streaminf *r = tag_info(tag, TAG_INQUIRE);
  if (r == nullptr) return 1;
  // The count comes first, since it allocates the key_bytes written below.
  if (r->n_key == -1) ruxerr("rux_put_key:must call rux_put_number_keys before rux_put_key\n");
  if (index < 1 || index > r->n_key)
    ruxerr("rux_put_key:invalid key number (outside 1 < key_index[%d] < n_key[%d])\n", index,
           r->n_key);
  if (!known_type(type)) ruxerr("put_key:Unrecognized key_type=%s keyname=%s \n", type, name);
  r->key_bytes[index - 1] = kKeySize;
  const rux3d::companion hff = rux3d::header_format(tag);
  if (hff.code != 0) return hff.code;
  // One call writes three entries: the name handed to auxputch already holds two complete ones and
  // the start of the third, whose value is fmt. For key 2 named offset it reads hdrkey2="offset"
  // hdrtype2="scalar_float" hdrfmt2.
  const std::string line = "\t hdrkey" + std::to_string(index) + "=\"" + name + "\"    hdrtype" +
                           std::to_string(index) + "=\"" + type + "\"   hdrfmt" +
                           std::to_string(index);
  auxputch(line.c_str(), "s", fmt, hff.tag.c_str());
  auto &keys = keys_put_for(r).keys;
  // The count may have been read from a history, which sets r->n_key but leaves this table short.
  if (keys.size() < static_cast<size_t>(r->n_key)) keys.resize(static_cast<size_t>(r->n_key));
  keys[index - 1] = put_key{name, type, fmt};
  return 0;
}

using rux3d::key_field;

// Indexed by key_field, so the order must be that of the enum: name, type, fmt.
const char *const kKeyStems[] = {"hdrkey", "hdrtype", "hdrfmt"};

// One entry of key index: what this process put, else the companion history.
int key_text_impl(const char *tag, int index, key_field field, std::string &result) {
  // Also ensures that the tag has a record: an unknown tag returns 1 here, before key_put uses the
  // record.
  const rux3d::companion hff = rux3d::header_format(tag);
  if (hff.code != 0) return hff.code;
  std::optional<std::string> text;
  if (const put_key *k = key_put(tag_info(tag, TAG_INQUIRE), index)) {
    text = field == key_field::name ? k->name : field == key_field::type ? k->type : k->fmt;
  } else {
    text = companion_text(hff.tag, numbered(kKeyStems[static_cast<int>(field)], index));
  }
  // Neither put here nor found in the history, as for a key of an output that is still to be put.
  // result is left unchanged.
  if (!text) return -1;
  result = *text;
  return 0;
}

int get_key_text(const char *tag, int index, key_field field, char *buffer, size_t capacity) {
  std::string text;
  const int code = key_text_impl(tag, index, field, text);
  if (code == 0) rux3d::copy_out(text, buffer, capacity, kKeyStems[static_cast<int>(field)]);
  return code;
}

// Searches from key 1 up, so of two keys with the same name the lower index is found. No match
// gives index 0 and code 3; a failed count returns its own code and leaves index unset.
int get_key_index_impl(const char *tag, const char *name, int *index) {
  int n = 0;
  if (const int code = rux_get_number_keys(tag, &n)) return code;
  std::string key;
  // With no keys nothing is read: there is no entry to compare.
  for (int i = 1; i <= n; ++i) {
    // A key without a readable name is passed over, and the search goes on to the later ones.
    if (key_text_impl(tag, i, key_field::name, key) != 0) continue;
    if (key == name) {
      *index = i;
      return 0;
    }
  }
  *index = 0;
  return 3;
}

// The sizes of keys 1 .. index - 1.
int bytes_before(const streaminf *r, int index) {
  // Needs key_bytes filled, so callers get the number of keys first. Index 1 gives 0, and index 4
  // gives 4 + 4 + 4 = 12.
  int sum = 0;
  for (int i = 0; i < index - 1; ++i) sum += r->key_bytes[i];
  return sum;
}

int get_key_first_byte_impl(const char *tag, int index, int *byte) {
  int n = 0;
  if (const int code = rux_get_number_keys(tag, &n)) return code;
  // n + 1 is allowed: it gives the byte just after the last key, which is the record size.
  if (index > n + 1) ruxerr("\n rux_get_key_first_byte key_index > n_keys");
  if (index < 1) ruxerr("\n rux_get_key_first_byte key_index < 1");
  *byte = bytes_before(tag_info(tag, TAG_INQUIRE), index);
  return 0;
}

// The record size is the first byte of an imagined key n + 1: with 5 keys, bytes_before(r, 6) =
// 20.
int get_header_bytes_impl(const char *tag, int *n_bytes) {
  int n = 0;
  if (const int code = rux_get_number_keys(tag, &n)) return code;
  *n_bytes = bytes_before(tag_info(tag, TAG_INQUIRE), n + 1);
  return 0;
}

int copy_header_keys_impl(const char *tag_in, const char *tag_out) {
  int n = 0;
  if (const int code = rux_get_number_keys(tag_in, &n)) return code;
  // Must precede the loop, as rux_put_key refuses keys before the count is put. A failure inside
  // the loop leaves the keys copied so far in tag_out.
  if (const int code = rux_put_number_keys(tag_out, &n)) return code;
  std::string name(RUX3D_TEXT_SIZE, '\0'), type(RUX3D_TEXT_SIZE, '\0'), fmt(RUX3D_TEXT_SIZE, '\0');
  for (int i = 1; i <= n; ++i) {
    // A missing name returns 1, whatever the getter's code was; type and format failures pass
    // their own codes on.
    if (rux_get_key_name_n(tag_in, &i, &name[0], name.size()) != 0) return 1;
    if (const int code = rux_get_key_type_n(tag_in, &i, &type[0], type.size())) return code;
    if (const int code = rux_get_key_fmt_n(tag_in, &i, &fmt[0], fmt.size())) return code;
    if (const int code = rux_put_key(tag_out, name.c_str(), type.c_str(), fmt.c_str(), &i))
      return code;
  }
  return 0;
}

}  // namespace

namespace rux3d {

// Runs outside guarded, so a C++ exception such as std::bad_alloc reaches the caller.
int key_text(const char *tag_history, int key_index, key_field field, std::string &text) {
  return key_text_impl(tag_history, key_index, field, text);
}

}  // namespace rux3d

extern "C" {

int rux_put_number_keys(const char *tag_history, const int *n_keys) {
  return guarded("rux_put_number_keys", [&] { return put_number_keys_impl(tag_history, *n_keys); });
}

int rux_get_number_keys(const char *tag_history, int *n_keys) {
  return guarded("rux_get_number_keys", [&] { return get_number_keys_impl(tag_history, n_keys); });
}

int rux_put_key(const char *tag_history, const char *key_name, const char *key_type,
                const char *key_fmt, const int *key_index) {
  return guarded("rux_put_key", [&] {
    return put_key_impl(tag_history, key_name, key_type, key_fmt, *key_index);
  });
}

int rux_get_key_index(const char *tag_history, const char *key_name, int *key_index) {
  return guarded("rux_get_key_index",
                 [&] { return get_key_index_impl(tag_history, key_name, key_index); });
}

// The forms without a capacity take the caller's buffer to have RUX3D_TEXT_SIZE bytes.
int rux_get_key_name(const char *tag_history, const int *key_index, char *key_name) {
  return rux_get_key_name_n(tag_history, key_index, key_name, RUX3D_TEXT_SIZE);
}

int rux_get_key_type(const char *tag_history, const int *key_index, char *key_type) {
  return rux_get_key_type_n(tag_history, key_index, key_type, RUX3D_TEXT_SIZE);
}

int rux_get_key_fmt(const char *tag_history, const int *key_index, char *key_fmt) {
  return rux_get_key_fmt_n(tag_history, key_index, key_fmt, RUX3D_TEXT_SIZE);
}

// capacity includes the NUL. A longer text is an error in copy_out, not cut, and on a nonzero code
// the buffer is left untouched.
int rux_get_key_name_n(const char *tag_history, const int *key_index, char *key_name,
                       size_t capacity) {
  return guarded("rux_get_key_name", [&] {
    return get_key_text(tag_history, *key_index, key_field::name, key_name, capacity);
  });
}

int rux_get_key_type_n(const char *tag_history, const int *key_index, char *key_type,
                       size_t capacity) {
  return guarded("rux_get_key_type", [&] {
    return get_key_text(tag_history, *key_index, key_field::type, key_type, capacity);
  });
}

int rux_get_key_fmt_n(const char *tag_history, const int *key_index, char *key_fmt,
                      size_t capacity) {
  return guarded("rux_get_key_fmt", [&] {
    return get_key_text(tag_history, *key_index, key_field::fmt, key_fmt, capacity);
  });
}

// key_index counts from 1, key_byte from 0.
int rux_get_key_first_byte(const char *tag_history, const int *key_index, int *key_byte) {
  return guarded("rux_get_key_first_byte",
                 [&] { return get_key_first_byte_impl(tag_history, *key_index, key_byte); });
}

int rux_get_header_bytes(const char *tag_history, int *n_bytes) {
  return guarded("rux_get_header_bytes",
                 [&] { return get_header_bytes_impl(tag_history, n_bytes); });
}

int rux_copy_header_keys(const char *tag_in, const char *tag_out) {
  return guarded("rux_copy_header_keys", [&] { return copy_header_keys_impl(tag_in, tag_out); });
}

}  // extern "C"
