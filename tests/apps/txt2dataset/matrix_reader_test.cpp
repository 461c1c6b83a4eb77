#include "matrix_reader.h"

#include <fast_float/fast_float.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/child.h"
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

using txt2dataset::matrix_reader;
using txt2dataset::read_matrix;
using txt2dataset::read_status;

constexpr float K = -7.25f;  // what every element holds before a read
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A fixed-seed generator of numbers below a bound, so every run reads the
// same texts.
struct random_below {
  unsigned long long state;
  unsigned long long operator()(unsigned long long bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 17) % bound;
  }
};

// Values listed row by row (n2 to a row) as the reader stores them: axis 1
// down the rows.
std::vector<float> column_major(const std::vector<float> &rows, int n2) {
  const int n1 = static_cast<int>(rows.size() / static_cast<std::size_t>(n2));
  std::vector<float> out(rows.size());
  for (int i = 0; i < n1; ++i)
    for (int j = 0; j < n2; ++j) out[i + j * n1] = rows[static_cast<std::size_t>(i) * n2 + j];
  return out;
}

// Small buffers force refills inside tokens, blank runs and line ends.
const std::size_t buffer_sizes[] = {1, 2, 3, 5, 7, 64, matrix_reader::default_buffer_size};

// Same value: NaNs match NaNs, and the sign of zeros and NaNs counts.
bool same(float a, float b) {
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

// Reads text as an n1 x n2 matrix and compares it with expected, element
// by element (column-major).
void expect_read_as(const std::string &text, int n1, int n2, const std::vector<float> &expected) {
  rux::test::temp_dir dir;
  const std::string path = dir.write("m.txt", text);
  std::vector<float> a(n1 * n2, K);
  std::string message;
  ASSERT_EQ(read_matrix(path, a.data(), n1, n2, message), read_status::ok) << message;
  for (int k = 0; k < n1 * n2; ++k)
    ASSERT_TRUE(same(a[k], expected[k])) << "row " << k % n1 + 1 << " column " << k / n1 + 1
                                         << ": got " << a[k] << ", expected " << expected[k];
}

struct reader_case {
  const char *name;
  std::string text;
  int n1, n2;
  std::vector<float> rows;  // expected matrix, row by row
  read_status status = read_status::ok;
  std::vector<std::string> message = {};  // parts the error message holds
};

// clang-format off
const reader_case cases[] = {
    {"one row per line", "1 2 3\n4 5 6\n", 2, 3, {1, 2, 3, 4, 5, 6}},
    {"number forms", "12 -0.5 3.25E-4 1.5d2 +7 .5 5. -1.5D-2 2e+1 -0 007\n", 1, 11,
     {12, -0.5f, 3.25e-4f, 150, 7, 0.5f, 5, -1.5e-2f, 20, -0.0f, 7}},
    {"exponent letters in either case", "1e2 1E2 1d2 1D2 1.0d+2 1.0D-2 +2.5d0\n", 1, 7,
     {100, 100, 100, 100, 100, 0.01f, 2.5f}},
    // Halfway cases, the exact float powers, the double path's halfway
    // guard, mantissas past 2^53 and past 19 digits.
    {"correctly rounded to float",
     "16777217 0.1 1e-45 3.4028235e38 -3.4028235e38 1.000000059604644775390625 "
     "1.00000005960464477539062500001 "
     "1.000000059604644775390625000000000000000000000000000000000000000000000000001D0 "
     "16777219 7.676827669143677 3.191778613281250001e4 18446744073709551621 "
     "0.18446744073709551621 -1e-50\n", 1, 14,
     {16777216.0f, 0.1f, 1e-45f, 3.4028235e38f, -3.4028235e38f, 1.0f, 1.0000001f, 1.0000001f,
      16777220.0f, 7.676827907562256f, 31917.787109375f, 18446744073709551616.0f,
      0.18446744073709551621f, -0.0f}},
    // Long mantissas just below a power of two round up to it.
    {"rounded up to a power of two",
     "0.99999999 1.99999999E+00 3.99999999 16777215.9 -0.499999999999 1.07374182E+09 "
     "-9.31322574E-10\n", 1, 7,
     {1, 2, 4, 16777216.0f, -0.5f, 1073741824.0f, -0x1p-30f}},
    {"infinity and not-a-number spellings", "inf -Inf +INF infinity -InFiNiTy nan NaN -nan +NAN\n",
     1, 9, {inf, -inf, inf, inf, -inf, nan, nan, -nan, nan}},
    {"separators: blank runs, tabs, commas with or without blanks", "1,2 , 3\t\t4 ,5,  6   7\n",
     1, 7, {1, 2, 3, 4, 5, 6, 7}},
    {"CRLF line ends", "1 2\r\n3 4\r\n", 2, 2, {1, 2, 3, 4}},
    {"a lone carriage return is a blank", "1\r2\n3\r4\n", 2, 2, {1, 2, 3, 4}},
    {"rows spread over several lines", "1\n2\n\n3\n4 5\n6\n", 2, 3, {1, 2, 3, 4, 5, 6}},
    {"end of line after a comma is no null", "1,\n2,\n3\n", 1, 3, {1, 2, 3}},
    {"comma starting a continuation line is no null", "1\n,2\n,3\n", 1, 3, {1, 2, 3}},
    {"last line without a line end", "1 2\n3 4", 2, 2, {1, 2, 3, 4}},
    {"extra values ignored, next row on the next line", "1 2 3 99 98\n4 5 6 zz\n", 2, 3,
     {1, 2, 3, 4, 5, 6}},
    {"lines after row n1 never read", "1 2\n3 4\nnot read\n", 2, 2, {1, 2, 3, 4}},
    {"rest of the last value's line skipped mid-row", "1\n2 3 4\n5 6 7\n", 2, 3,
     {1, 2, 3, 5, 6, 7}},
    {"repeat counts", "3*0.5 2*1d1\n", 1, 5, {0.5f, 0.5f, 0.5f, 10, 10}},
    {"repeat beyond the row is cut there", "4*2 9\n7 8 9\n", 2, 3, {2, 2, 2, 7, 8, 9}},
    {"huge repeat count", "99999999999999999999*1\n", 1, 2, {1, 1}},
    {"repeated null keeps values", "2* 3 4\n1,2*,4\n", 2, 4, {K, K, 3, 4, 1, K, K, 4}},
    {"repeated null then slash", "1 2*/ 9\n", 1, 4, {1, K, K, K}},
    {"nulls between commas keep values", "1,,3\n1 , , 3\n", 2, 3, {1, K, 3, 1, K, 3}},
    {"leading comma is a null", ",2,3\n , 5, 6\n", 2, 3, {K, 2, 3, K, 5, 6}},
    {"null as the last value ends the row", "1,,9\n5 6\n", 2, 2, {1, K, 5, 6}},
    {"slash ends the row, rest of line dropped", "1 /9 9\n4 5 6\n", 2, 3, {1, K, K, 4, 5, 6}},
    {"slash right after a value", "1 2/3\n/\n", 2, 3, {1, 2, K, K, K, K}},
    {"slash on a continuation line", "1\n2/\n3 4 5\n", 2, 3, {1, 2, K, 3, 4, 5}},
    {"n1 = 0 reads nothing", "not a number\n", 0, 3, {}},
    {"negative n1 reads nothing", "not a number\n", -2, 3, {}},
    {"n2 = 0 consumes one line per read", "x y z\n\n", 2, 0, {}},
    {"negative n2 consumes one line per read", "x\ny", 2, -1, {}},

    {"short file", "1 2\n3\n", 2, 2, {}, read_status::short_file,
     {"after line 2", "before row 2 of 2"}},
    {"short file without a final line end", "1 2\n3", 2, 2, {}, read_status::short_file,
     {"after line 2", "row 2 of 2"}},
    {"empty file", "", 1, 1, {}, read_status::short_file, {"after line 0", "row 1 of 1"}},
    {"slash does not excuse missing rows", "1/\n", 2, 2, {}, read_status::short_file,
     {"row 2 of 2"}},
    {"n2 = 0 still needs a line per read", "a\n", 2, 0, {}, read_status::short_file,
     {"after line 1", "row 2 of 2"}},
    {"bad value mid-row is located", "1 2 3\n4 1.2.3 6\n", 2, 3, {}, read_status::bad_value,
     {"line 2", "not a number", "\"1.2.3\""}},
    {"bad value on a continuation line", "1\n\n2 x\n", 1, 3, {}, read_status::bad_value,
     {"line 3", "\"x\""}},
    {"zero repeat count", "0*5 1\n", 1, 2, {}, read_status::bad_value,
     {"bad repeat count", "\"0*5\""}},
    {"negative repeat count", "-2*5 1\n", 1, 2, {}, read_status::bad_value,
     {"bad repeat count", "\"-2*5\""}},
    {"repeat without a count", "*5 1\n", 1, 2, {}, read_status::bad_value, {"bad repeat count"}},
    {"repeat of garbage", "3*x\n", 1, 2, {}, read_status::bad_value,
     {"not a number", "\"3*x\""}},
    {"repeat of a repeat", "2*3*4\n", 1, 2, {}, read_status::bad_value, {"\"2*3*4\""}},
    {"value beyond the float range", "1 2\n3 1e39\n", 2, 2, {}, read_status::bad_value,
     {"line 2", "value beyond the float range: \"1e39\""}},
    {"negative value beyond the float range", "-3.5e38\n", 1, 1, {}, read_status::bad_value,
     {"line 1", "float range: \"-3.5e38\""}},
    {"value beyond the double range", "1 1e400\n", 1, 2, {}, read_status::bad_value,
     {"float range: \"1e400\""}},
    {"D exponent beyond the float range", "+1D39\n", 1, 1, {}, read_status::bad_value,
     {"float range: \"+1D39\""}},
    {"repeated value beyond the float range", "2*.5e39\n", 1, 2, {}, read_status::bad_value,
     {"float range: \"2*.5e39\""}},
    {"runaway token", std::string(70000, '7') + "\n", 1, 1, {}, read_status::bad_value,
     {"value longer than 65536 characters", "line 1"}},
};
// clang-format on

std::string describe(const reader_case &c, std::size_t buffer_size) {
  return std::string(c.name) + ", buffer of " + std::to_string(buffer_size);
}

TEST(MatrixReader, FormatCases) {
  rux::test::temp_dir dir;
  for (const reader_case &c : cases) {
    const std::string path = dir.write("m.txt", c.text);
    const std::size_t count = static_cast<std::size_t>(std::max(c.n1, 0)) * std::max(c.n2, 0);
    for (const std::size_t buffer_size : buffer_sizes) {
      SCOPED_TRACE(describe(c, buffer_size));
      std::vector<float> a(count + 1, K);
      std::string message;
      const read_status s = read_matrix(path, a.data(), c.n1, c.n2, message, buffer_size);
      ASSERT_EQ(s, c.status) << message;
      if (s != read_status::ok) {
        EXPECT_NE(message.find(path), std::string::npos) << message;
        for (const std::string &part : c.message)
          EXPECT_NE(message.find(part), std::string::npos) << message;
        continue;
      }
      ASSERT_EQ(c.rows.size(), count);
      for (int i = 0; i < c.n1; ++i)
        for (int j = 0; j < c.n2; ++j)
          EXPECT_TRUE(same(a[i + j * c.n1], c.rows[i * c.n2 + j]))
              << "row " << i + 1 << " column " << j + 1 << ": got " << a[i + j * c.n1]
              << ", expected " << c.rows[i * c.n2 + j];
      EXPECT_TRUE(same(a[count], K)) << "wrote past the matrix";
    }
  }
}

TEST(MatrixReader, MalformedNumbersAreReportedWithLineAndText) {
  const char *bad[] = {"-",     "+",       ".",    "-.",   "1e",      "1e+", "e5",
                       "1d",    "d2",      "1.5x", "+-1",  "--1",     "++1", "0x10",
                       "1.0q3", "infinit", "infx", "nanx", "1.5e3.2", "abc", "1e5d"};
  rux::test::temp_dir dir;
  for (const char *token : bad) {
    const std::string text = token;
    const std::string path = dir.write("m.txt", "1 2\n3 " + text + "\n");
    for (const std::size_t buffer_size : buffer_sizes) {
      SCOPED_TRACE(text + ", buffer of " + std::to_string(buffer_size));
      std::vector<float> a(4, K);
      std::string message;
      ASSERT_EQ(read_matrix(path, a.data(), 2, 2, message, buffer_size), read_status::bad_value);
      EXPECT_NE(message.find(path + ", line 2: not a number: \"" + text + "\""), std::string::npos)
          << message;
    }
  }
}

TEST(MatrixReader, MatrixIsColumnMajorWithTextColumnsAsTraces) {
  rux::test::temp_dir dir;
  const std::string path = dir.write("m.txt", "11 12 13\n21 22 23\n");
  std::vector<float> a(6, K);
  std::string message;
  ASSERT_EQ(read_matrix(path, a.data(), 2, 3, message), read_status::ok) << message;
  EXPECT_EQ(a, (std::vector<float>{11, 21, 12, 22, 13, 23}));
}

TEST(MatrixReader, LaterFileKeepsWhatItDoesNotSupply) {
  rux::test::temp_dir dir;
  const std::string first = dir.write("a.txt", "1 2 3\n4 5 6\n");
  const std::string second = dir.write("b.txt", "10,,30\n/\n");
  std::vector<float> a(6, 0.0f);
  std::string message;
  ASSERT_EQ(read_matrix(first, a.data(), 2, 3, message), read_status::ok) << message;
  ASSERT_EQ(read_matrix(second, a.data(), 2, 3, message), read_status::ok) << message;
  EXPECT_EQ(a, (std::vector<float>{10, 4, 2, 5, 30, 6}));
}

TEST(MatrixReader, EmptyReadConsumesExactlyOneLine) {
  rux::test::temp_dir dir;
  const std::string path = dir.write("m.txt", "1 2 3\n4 5\n6 7\n");
  matrix_reader reader(2);
  ASSERT_EQ(reader.open(path), read_status::ok);
  float row[2] = {K, K};
  ASSERT_EQ(reader.read_row(row, 1, 0), read_status::ok);
  ASSERT_EQ(reader.read_row(row, 1, -3), read_status::ok);
  ASSERT_EQ(reader.read_row(row, 1, 2), read_status::ok);
  EXPECT_EQ(row[0], 6);
  EXPECT_EQ(row[1], 7);
  EXPECT_EQ(reader.read_row(row, 1, 0), read_status::short_file);
}

// Many rows of mixed forms and separators, read with buffers that split
// them everywhere, give exactly the values written.
TEST(MatrixReader, GeneratedTextSurvivesEveryBufferSplit) {
  const int n1 = 150, n2 = 7;
  std::vector<float> expected(n1 * n2);
  std::string text;
  unsigned state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return (state >> 8) & 0xffff;
  };
  const char *separators[] = {" ", "  ", "\t", ",", " , ", "\n", " \r\n"};
  char word[64];
  for (int i = 0; i < n1; ++i) {
    for (int j = 0; j < n2; ++j) {
      const float v = (static_cast<float>(next()) - 32768.0f) / 8.0f;  // exact in every form below
      expected[i + j * n1] = v;
      switch (next() % 4) {
        case 0: std::snprintf(word, sizeof word, "%.6E", v); break;
        case 1:
          std::snprintf(word, sizeof word, "%.8e", v);
          *std::strchr(word, 'e') = (next() % 2) ? 'd' : 'D';
          break;
        case 2: std::snprintf(word, sizeof word, "%.3f", v); break;
        default:
          std::snprintf(word, sizeof word, "%d", static_cast<int>(v * 8));
          expected[i + j * n1] = v * 8;
      }
      text += word;
      text += j + 1 < n2 ? separators[next() % 7] : "\n";
    }
  }
  rux::test::temp_dir dir;
  const std::string path = dir.write("m.txt", text);
  // 65 to 130: whole blocks of short numbers are read at once only well
  // inside the buffer, so these switch between that and the general path
  // every few values.
  for (const std::size_t buffer_size :
       {std::size_t{1}, std::size_t{3}, std::size_t{13}, std::size_t{65}, std::size_t{97},
        std::size_t{130}, std::size_t{4096}}) {
    SCOPED_TRACE("buffer of " + std::to_string(buffer_size));
    std::vector<float> a(n1 * n2, K);
    std::string message;
    ASSERT_EQ(read_matrix(path, a.data(), n1, n2, message, buffer_size), read_status::ok)
        << message;
    EXPECT_EQ(a, expected);
  }
}

