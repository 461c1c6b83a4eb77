#include "matrix_reader.h"

#include <fast_float/fast_float.h>
#include <fcntl.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>

namespace txt2dataset {
namespace {

// The fast lane's helpers go whole into each of its builds below, each
// for its own instruction set.
#define lane_inline __attribute__((always_inline)) inline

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

lane_inline unsigned char class_of(char c) { return classes[static_cast<unsigned char>(c)]; }

// Offending text is quoted in messages; a runaway token is cut short.
std::string quoted(std::string_view text) {
  constexpr std::size_t shown = 60;
  std::string q = "\"";
  q.append(text.substr(0, shown));
  if (text.size() > shown) q += "...";
  q += '"';
  return q;
}

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

enum class parsed { number, not_number, out_of_range };

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// [-]nan(0x...) with the fraction bits of a NaN (the quiet bit among them),
// as dataset2txt writes a NaN that carries a payload: the bits are taken as
// they are, so the data round trip keeps them.
bool payload_nan(const char *first, const char *last, float &value) {
  const bool negative = first < last && *first == '-';
  const std::string_view t(first + negative, static_cast<std::size_t>(last - first - negative));
  if (t.size() < 8 || t.size() > 13 || t.back() != ')') return false;
  for (std::size_t k = 0; k < 6; ++k)
    if ((t[k] | 0x20) != "nan(0x"[k]) return false;
  std::uint32_t fraction = 0;
  for (std::size_t k = 6; k + 1 < t.size(); ++k) {
    const int digit = hex_digit(t[k]);
    if (digit < 0) return false;
    fraction = fraction * 16 + static_cast<std::uint32_t>(digit);
  }
  if (fraction == 0 || fraction > 0x7fffff) return false;
  const std::uint32_t bits = (negative ? 0x80000000u : 0u) | 0x7f800000u | fraction;
  std::memcpy(&value, &bits, sizeof value);
  return true;
}

// A number written in digits whose value lies beyond the float range would
// turn into an infinity unnoticed; only the infinity spellings may give one.
parsed full_parse(const char *first, const char *last, float &value) {
  if (payload_nan(first, last, value)) return parsed::number;
  const auto r = fast_float::from_chars(first, last, value);
  if (r.ec != std::errc() || r.ptr != last) return parsed::not_number;
  const char lead = *(*first == '-' ? first + 1 : first);
  if (std::isinf(value) && (is_digit(lead) || lead == '.')) return parsed::out_of_range;
  return parsed::number;
}

constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr float exact_float_powers_of_ten[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                               1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// mantissa * 10^exponent correctly rounded to float, for a mantissa of at
// most 19 digits: one 64 by 128-bit product with the power of five, and the
// float put together from its bits, so that flush-to-zero cannot touch a
// subnormal result.  False when that product cannot decide the rounding
// (rare) or the value lies beyond the float range; the full parser then
// takes the text, and says which.
inline bool scaled_float(std::uint64_t mantissa, std::int64_t exponent, bool negative,
                         float &value) {
  using format = fast_float::binary_format<float>;
  const fast_float::adjusted_mantissa am = fast_float::compute_float<format>(exponent, mantissa);
  if (am.power2 < 0 || am.power2 >= format::infinite_power()) return false;
  fast_float::to_float(negative, am, value);
  return true;
}

// scaled_float for the fast lane, without a branch that depends on the
// value: gives up (false) where scaled_float does more than its products
// with the power of five (a zero mantissa, subnormal and infinite results,
// a product they do not decide), leaving that to the general path.
// Otherwise its result is scaled_float's, from the same products, rounded
// the same way.
lane_inline bool quick_scaled_float(std::uint64_t mantissa, int exponent, bool negative,
                                    float &value) {
  // |exponent| <= 99 + 16 here, far inside the table's -342 to 308.
  constexpr int smallest = fast_float::powers::smallest_power_of_five;
  const std::uint64_t *const power =
      &fast_float::powers::power_of_five_128[2 * (exponent - smallest)];
  const int zeros = __builtin_clzll(mantissa | 1);
  const std::uint64_t w = mantissa << zeros;
  const unsigned __int128 product = static_cast<unsigned __int128>(w) * power[0];
  std::uint64_t high = static_cast<std::uint64_t>(product >> 64);
  std::uint64_t low = static_cast<std::uint64_t>(product);
  // 23 stored bits, the implicit one, a rounding bit and the upper bit: when
  // the 38 bits under them are all ones, the product with the power's next
  // 64 bits may carry into them, and is added.
  constexpr std::uint64_t below = (std::uint64_t{1} << 38) - 1;
  const std::uint64_t next =
      static_cast<std::uint64_t>((static_cast<unsigned __int128>(w) * power[1]) >> 64) &
      (0 - std::uint64_t{(high & below) == below});
  low += next;
  high += low < next;
  const int upper = static_cast<int>(high >> 63);
  const int shift = upper + 38;
  std::uint64_t bits = high >> shift;
  // Exactly halfway (only possible for these exponents, where the product
  // is exact): to even.
  const bool tie = (low <= 1) & (exponent >= -17) & (exponent <= 10) & ((bits & 3) == 1) &
                   ((bits << shift) == high);
  bits &= ~std::uint64_t{tie};
  bits += bits & 1;
  bits >>= 1;
  const int carry = static_cast<int>(bits >> 24);
  bits >>= carry;
  // floor(exponent * log2(10)) + 63 for the exponents here.
  const int power2 = (((152170 + 65536) * exponent) >> 16) + 63 + upper - zeros + 127 + carry;
  const bool usable =
      (mantissa != 0) & (low != ~std::uint64_t{0}) & (static_cast<unsigned>(power2 - 1) < 254);
  if (!usable) return false;
  const std::uint32_t word = (static_cast<std::uint32_t>(bits) & 0x7FFFFF) |
                             static_cast<std::uint32_t>(power2) << 23 |
                             static_cast<std::uint32_t>(negative) << 31;
  std::memcpy(&value, &word, sizeof value);
  return true;
}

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
// Up to 19 digits and any exponent otherwise take scaled_float.  Anything
// else returns null and goes to the full parser.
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
  if (mantissa <= (std::uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
    double d = static_cast<double>(mantissa);
    d = exponent < 0 ? d / exact_powers_of_ten[-exponent] : d * exact_powers_of_ten[exponent];
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    if ((bits & 0x1fffffff) != 0x10000000) {
      const float f = static_cast<float>(d);
      value = negative ? -f : f;
      return p;
    }
  }
  return scaled_float(mantissa, exponent, negative, value) ? p : nullptr;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define TXT2DATASET_FAST_LANE 1

// Bytes the fast lane may look at behind the last token it starts on: a
// 64-byte block, or a short number's 16 bytes and the words read from them.
constexpr std::size_t fast_lane_margin = 64;

// Bit k set when p[k] is not a digit, for k < 16; the bits above are set
// too, so that every run of digits stops by bit 16.
lane_inline unsigned not_digit_mask(const char *p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  // Digits move to -128..-119, the lowest signed bytes.
  const __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - '0')));
  const __m128i other = _mm_cmpgt_epi8(shifted, _mm_set1_epi8(-128 + 9));
  return static_cast<unsigned>(_mm_movemask_epi8(other)) | 0xFFFF0000u;
#else
  unsigned mask = 0xFFFF0000u;
  for (unsigned k = 0; k < 16; ++k) mask |= unsigned{!is_digit(p[k])} << k;
  return mask;
#endif
}

// Length of the run of digits at bit k of a not_digit_mask, k <= 31.
lane_inline std::size_t run_at(unsigned not_digit, std::size_t k) {
  return static_cast<unsigned>(__builtin_ctz(not_digit >> k));
}

constexpr std::uint64_t digit_bits = 0x0F0F0F0F0F0F0F0F;

// Eight digit values, the first in the low byte, as one number.
lane_inline std::uint64_t eight_digits(std::uint64_t w) {
  w = w * 10 + (w >> 8);
  return (((w & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
          (((w >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
         32;
}

// The n digits at p, n <= 8: the bytes behind them are shifted out and
// zeros come in as leading digits; n = 0 gives 0.
lane_inline std::uint64_t digits_value(const char *p, unsigned n) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return eight_digits(((w & digit_bits) << ((64 - 8 * n) & 63)) & (0 - std::uint64_t{n != 0}));
}

constexpr std::uint64_t powers_of_ten_u64[] = {1,
                                               10,
                                               100,
                                               1000,
                                               10000,
                                               100000,
                                               1000000,
                                               10000000,
                                               100000000,
                                               1000000000,
                                               10000000000,
                                               100000000000,
                                               1000000000000,
                                               10000000000000,
                                               100000000000000,
                                               1000000000000000,
                                               10000000000000000};

// The n digits at p, n <= 16.
lane_inline std::uint64_t run_value(const char *p, std::size_t n) {
  if (n <= 8) return digits_value(p, static_cast<unsigned>(n));
  return digits_value(p, static_cast<unsigned>(n - 8)) * powers_of_ten_u64[8] +
         digits_value(p + n - 8, 8);
}

// Ten to the power k - scale_bias as the nearest double (the compiler rounds
// each literal correctly), for every exponent a short number can have: up
// to two exponent digits, less up to 16 fraction digits; from
// negated_scales on, the same negated.
constexpr int scale_bias = 115;
constexpr double powers_of_ten[] = {
    1e-115, 1e-114, 1e-113, 1e-112, 1e-111, 1e-110, 1e-109, 1e-108, 1e-107, 1e-106, 1e-105, 1e-104,
    1e-103, 1e-102, 1e-101, 1e-100, 1e-99,  1e-98,  1e-97,  1e-96,  1e-95,  1e-94,  1e-93,  1e-92,
    1e-91,  1e-90,  1e-89,  1e-88,  1e-87,  1e-86,  1e-85,  1e-84,  1e-83,  1e-82,  1e-81,  1e-80,
    1e-79,  1e-78,  1e-77,  1e-76,  1e-75,  1e-74,  1e-73,  1e-72,  1e-71,  1e-70,  1e-69,  1e-68,
    1e-67,  1e-66,  1e-65,  1e-64,  1e-63,  1e-62,  1e-61,  1e-60,  1e-59,  1e-58,  1e-57,  1e-56,
    1e-55,  1e-54,  1e-53,  1e-52,  1e-51,  1e-50,  1e-49,  1e-48,  1e-47,  1e-46,  1e-45,  1e-44,
    1e-43,  1e-42,  1e-41,  1e-40,  1e-39,  1e-38,  1e-37,  1e-36,  1e-35,  1e-34,  1e-33,  1e-32,
    1e-31,  1e-30,  1e-29,  1e-28,  1e-27,  1e-26,  1e-25,  1e-24,  1e-23,  1e-22,  1e-21,  1e-20,
    1e-19,  1e-18,  1e-17,  1e-16,  1e-15,  1e-14,  1e-13,  1e-12,  1e-11,  1e-10,  1e-9,   1e-8,
    1e-7,   1e-6,   1e-5,   1e-4,   1e-3,   1e-2,   1e-1,   1e0,    1e1,    1e2,    1e3,    1e4,
    1e5,    1e6,    1e7,    1e8,    1e9,    1e10,   1e11,   1e12,   1e13,   1e14,   1e15,   1e16,
    1e17,   1e18,   1e19,   1e20,   1e21,   1e22,   1e23,   1e24,   1e25,   1e26,   1e27,   1e28,
    1e29,   1e30,   1e31,   1e32,   1e33,   1e34,   1e35,   1e36,   1e37,   1e38,   1e39,   1e40,
    1e41,   1e42,   1e43,   1e44,   1e45,   1e46,   1e47,   1e48,   1e49,   1e50,   1e51,   1e52,
    1e53,   1e54,   1e55,   1e56,   1e57,   1e58,   1e59,   1e60,   1e61,   1e62,   1e63,   1e64,
    1e65,   1e66,   1e67,   1e68,   1e69,   1e70,   1e71,   1e72,   1e73,   1e74,   1e75,   1e76,
    1e77,   1e78,   1e79,   1e80,   1e81,   1e82,   1e83,   1e84,   1e85,   1e86,   1e87,   1e88,
    1e89,   1e90,   1e91,   1e92,   1e93,   1e94,   1e95,   1e96,   1e97,   1e98,   1e99};
constexpr std::size_t scale_count = std::size(powers_of_ten);
static_assert(scale_count == scale_bias + 100, "one power for each exponent");
constexpr std::size_t negated_scales = 256;

constexpr std::array<double, negated_scales + scale_count> make_scales() {
  std::array<double, negated_scales + scale_count> s{};
  for (std::size_t k = 0; k < scale_count; ++k) {
    s[k] = powers_of_ten[k];
    s[k + negated_scales] = -s[k];
  }
  return s;
}

constexpr std::array<double, negated_scales + scale_count> scales = make_scales();

// What a character can be in a short number besides a digit or a point.
enum : unsigned char { sign_shape = 1, minus_shape = 2, letter_shape = 4 };

constexpr std::array<unsigned char, 256> make_shapes() {
  std::array<unsigned char, 256> s{};
  s['+'] = sign_shape;
  s['-'] = sign_shape | minus_shape;
  s['e'] = s['E'] = s['d'] = s['D'] = letter_shape;
  return s;
}

constexpr std::array<unsigned char, 256> shapes = make_shapes();

lane_inline unsigned shape_of(char c) { return shapes[static_cast<unsigned char>(c)]; }

// The low n bytes of a word, n <= 8.
constexpr std::uint64_t low_bytes[] = {0,
                                       0xFF,
                                       0xFFFF,
                                       0xFFFFFF,
                                       0xFFFFFFFF,
                                       0xFFFFFFFFFF,
                                       0xFFFFFFFFFFFF,
                                       0xFFFFFFFFFFFFFF,
                                       0xFFFFFFFFFFFFFFFF};

#if defined(__x86_64__) && !defined(TXT2DATASET_PLAIN_LANE_ONLY)
// Where the lane gathers the digits of a mantissa with a byte shuffle:
// gather_index[digits][fraction] has in lane k the position of the text
// byte that becomes its digit, the last one in lane 15, each fraction digit
// one place on for the point; a negative position gives a zero.
struct gather_table {
  alignas(16) signed char index[17][17][16];
};

constexpr gather_table make_gather_index() {
  gather_table t{};
  for (int digits = 0; digits <= 16; ++digits)
    for (int fraction = 0; fraction <= 16; ++fraction)
      for (int k = 0; k < 16; ++k)
        t.index[digits][fraction][k] =
            static_cast<signed char>(k - 16 + digits + (k >= 16 - fraction ? 1 : 0));
  return t;
}

constexpr gather_table gather_index = make_gather_index();
#endif

// Bit k set when p[k] is a blank (space, tab, carriage return), k < 64.
lane_inline std::uint64_t blank_mask(const char *p) {
  std::uint64_t mask = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i cr = _mm_set1_epi8('\r');
  for (unsigned k = 0; k < 64; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
    const __m128i b = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)),
                                   _mm_cmpeq_epi8(v, cr));
    mask |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(b))} << k;
  }
#else
  for (unsigned k = 0; k < 64; ++k) mask |= std::uint64_t{class_of(p[k]) == blank} << k;
#endif
  return mask;
}

struct lane_state {
  const char *p;
  float *out;
  int left;  // values the read still wants
  bool null_at_comma;  // as in read_row
};

namespace plain_code {
#define lane_code lane_inline
#define TXT2DATASET_LANE_SHUFFLE 0
#include "number_lane.inc"
#undef TXT2DATASET_LANE_SHUFFLE
#undef lane_code
}  // namespace plain_code

__attribute__((noinline)) void plain_lane(lane_state &s, const char *lane_end,
                                          std::ptrdiff_t stride) {
  plain_code::lane(s, lane_end, stride);
}

#if defined(__x86_64__) && !defined(TXT2DATASET_PLAIN_LANE_ONLY)
namespace wide_code {
#define lane_code __attribute__((always_inline, target("avx2,bmi,bmi2,lzcnt,popcnt"))) inline
#define TXT2DATASET_LANE_SHUFFLE 1
#include "number_lane.inc"
#undef TXT2DATASET_LANE_SHUFFLE
#undef lane_code
}  // namespace wide_code

// The same lane where the processor has AVX2 and BMI2: shifts by a count in
// any register, three-operand vector instructions and byte shuffles take
// fewer instructions.  Tests also run a reader built without it.
__attribute__((noinline, target("avx2,bmi,bmi2,lzcnt,popcnt"))) void wide_lane(
    lane_state &s, const char *lane_end, std::ptrdiff_t stride) {
  wide_code::lane(s, lane_end, stride);
}

void fast_lane(lane_state &s, const char *lane_end, std::ptrdiff_t stride) {
  static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
                           __builtin_cpu_supports("popcnt");
  if (wide) wide_lane(s, lane_end, stride);
  else plain_lane(s, lane_end, stride);
}
#else
void fast_lane(lane_state &s, const char *lane_end, std::ptrdiff_t stride) {
  plain_lane(s, lane_end, stride);
}
#endif
#endif

}  // namespace

