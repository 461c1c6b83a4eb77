/*
 * Converts 32-bit samples between host memory and XDR's big-endian form, either through xdr_vector
 * or by reversing the bytes of each word directly in the stream's buffer. The first request for
 * the codec runs both ways over a set of special bit patterns and keeps the swap only if the
 * encoded and decoded bytes all match. code_samples tries the kept way and falls back to
 * xdr_vector when the swap declines. The swap loop itself, AVX2 or plain, is picked once during
 * static initialization by what the CPU supports.
 */
#include "io/xdr_codec.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RUX_X86 1
#endif

namespace rux::io {
namespace {

constexpr u_int kValueSize = 4;

// Reverses the bytes of each 32-bit word; to and from do not overlap.
void swap_words_plain(char *to, const char *from, size_t words) {
  for (size_t i = 0; i < words; ++i) {
    std::uint32_t w;
    std::memcpy(&w, from + i * kValueSize, kValueSize);
    w = __builtin_bswap32(w);
    std::memcpy(to + i * kValueSize, &w, kValueSize);
  }
}

#ifdef RUX_X86
// The target attribute allows AVX2 instructions in this one function, so it must be reached only
// through the CPU test in chosen_swapper.
__attribute__((target("avx2"))) void swap_words_avx2(char *to, const char *from, size_t words) {
  // The shuffle works within each 128-bit half, so the same 16 indices appear twice.
  const __m256i reverse = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                           2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  constexpr size_t kPerVector = 32 / kValueSize;
  size_t i = 0;
  for (; i + kPerVector <= words; i += kPerVector) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + i * kValueSize));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + i * kValueSize),
                        _mm256_shuffle_epi8(v, reverse));
  }
  // Words short of a full vector go through the plain loop: of 19, two vectors take 16 and 3 are
  // left.
  swap_words_plain(to + i * kValueSize, from + i * kValueSize, words - i);
}
#endif

using swapper = void (*)(char *, const char *, size_t);

swapper chosen_swapper() {
#ifdef RUX_X86
  if (__builtin_cpu_supports("avx2")) return swap_words_avx2;
#endif
  return swap_words_plain;
}

const swapper swap_words = chosen_swapper();

// xdr_vector takes its element coder through the variadic procedure type.
xdrproc_t value_coder(sample_kind kind) {
  using any_function = void (*)();
  return kind == sample_kind::xdr_float
             ? reinterpret_cast<xdrproc_t>(reinterpret_cast<any_function>(xdr_float))
             : reinterpret_cast<xdrproc_t>(reinterpret_cast<any_function>(xdr_int));
}

// False means nothing was coded and x has not moved, so code_samples can still hand the same
// values to xdr_vector. No sample_kind is needed, since a float and an int are each one reversed
// word.
bool code_by_swap(XDR *x, char *memory, u_int values) {
  if (x->x_op != XDR_ENCODE && x->x_op != XDR_DECODE) return false;
  // The stream's own buffer, at its position, moved past the values.
  auto *coded = reinterpret_cast<char *>(xdr_inline(x, values * kValueSize));
  if (coded == nullptr) return false;
  if (x->x_op == XDR_ENCODE) swap_words(coded, memory, values);
  else swap_words(memory, coded, values);
  return true;
}

// Bit patterns a codec could get wrong: signed zeros, infinities, quiet and
// signalling NaNs with payloads, denormals, extremes of both kinds.
constexpr std::uint32_t kSpecialWords[] = {
    0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 0x7F800001, 0xFF800001,
    0x7FBFFFFF, 0x7FC12345, 0xFFD0F00D, 0x00000001, 0x80000001, 0x007FFFFF, 0x807FFFFF, 0x00800000,
    0x7F7FFFFF, 0xFF7FFFFF, 0x3F800000, 0x01020304, 0x7FFFFFFF, 0xFFFFFFFF, 0x12345678, 0xDEADBEEF};
constexpr u_int kSpecialCount = sizeof kSpecialWords / sizeof kSpecialWords[0];
constexpr u_int kCheckBytes = kSpecialCount * kValueSize;

// Codes the special words with one codec, both ways; false when a coder fails.
bool round_trip(bool by_swap, sample_kind kind, char *coded, char *decoded) {
  XDR x;
  alignas(4) char memory[kCheckBytes];
  std::memcpy(memory, kSpecialWords, kCheckBytes);
  xdrmem_create(&x, coded, kCheckBytes, XDR_ENCODE);
  // Both coders are called directly: going through code_samples would re-enter sample_codec_in_use
  // while its static is still being initialized.
  const bool encoded = by_swap ? code_by_swap(&x, memory, kSpecialCount)
                               : code_samples_by_vector(&x, memory, kSpecialCount, kind);
  xdrmem_create(&x, coded, kCheckBytes, XDR_DECODE);
  return encoded && (by_swap ? code_by_swap(&x, decoded, kSpecialCount)
                             : code_samples_by_vector(&x, decoded, kSpecialCount, kind));
}

}  // namespace

bool code_samples_by_vector(XDR *x, char *memory, u_int values, sample_kind kind) {
  // The coders access memory as 32-bit words, so an unaligned buffer is staged.
  if (reinterpret_cast<std::uintptr_t>(memory) % alignof(std::uint32_t) == 0)
    return xdr_vector(x, memory, values, kValueSize, value_coder(kind)) != 0;
  // 2500 unaligned values pass through in chunks of 1024, 1024 and 452; if a chunk fails, the
  // earlier ones are already coded and x stays advanced past them.
  constexpr u_int kStagedValues = 1024;
  alignas(4) char staged[kStagedValues * kValueSize];
  for (u_int done = 0; done < values;) {
    const u_int n = values - done < kStagedValues ? values - done : kStagedValues;
    char *at = memory + static_cast<size_t>(done) * kValueSize;
    const size_t bytes = static_cast<size_t>(n) * kValueSize;
    if (x->x_op == XDR_ENCODE) std::memcpy(staged, at, bytes);
    if (xdr_vector(x, staged, n, kValueSize, value_coder(kind)) == 0) return false;
    if (x->x_op == XDR_DECODE) std::memcpy(at, staged, bytes);
    done += n;
  }
  return true;
}

// A coder that fails counts as disagreement. So does a big-endian host, where memory already has
// XDR's byte order and the swap would reverse it.
bool byte_swap_agrees_with_vector() {
  for (sample_kind kind : {sample_kind::xdr_float, sample_kind::xdr_int}) {
    alignas(4) char vector_coded[kCheckBytes], vector_back[kCheckBytes];
    alignas(4) char swap_coded[kCheckBytes], swap_back[kCheckBytes];
    if (!round_trip(false, kind, vector_coded, vector_back) ||
        !round_trip(true, kind, swap_coded, swap_back) ||
        std::memcmp(vector_coded, swap_coded, kCheckBytes) != 0 ||
        std::memcmp(vector_back, swap_back, kCheckBytes) != 0)
      return false;
  }
  return true;
}

sample_codec &sample_codec_in_use() {
  // Initialized once, on first use; callers get a reference to this static, so assigning through
  // it redirects every later code_samples call.
  static sample_codec in_use =
      byte_swap_agrees_with_vector() ? sample_codec::byte_swap : sample_codec::vector;
  return in_use;
}

bool code_samples(XDR *x, char *memory, u_int values, sample_kind kind) {
  if (sample_codec_in_use() == sample_codec::byte_swap && code_by_swap(x, memory, values))
    return true;
  return code_samples_by_vector(x, memory, values, kind);
}

}  // namespace rux::io