// Random decimals of up to 20 digits in every exponent form read exactly as
// the reference parser reads the same text (correct rounding to float).
TEST(MatrixReader, AgreesWithReferenceParser) {
  const int n2 = 8, n1 = 4000;
  std::string text;
  std::vector<float> expected(n1 * n2);
  random_below next{99};
  const char letters[] = "eEdD";
  for (int i = 0; i < n1; ++i) {
    for (int j = 0; j < n2; ++j) {
      // Values beyond the float range are errors; those are drawn again.
      std::string word;
      float v;
      do {
        std::string digits;
        const int length = 1 + static_cast<int>(next(20));
        for (int k = 0; k < length; ++k) digits += static_cast<char>('0' + next(10));
        word = next(2) ? "-" : "";
        const std::size_t point = next(digits.size() + 1);
        word += digits.substr(0, point) + "." + digits.substr(point);
        const int exponent = static_cast<int>(next(81)) - 40;
        std::string reference = word + "e" + std::to_string(exponent);
        if (next(3)) word += letters[next(4)] + std::to_string(exponent);
        else reference = word;
        fast_float::from_chars(reference.data(), reference.data() + reference.size(), v);
      } while (std::isinf(v));
      expected[i + j * n1] = v;
      text += word + (j + 1 < n2 ? " " : "\n");
    }
  }
  expect_read_as(text, n1, n2, expected);
}

