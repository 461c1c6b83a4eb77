#include "matrix_reader.h"

#include <fast_float/fast_float.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace txt2dataset {
namespace {

// Separators carry the high bit; token characters that need more than the
// plain number parser carry a flag bit each.
enum char_class : unsigned char {
  token_char = 0,
  d_exponent = 1,
  star = 2,
  plus = 4,
  blank = 0x80,
  comma = 0x81,
  slash = 0x82,
  line_end = 0x83,
};
constexpr unsigned char separator_bit = 0x80;

constexpr std::array<unsigned char, 256> make_classes() {
  std::array<unsigned char, 256> c{};
  c[' '] = c['\t'] = c['\r'] = blank;
  c[','] = comma;
  c['/'] = slash;
  c['\n'] = line_end;
  c['d'] = c['D'] = d_exponent;
  c['*'] = star;
  c['+'] = plus;
  return c;
}

constexpr std::array<unsigned char, 256> classes = make_classes();

inline unsigned char class_of(char c) { return classes[static_cast<unsigned char>(c)]; }

// Offending text is quoted in messages; a runaway token is cut short.
std::string quoted(std::string_view text) {
  constexpr std::size_t shown = 60;
  std::string q = "\"";
  q.append(text.substr(0, shown));
  if (text.size() > shown) q += "...";
  q += '"';
  return q;
}

bool full_parse(const char *first, const char *last, float &value) {
  const auto r = fast_float::from_chars(first, last, value);
  return r.ec == std::errc() && r.ptr == last;
}

constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr float exact_float_powers_of_ten[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                               1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Four digits at a time: a byte is a digit when it and it plus 6 both have
// 3 in the high nibble.
inline bool four_digits(const char *p, std::uint32_t &number) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if (((v & 0xF0F0F0F0) | (((v + 0x06060606) & 0xF0F0F0F0) >> 4)) != 0x33333333) return false;
  v -= 0x30303030;
  v = v * 10 + (v >> 8);  // pairs
  number = (((v & 0x00FF00FF) * ((100u << 16) + 1)) >> 16) & 0xFFFF;
  return true;
}

// Appends the digits at p to mantissa (wrapping when there are too many:
// the caller counts them).
inline const char *read_digits(const char *p, const char *end, std::uint64_t &mantissa) {
  std::uint32_t four;
  while (end - p >= 4 && four_digits(p, four)) {
    mantissa = mantissa * 10000 + four;
    p += 4;
  }
  while (p < end && is_digit(*p)) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
  return p;
}

// The common plain number ([sign] digits [. digits] [E or D exponent]), read
// in place.  Exact operands make one correctly rounded operation: in float
// up to 2^24 and 10^10; in double up to 2^53 and 10^22, and rounding that
// to float is right too unless it lands exactly halfway between two floats.
// Anything else returns null and goes to the full parser.
const char *parse_plain(const char *p, const char *end, float &value) {
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  std::uint64_t mantissa = 0;
  const char *digits = p;
  p = read_digits(p, end, mantissa);
  std::ptrdiff_t count = p - digits;
  int exponent = 0;
  if (p < end && *p == '.') {
    const char *fraction = ++p;
    p = read_digits(p, end, mantissa);
    count += p - fraction;
    exponent = -static_cast<int>(p - fraction);
  }
  // 19 digits cannot overflow the mantissa.
  if (count == 0 || count > 19) return nullptr;
  if (p < end && (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D')) {
    ++p;
    bool negative_exponent = false;
    if (p < end && (*p == '-' || *p == '+')) negative_exponent = *p++ == '-';
    // Four digits at most; a longer exponent stops short of the separator.
    const char *exponent_digits = p;
    int e = 0;
    while (p < end && is_digit(*p) && p - exponent_digits < 4) e = e * 10 + (*p++ - '0');
    if (p == exponent_digits) return nullptr;
    exponent += negative_exponent ? -e : e;
  }
  if (mantissa <= (1u << 24) && exponent >= -10 && exponent <= 10) {
    float f = static_cast<float>(mantissa);
    f = exponent < 0 ? f / exact_float_powers_of_ten[-exponent]
                     : f * exact_float_powers_of_ten[exponent];
    value = negative ? -f : f;
    return p;
  }
  if (mantissa > (std::uint64_t{1} << 53) || exponent < -22 || exponent > 22) return nullptr;
  double d = static_cast<double>(mantissa);
  d = exponent < 0 ? d / exact_powers_of_ten[-exponent] : d * exact_powers_of_ten[exponent];
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  if ((bits & 0x1fffffff) == 0x10000000) return nullptr;
  const float f = static_cast<float>(d);
  value = negative ? -f : f;
  return p;
}

}  // namespace

void unique_fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

matrix_reader::matrix_reader(std::size_t buffer_size)
    : buf_(std::max<std::size_t>(buffer_size, 1)) {}

read_status matrix_reader::open(const std::string &path) {
  close();
  path_ = path;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return fail(read_status::open_failed,
                "cannot open " + path + " for reading: " + std::strerror(errno));
  fd_.reset(fd);
  return read_status::ok;
}

void matrix_reader::close() {
  fd_.reset();
  pos_ = end_ = 0;
  eof_ = false;
  line_ = 1;
  partial_last_line_ = false;
}

read_status matrix_reader::fail(read_status status, std::string message) {
  message_ = std::move(message);
  return status;
}

read_status matrix_reader::bad_token(std::string_view what, std::string_view token) {
  return fail(read_status::bad_value, path_ + ", line " + std::to_string(line_) + ": " +
                                          std::string(what) + ": " + quoted(token));
}

read_status matrix_reader::end_of_file() {
  return fail(read_status::short_file,
              path_ + ": file ends after line " + std::to_string(lines_in_file()));
}

// Moves [keep_from, end_) to the front and reads more behind it; the
// buffer grows only when the kept bytes fill it.  Returns the bytes read,
// 0 at end of file, -1 on a read error (message set).
int matrix_reader::fill(std::size_t keep_from) {
  if (eof_) return 0;
  const std::size_t kept = end_ - keep_from;
  if (keep_from > 0 && kept > 0) std::memmove(buf_.data(), buf_.data() + keep_from, kept);
  pos_ -= keep_from;
  end_ = kept;
  if (kept == buf_.size()) buf_.resize(buf_.size() * 2);
  ssize_t n;
  do {
    n = ::read(fd_.get(), buf_.data() + end_, buf_.size() - end_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    fail(read_status::read_failed, "cannot read " + path_ + ": " + std::strerror(errno));
    return -1;
  }
  if (n == 0) {
    eof_ = true;
    return 0;
  }
  end_ += static_cast<std::size_t>(n);
  partial_last_line_ = buf_[end_ - 1] != '\n';
  return static_cast<int>(n);
}

// On entry buf_[pos_] starts a token; on return the whole token is in the
// buffer, pos_ is on the separator after it and flags holds the classes of
// its characters.
read_status matrix_reader::take_token(std::string_view &token, unsigned &flags) {
  std::size_t start = pos_;
  std::size_t p = pos_ + 1;
  unsigned f = class_of(buf_[start]);
  for (;;) {
    const char *data = buf_.data();
    for (; p < end_; ++p) {
      const unsigned c = class_of(data[p]);
      if (c & separator_bit) break;
      f |= c;
    }
    if (p - start > max_token_length)
      return bad_token("value longer than " + std::to_string(max_token_length) + " characters",
                       std::string_view(data + start, p - start));
    if (p < end_) break;
    const std::size_t length = p - start;
    pos_ = start;
    const int got = fill(start);
    if (got < 0) return read_status::read_failed;
    start = 0;
    p = length;
    if (got == 0) break;
  }
  token = std::string_view(buf_.data() + start, p - start);
  flags = f;
  pos_ = p;
  return read_status::ok;
}

// text is the value part of token (all of it, or what follows r*); flags
// are the token's character classes.
read_status matrix_reader::parse_value(std::string_view text, std::string_view token,
                                       unsigned flags, float &value) {
  std::string_view t = text;
  // The number parser takes only a minus sign.
  if (t.front() == '+') {
    t.remove_prefix(1);
    if (t.empty() || t.front() == '+' || t.front() == '-') return bad_token("not a number", token);
  }
  if (!(flags & d_exponent)) {
    if (full_parse(t.data(), t.data() + t.size(), value)) return read_status::ok;
    return bad_token("not a number", token);
  }
  char small[64];
  char *copy = small;
  if (t.size() > sizeof small) {
    scratch_.assign(t);
    copy = scratch_.data();
  } else {
    std::memcpy(small, t.data(), t.size());
  }
  for (std::size_t k = 0; k < t.size(); ++k)
    if (copy[k] == 'd' || copy[k] == 'D') copy[k] = 'e';
  if (full_parse(copy, copy + t.size(), value)) return read_status::ok;
  return bad_token("not a number", token);
}

// Stores one token's values from element done on, counting them in done.
read_status matrix_reader::store_token(std::string_view token, unsigned flags, float *first,
                                       std::ptrdiff_t stride, int &done, int n2) {
  float value;
  if (flags == token_char) {
    if (!full_parse(token.data(), token.data() + token.size(), value))
      return bad_token("not a number", token);
    first[done++ * stride] = value;
    return read_status::ok;
  }
  if (!(flags & star)) {
    const read_status s = parse_value(token, token, flags, value);
    if (s == read_status::ok) first[done++ * stride] = value;
    return s;
  }
  // r*c: r copies of c; r* alone is r nulls.
  const std::size_t star_at = token.find('*');
  const std::string_view count_text = token.substr(0, star_at);
  long long count = 0;
  for (const char c : count_text) {
    if (c < '0' || c > '9') return bad_token("bad repeat count", token);
    count = std::min<long long>(count * 10 + (c - '0'), n2);
  }
  if (count_text.empty() || count == 0) return bad_token("bad repeat count", token);
  const int copies = std::min(static_cast<int>(count), n2 - done);
  const std::string_view rest = token.substr(star_at + 1);
  if (!rest.empty()) {
    const read_status s = parse_value(rest, token, flags, value);
    if (s != read_status::ok) return s;
    for (int k = done; k < done + copies; ++k) first[k * stride] = value;
  }
  done += copies;
  return read_status::ok;
}

// Discards the rest of the current line, its line end included.
read_status matrix_reader::skip_line() {
  for (;;) {
    if (pos_ < end_) {
      const void *nl = std::memchr(buf_.data() + pos_, '\n', end_ - pos_);
      if (nl != nullptr) {
        pos_ = static_cast<std::size_t>(static_cast<const char *>(nl) - buf_.data()) + 1;
        ++line_;
        return read_status::ok;
      }
    }
    pos_ = end_;
    const int got = fill(end_);
    if (got < 0) return read_status::read_failed;
    if (got == 0) return read_status::ok;
  }
}

read_status matrix_reader::read_row(float *first, std::ptrdiff_t stride, int n2) {
  if (n2 < 1) {
    // Even an empty read takes a line, so there must be one.
    if (pos_ == end_) {
      const int got = fill(end_);
      if (got < 0) return read_status::read_failed;
      if (got == 0) return end_of_file();
    }
    return skip_line();
  }
  int done = 0;
  // A comma here gives a null: true at the start of the read and after a
  // comma, false after a value.
  bool null_at_comma = true;
  for (;;) {
    if (pos_ == end_) {
      const int got = fill(end_);
      if (got < 0) return read_status::read_failed;
      if (got == 0) return end_of_file();
    }
    switch (class_of(buf_[pos_])) {
      case blank:
        ++pos_;
        break;
      case line_end:
        ++pos_;
        ++line_;
        break;
      case comma:
        ++pos_;
        if (null_at_comma && ++done == n2) return skip_line();
        null_at_comma = true;
        break;
      case slash:
        ++pos_;
        return skip_line();
      default: {
        float value;
        const char *data = buf_.data();
        const char *stop = parse_plain(data + pos_, data + end_, value);
        if (stop != nullptr && stop < data + end_ && (class_of(*stop) & separator_bit)) {
          first[done++ * stride] = value;
          pos_ = static_cast<std::size_t>(stop - data);
          if (done == n2) return skip_line();
          null_at_comma = false;
          break;
        }
        // Split by the buffer's end, or not a plain number.
        std::string_view token;
        unsigned flags;
        read_status s = take_token(token, flags);
        if (s == read_status::ok) s = store_token(token, flags, first, stride, done, n2);
        if (s != read_status::ok) return s;
        if (done == n2) return skip_line();
        null_at_comma = false;
        break;
      }
    }
  }
}

read_status read_matrix(const std::string &path, float *a, int n1, int n2, std::string &message,
                        std::size_t buffer_size) {
  matrix_reader reader(buffer_size);
  read_status s = reader.open(path);
  for (int i = 0; s == read_status::ok && i < n1; ++i) {
    s = reader.read_row(a + i, n1, n2);
    if (s == read_status::short_file)
      message = reader.message() + ", before row " + std::to_string(i + 1) + " of " +
                std::to_string(n1) + " is complete";
    else if (s != read_status::ok)
      message = reader.message();
  }
  if (s == read_status::open_failed) message = reader.message();
  return s;
}

}  // namespace txt2dataset