matrix_reader::matrix_reader(std::size_t buffer_size)
    : buf_(static_cast<char *>(std::malloc(std::max<std::size_t>(buffer_size, 1)))),
      buf_size_(std::max<std::size_t>(buffer_size, 1)) {
  if (!buf_) throw std::bad_alloc();
}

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
  if (keep_from > 0 && kept > 0) std::memmove(buf_.get(), buf_.get() + keep_from, kept);
  pos_ -= keep_from;
  end_ = kept;
  if (kept == buf_size_) {
    char *const grown = static_cast<char *>(std::realloc(buf_.get(), buf_size_ * 2));
    if (grown == nullptr) throw std::bad_alloc();
    (void)buf_.release();  // realloc has freed it or kept it as grown
    buf_.reset(grown);
    buf_size_ *= 2;
  }
  ssize_t n;
  do {
    n = ::read(fd_.get(), buf_.get() + end_, buf_size_ - end_);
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
    const char *data = buf_.get();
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
  token = std::string_view(buf_.get() + start, p - start);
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
  if (!(flags & d_exponent)) return number(t.data(), t.data() + t.size(), token, value);
  // A payload's hex digits may hold a d, which is no exponent there.
  if (payload_nan(t.data(), t.data() + t.size(), value)) return read_status::ok;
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
  return number(copy, copy + t.size(), token, value);
}