// Well inside a large buffer, short numbers take a faster path than near
// its end; with a 1-byte buffer every token takes the general one.  Each
// token, valid or not, stands in long rows at the start and in the middle,
// and both reads must give the same status, message and values.
TEST(MatrixReader, FastPathAgreesWithGeneralPath) {
  const char *tokens[] = {
      // plain forms and signs
      "0", "-0", "+0", "7", "-7", "+7", "007", ".5", "-.5", "+.5", "5.", "-5.", "0.000001",
      "+99.99999", "8388608.5", "0.1", "0.3",
      // digit runs around one 8-byte word, 16 bytes and 2^53
      "12345678", "-12345678", "123456789", "1.2345678", "1234567.8", "12345678.1",
      "1234567890123456", "-1234567.12345678", "12345678.12345678", "1234567.123456789",
      "9007199254740992", "9007199254740993", "12345678901234567", "0.18446744073709551621",
      "9054471930333072.", "-905447193033307.2", "123456789012345.6", "1234567890123456e-5",
      "-1.23456789E+38", "3.40282347E+38", "3.40282357E+38", "3.40282367E+38", "1.17549435E-38",
      "1.17549421E-38", "7.00649232E-46", "0.00000000E+00",
      // exponents: letters, signs, one to four digits, the edges of 10^22
      "1e5", "1E5", "1d5", "1D5", "1e+5", "1e-5", "1e05", "1E-05", "1.5D+10", "-9.999999E-12",
      "9.999999e-22", "1e22", "1e-22", "1e23", "1e-23", "1.5e-30", "12345678e-30", "1e+005",
      "1e0005", "1.0e00", "1234.5678e-3", "3.191778613281250001e4",
      // one-digit exponents, one for each separator after them
      "2.5d2", "-1E+1", "7e0", "3.25e-2", "1.5D+2", "4e1", "6E-1", "8d+1",
      // halfway and range edges of float
      "16777217", "16777219", "3.4028235e38", "3.4028236e38", "1e39", "1e-45", "7.006492e-46",
      // not numbers: each must fail alike
      "-", "+", ".", "-.", "e5", "1e", "1e+", "1e-", "1.5x", "1..5", "1.2.3", "--1", "+-1", "1-",
      "1+2", "1e5.", "1e5e5", "1ee5", "1d", "0x10", "1e5d", "12-", "1.5e+-3",
      // other list-directed items
      "inf", "-inf", "nan", "3*1.5", "2*", "2*3*4", ",", "/"};
  // Every separator, and a null (", , "), stands somewhere in each row.
  const char *separators[] = {" ", "\t", ",", "  ", " , ", " \r", ", ", ", , "};
  const int kinds = 8;
  const int pad = 24;  // values on each side, well over one 64-byte block
  auto padding = [&](int from) {
    std::string text;
    for (int j = 0; j < pad; ++j) text += std::string("0.25") + separators[(from + j) % kinds];
    return text;
  };
  // Items in a row: the values, the token and the nulls in the paddings.
  const int n1 = 2, n2 = 2 * pad + 1 + 2 * (pad / kinds);
  rux::test::temp_dir dir;
  int k = 0;
  for (const char *token : tokens) {
    const std::string sep = separators[k % kinds];
    const std::string text = std::string(token) + sep + padding(k) + padding(k + 1) + "\n" +
                             padding(k + 2) + token + sep + padding(k + 3) + "\n";
    ++k;
    const std::string path = dir.write("m.txt", text);
    SCOPED_TRACE(std::string("token \"") + token + "\", separator \"" + sep + "\"");
    std::vector<float> general(n1 * n2, K), fast(n1 * n2, K);
    std::string general_message, fast_message;
    const read_status general_status =
        read_matrix(path, general.data(), n1, n2, general_message, 1);
    const read_status fast_status = read_matrix(path, fast.data(), n1, n2, fast_message);
    ASSERT_EQ(fast_status, general_status) << fast_message << " / " << general_message;
    if (general_status != read_status::ok) {
      EXPECT_EQ(fast_message, general_message);
      continue;
    }
    for (int e = 0; e < n1 * n2; ++e)
      EXPECT_TRUE(same(fast[e], general[e])) << "row " << e % n1 + 1 << " column " << e / n1 + 1
                                             << ": " << fast[e] << " against " << general[e];
  }
}

// The halfway points between floats of 1 to 6 fraction bits, written out
// exactly, and their neighbours one unit away in the last digit, read as
// the reference parser reads them (ties to even).  Most are short enough
// for the fast path, whose inexact powers of ten must not tip them over.
TEST(MatrixReader, HalfwayPointsAreRoundedCorrectly) {
  const int n2 = 8, n1 = 4000;
  std::string text;
  std::vector<float> expected(n1 * n2);
  random_below next{7};
  const char *exponents[][2] = {{"e1", "E+01"}, {"d-1", "D-01"}};
  char word[64];
  for (int i = 0; i < n1; ++i) {
    for (int j = 0; j < n2; ++j) {
      // Floats from 2^(24 - q) to 2^(25 - q) are q - 1 bits apart.
      const int q = 1 + static_cast<int>(next(6));
      const double f = std::ldexp(static_cast<double>((1u << 23) + next(1u << 23)), 1 - q);
      std::snprintf(word, sizeof word, "%.*f", q, f + std::ldexp(1.0, -q));
      std::string digits = word;
      const unsigned long long step = next(3);
      if (step == 1 && digits.back() != '9') ++digits.back();
      if (step == 2 && digits.back() != '0') --digits.back();
      // As it is, or with the point one place over and an exponent.
      std::string token = digits;
      const unsigned long long form = next(3);
      if (form != 0) {
        const std::size_t point = token.find('.');
        token.erase(point, 1);
        token.insert(form == 1 ? point - 1 : point + 1, ".");
        token += exponents[form - 1][next(2)];
      }
      if (next(2)) token.insert(0, "-");
      std::string reference = token;
      for (char &c : reference)
        if (c == 'd' || c == 'D' || c == 'E') c = 'e';
      float v;
      fast_float::from_chars(reference.data(), reference.data() + reference.size(), v);
      expected[i + j * n1] = v;
      text += token + (j + 1 < n2 ? " " : "\n");
    }
  }
  expect_read_as(text, n1, n2, expected);
}