read_status matrix_reader::number(const char *first, const char *last, std::string_view token,
                                  float &value) {
  switch (full_parse(first, last, value)) {
    case parsed::number: return read_status::ok;
    case parsed::out_of_range: return bad_token("value beyond the float range", token);
    case parsed::not_number: break;
  }
  return bad_token("not a number", token);
}

// Stores one token's values from element done on, counting them in done.
read_status matrix_reader::store_token(std::string_view token, unsigned flags, float *first,
                                       std::ptrdiff_t stride, int &done, int n2) {
  float value;
  if (flags == token_char) {
    const read_status s = number(token.data(), token.data() + token.size(), token, value);
    if (s != read_status::ok) return s;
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
      const void *nl = std::memchr(buf_.get() + pos_, '\n', end_ - pos_);
      if (nl != nullptr) {
        pos_ = static_cast<std::size_t>(static_cast<const char *>(nl) - buf_.get()) + 1;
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

// Where one read stands: where its values go, how many it has, and what a
// comma means next (a null at the start of the read and after a comma, a
// plain separator after a value).
struct matrix_reader::row_progress {
  float *first;
  std::ptrdiff_t stride;
  int n2;
  int done = 0;
  bool null_at_comma = true;
  // General steps before the fast lane is tried again, and lane runs in a
  // row that took no value: text the lane cannot take (long numbers, say)
  // should not pay for trying it at every token.
  int lane_pause = 0;
  int lane_misses = 0;
};

read_status matrix_reader::read_empty_row() {
  // Even an empty read takes a line, so there must be one.
  if (pos_ == end_) {
    const int got = fill(end_);
    if (got < 0) return read_status::read_failed;
    if (got == 0) return end_of_file();
  }
  return skip_line();
}

#ifdef TXT2DATASET_FAST_LANE
bool matrix_reader::fast_lane_step(row_progress &row) {
  // Away from the buffer's end, the fast lane takes what it can; the
  // general step takes one item of the rest, then the lane again.
  if (row.lane_pause > 0) {
    --row.lane_pause;
    return false;
  }
  if (end_ - pos_ <= fast_lane_margin) return false;
  const char *const data = buf_.get();
  lane_state lane{data + pos_, row.first + row.done * row.stride, row.n2 - row.done,
                  row.null_at_comma};
  fast_lane(lane, data + end_ - fast_lane_margin, row.stride);
  pos_ = static_cast<std::size_t>(lane.p - data);
  row.null_at_comma = lane.null_at_comma;
  if (lane.left == row.n2 - row.done) {
    if (++row.lane_misses == 2) {
      row.lane_misses = 0;
      row.lane_pause = 64;
    }
    return false;
  }
  row.lane_misses = 0;
  row.done = row.n2 - lane.left;
  return row.done == row.n2;
}
#else
bool matrix_reader::fast_lane_step(row_progress &) { return false; }
#endif

bool matrix_reader::general_step(row_progress &row, read_status &result) {
  if (pos_ == end_) {
    const int got = fill(end_);
    if (got < 0) {
      result = read_status::read_failed;
      return true;
    }
    if (got == 0) {
      result = end_of_file();
      return true;
    }
  }
  switch (class_of(buf_[pos_])) {
    case blank: ++pos_; return false;
    case line_end:
      ++pos_;
      ++line_;
      return false;
    case comma:
      ++pos_;
      if (row.null_at_comma && ++row.done == row.n2) break;
      row.null_at_comma = true;
      return false;
    case slash: ++pos_; break;
    default: {
      float value;
      const char *data = buf_.get();
      const char *stop = parse_plain(data + pos_, data + end_, value);
      if (stop != nullptr && stop < data + end_ && (class_of(*stop) & separator_bit)) {
        row.first[row.done++ * row.stride] = value;
        pos_ = static_cast<std::size_t>(stop - data);
      } else {
        // Split by the buffer's end, or not a plain number.
        std::string_view token;
        unsigned flags;
        read_status s = take_token(token, flags);
        if (s == read_status::ok)
          s = store_token(token, flags, row.first, row.stride, row.done, row.n2);
        if (s != read_status::ok) {
          result = s;
          return true;
        }
      }
      if (row.done == row.n2) break;
      row.null_at_comma = false;
      return false;
    }
  }
  result = skip_line();
  return true;
}

read_status matrix_reader::read_row(float *first, std::ptrdiff_t stride, int n2) {
  if (n2 < 1) return read_empty_row();
  row_progress row{first, stride, n2};
  for (;;) {
    if (fast_lane_step(row)) return skip_line();
    read_status result;
    if (general_step(row, result)) return result;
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
    else if (s != read_status::ok) message = reader.message();
  }
  if (s == read_status::open_failed) message = reader.message();
  return s;
}

}  // namespace txt2dataset