// The float the reference parser makes of a token (E or D exponent).
float reference(std::string token) {
  for (char &c : token)
    if (c == 'd' || c == 'D') c = 'e';
  const char *first = token.c_str() + (token[0] == '+');
  float v = K;
  fast_float::from_chars(first, token.c_str() + token.size(), v);
  return v;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Reads text as n1 x n2 with each buffer size and compares every element bit
// for bit with expected (column-major), stopping at the first difference.
void expect_every_buffer_reads(const std::string &text, int n1, int n2,
                               const std::vector<float> &expected,
                               std::initializer_list<std::size_t> sizes) {
  rux::test::temp_dir dir;
  const std::string path = dir.write("m.txt", text);
  for (const std::size_t buffer_size : sizes) {
    SCOPED_TRACE("buffer of " + std::to_string(buffer_size));
    std::vector<float> a(static_cast<std::size_t>(n1) * n2 + 1, K);
    std::string message;
    ASSERT_EQ(read_matrix(path, a.data(), n1, n2, message, buffer_size), read_status::ok)
        << message;
    for (int k = 0; k < n1 * n2; ++k)
      ASSERT_TRUE(same_bits(a[k], expected[k])) << "row " << k % n1 + 1 << " column " << k / n1 + 1
                                                << ": got " << a[k] << ", expected " << expected[k];
    EXPECT_TRUE(same_bits(a[n1 * n2], K)) << "wrote past the matrix";
  }
}

// Mantissas of every length from 1 to 20 digits, the point anywhere, with
// exponents at the edges of the exact powers of ten, of the float range and
// of its subnormals, read as the reference parser reads them, in the fast
// lane and in the general path alike.
TEST(MatrixReader, LongMantissasAndExponentsAtTheRangeEdgesMatchTheReference) {
  const int exponents[] = {-66, -65, -60, -46, -45, -44, -40, -39, -38, -37, -31,
                           -23, -22, -18, -17, -11, -10, -9,  -1,  0,   1,   9,
                           10,  11,  17,  22,  23,  24,  30,  31,  36,  37,  38};
  const char letters[] = "EeDd";
  random_below next{2024};
  std::vector<std::string> tokens;
  for (int digits = 1; digits <= 20; ++digits)
    for (const int exponent : exponents)
      for (int repeat = 0; repeat < 3; ++repeat) {
        std::string mantissa;
        for (int k = 0; k < digits; ++k) mantissa += static_cast<char>('0' + next(10));
        // A leading 1 to 9 keeps the value at 10^exponent.
        mantissa[0] = static_cast<char>('1' + next(9));
        const std::size_t point = next(static_cast<unsigned long long>(digits) + 1);
        std::string token =
            (next(3) == 0 ? "-" : "") + mantissa.substr(0, point) + "." + mantissa.substr(point);
        // The exponent that puts the first digit at 10^exponent, with or
        // without a plus sign, some with a leading zero (2 or 3 digits).
        const int e = exponent - static_cast<int>(point) + 1;
        token += letters[next(4)];
        token += e < 0 ? "-" : (next(2) ? "+" : "");
        if (next(3) == 0) token += '0';
        token += std::to_string(std::abs(e));
        // Beyond the range is an error, tested elsewhere.
        if (!std::isinf(reference(token))) tokens.push_back(token);
      }
  const int n2 = 8;
  const int n1 = static_cast<int>(tokens.size() / n2);
  std::string text;
  std::vector<float> expected(static_cast<std::size_t>(n1) * n2);
  for (int i = 0; i < n1; ++i)
    for (int j = 0; j < n2; ++j) {
      const std::string &token = tokens[static_cast<std::size_t>(i) * n2 + j];
      expected[i + j * n1] = reference(token);
      text += token + (j + 1 < n2 ? " " : "\n");
    }
  expect_every_buffer_reads(text, n1, n2, expected, {1, 97, matrix_reader::default_buffer_size});
}

// Halfway points between floats written out exactly with 9 to 19 digits
// (the floats from 2^k to 2^(k+1), k from 5 to 45, are 2^(k-23) apart),
// and their neighbours one unit away in the last digit: ties go to the
// even float, the rest to the nearer one.
TEST(MatrixReader, HalfwayPointsWithLongMantissasAreRoundedCorrectly) {
  random_below next{31};
  const int n2 = 6;
  std::vector<float> values;
  std::string text;
  char word[80];
  for (int k = 5; k <= 45; ++k)
    for (int repeat = 0; repeat < 30; ++repeat) {
      const double f = std::ldexp(static_cast<double>((1u << 23) + next(1u << 23)), k - 23);
      const double half = f + std::ldexp(1.0, k - 24);
      // Exactly: a binary fraction has as many decimals as fraction bits.
      const int decimals = std::max(0, 24 - k);
      std::snprintf(word, sizeof word, "%.*f", decimals, half);
      std::string digits = word;
      const unsigned long long step = next(3);
      if (step == 1 && digits.back() != '9') ++digits.back();
      if (step == 2 && digits.back() != '0') --digits.back();
      // Fixed, or in E form with one digit before the point.
      std::string token = digits;
      if (next(2)) {
        std::string all = digits;
        const std::size_t dot = all.find('.');
        const int whole = static_cast<int>(dot == std::string::npos ? all.size() : dot);
        if (dot != std::string::npos) all.erase(dot, 1);
        token = all.substr(0, 1) + "." + all.substr(1) + "E" + (whole - 1 < 10 ? "+0" : "+") +
                std::to_string(whole - 1);
      }
      if (next(2)) token.insert(0, "-");
      values.push_back(reference(token));
      text += token + (values.size() % n2 ? " " : "\n");
    }
  ASSERT_EQ(values.size() % n2, 0u);
  const int n1 = static_cast<int>(values.size() / n2);
  const std::vector<float> expected = column_major(values, n2);
  expect_every_buffer_reads(text, n1, n2, expected, {1, matrix_reader::default_buffer_size});
}

// Halfway points between neighbouring floats of every binade of the float
// range, the two ends included, written with 9 to 15 significant digits in
// E form (a little above or below the point), and one unit away in the last
// digit: read as the reference parser reads them, under flush-to-zero as
// the converter runs, in the fast lane and in the general path.
TEST(MatrixReader, ShortMantissasNearHalfwayPointsAcrossTheFloatRangeMatchTheReference) {
  random_below next{4711};
  const int n2 = 8;
  std::vector<float> values;
  std::string text;
  char word[64];
  auto add = [&](const std::string &token) {
    const float v = reference(token);
    if (std::isinf(v)) return;  // beyond the range is an error, tested elsewhere
    values.push_back(v);
    text += token + (values.size() % n2 ? " " : "\n");
  };
  for (int binade = -126; binade <= 127; ++binade)
    for (int repeat = 0; repeat < 40; ++repeat) {
      const double f = std::ldexp(static_cast<double>((1u << 23) + next(1u << 23)), binade - 23);
      const double half = f + std::ldexp(1.0, binade - 24);
      const int digits = 9 + static_cast<int>(next(7));
      std::snprintf(word, sizeof word, "%.*E", digits - 1, next(2) ? half : -half);
      std::string token = word;
      const std::size_t last = token.find('E') - 1;
      const unsigned long long step = next(3);
      if (step == 1 && token[last] != '9') ++token[last];
      if (step == 2 && token[last] != '0') --token[last];
      add(token);
    }
  // Around the smallest normal float and the largest float.
  for (const double edge :
       {std::ldexp(1.0, -126) - std::ldexp(1.0, -150), std::ldexp(1.0, -126),
        std::ldexp(1.0, 128) - std::ldexp(1.0, 103), std::ldexp(1.0, 128) - std::ldexp(1.0, 104)})
    for (int digits = 9; digits <= 15; ++digits) {
      std::snprintf(word, sizeof word, "%.*E", digits - 1, edge);
      add(word);
    }
  while (values.size() % n2) add("1.00000000E+00");
  const int n1 = static_cast<int>(values.size() / n2);
  const std::vector<float> expected = column_major(values, n2);
#if defined(__SSE__)
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8040);
#endif
  expect_every_buffer_reads(text, n1, n2, expected, {1, matrix_reader::default_buffer_size});
#if defined(__SSE__)
  _mm_setcsr(saved);
#endif
}

#if defined(__SSE__)
// The converter flushes subnormal results of float arithmetic to zero
// before it reads; subnormals in the text are still read as the reference
// parser reads them, bit for bit, and so are the normal numbers around them.
TEST(MatrixReader, SubnormalsAreReadExactlyUnderFlushToZero) {
  const char *tokens[] = {"1.40129846E-45", "1e-45",           "7.00649232E-46", "7.00649233E-46",
                          "1.17549421E-38", "-1.17549421E-38", "1.17549435E-38", "1.1754942E-38",
                          "5.87747175E-39", "9.99999997E-39",  "3.5E-42",        "-2.8e-45",
                          "1.0E-46",        "0.00000000E+00",  "123456789e-50",  "1.23456789D-40"};
  const int n2 = static_cast<int>(std::size(tokens));
  const int n1 = 12;
  std::string line;
  std::vector<float> expected(static_cast<std::size_t>(n1) * n2);
  for (int j = 0; j < n2; ++j) {
    line += std::string(tokens[j]) + (j + 1 < n2 ? "  " : "\n");
    for (int i = 0; i < n1; ++i) expected[i + j * n1] = reference(tokens[j]);
  }
  std::string text;
  for (int i = 0; i < n1; ++i) text += line;
  rux::test::temp_dir dir;
  const std::string path = dir.write("m.txt", text);
  for (const std::size_t buffer_size : {std::size_t{1}, matrix_reader::default_buffer_size}) {
    SCOPED_TRACE("buffer of " + std::to_string(buffer_size));
    std::vector<float> a(expected.size(), K);
    std::string message;
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040);
    const read_status s = read_matrix(path, a.data(), n1, n2, message, buffer_size);
    _mm_setcsr(saved);
    ASSERT_EQ(s, read_status::ok) << message;
    for (std::size_t k = 0; k < a.size(); ++k)
      EXPECT_TRUE(same_bits(a[k], expected[k]))
          << tokens[k / n1] << ": got " << a[k] << ", expected " << expected[k];
  }
}
#endif

// Repeats, null repeats, nulls and slashes among long values, in rows that
// buffers of every size split in every place (inside tokens, between a
// count and its value, between the commas of a null, before a slash): each
// read gives the matrix that the items say.
TEST(MatrixReader, ListDirectedItemsSurviveEveryBufferSplit) {
  random_below next{77};
  const int n1 = 60, n2 = 23;
  // What the previous file left: every element not supplied keeps it.
  std::vector<float> before(static_cast<std::size_t>(n1) * n2), expected;
  for (std::size_t k = 0; k < before.size(); ++k) before[k] = static_cast<float>(k) + 0.5f;
  expected = before;
  auto value_text = [&next] {
    char word[48];
    const std::uint32_t bits = (static_cast<std::uint32_t>(next(1u << 31)) & 0x807FFFFF) |
                               static_cast<std::uint32_t>(1 + next(254)) << 23 |
                               static_cast<std::uint32_t>(next(2)) << 31;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    std::snprintf(word, sizeof word, next(4) ? "%.8E" : "%.12e", static_cast<double>(f));
    if (next(5) == 0) *std::strpbrk(word, "eE") = 'D';
    return std::string(word);
  };
  std::string text;
  for (int i = 0; i < n1; ++i) {
    std::string row;
    int j = 0;
    bool first = true;
    while (j < n2) {
      const std::string separator = first ? "" : (next(2) ? ", " : ",");
      first = false;
      const unsigned long long kind = next(10);
      if (kind == 0 && j > 0) {  // a slash: the rest of the row keeps its values
        row += separator + "/ 1 2 3";
        break;
      }
      if (kind == 1 && j + 1 < n2) {  // a null between commas
        row += separator;
        ++j;
        continue;
      }
      if (kind == 2 && j + 1 < n2) {  // a null repeat
        const int r = 1 + static_cast<int>(next(3));
        row += separator + std::to_string(r) + "*";
        j += r;
        continue;
      }
      const std::string v = value_text();
      const int r = kind == 3 ? 1 + static_cast<int>(next(4)) : 1;
      row += separator + (r > 1 ? std::to_string(r) + "*" : "") + v;
      for (int k = 0; k < r && j < n2; ++k, ++j) expected[i + j * n1] = reference(v);
    }
    // A repeat may run past the row; the rest of its line is skipped.
    text += row + (next(3) ? "\n" : " 9.99999999E+37 junk\n");
  }
  rux::test::temp_dir dir;
  const std::string path = dir.write("m.txt", text);
  for (const std::size_t buffer_size :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{13},
        std::size_t{64}, std::size_t{65}, std::size_t{97}, std::size_t{130}, std::size_t{200},
        std::size_t{4096}, matrix_reader::default_buffer_size}) {
    SCOPED_TRACE("buffer of " + std::to_string(buffer_size));
    std::vector<float> a = before;
    std::string message;
    ASSERT_EQ(read_matrix(path, a.data(), n1, n2, message, buffer_size), read_status::ok)
        << message;
    for (std::size_t k = 0; k < a.size(); ++k)
      ASSERT_TRUE(same_bits(a[k], expected[k])) << "row " << k % n1 + 1 << " column " << k / n1 + 1
                                                << ": got " << a[k] << ", expected " << expected[k];
  }
}

TEST(MatrixReader, UnopenableAndUnreadableFilesAreNamed) {
  rux::test::temp_dir dir;
  std::vector<float> a(1, K);
  std::string message;
  EXPECT_EQ(read_matrix(dir.path() + "/absent.txt", a.data(), 1, 1, message),
            read_status::open_failed);
  EXPECT_NE(message.find("cannot open " + dir.path() + "/absent.txt for reading: No such file"),
            std::string::npos)
      << message;
  // A directory opens read-only but cannot be read.
  EXPECT_EQ(read_matrix(dir.path(), a.data(), 1, 1, message), read_status::read_failed);
  EXPECT_NE(message.find("cannot read " + dir.path() + ": Is a directory"), std::string::npos)
      << message;
  EXPECT_EQ(a[0], K);
}

}  // namespace
