// The byte-swap coding of samples against xdr_vector, the codec of record:
// value by value on special and random bit patterns, and through srite and
// sreed with calls and chunks that split values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "io/io_child.h"
#include "io/xdr_codec.h"
#include "ruxlib.h"
#include "ruxstream.h"

namespace {

using rux::io::code_samples;
using rux::io::code_samples_by_vector;
using rux::io::sample_codec;
using rux::io::sample_codec_in_use;
using rux::io::sample_kind;
using rux::test::read_file;
using rux::test::recorded;
using rux::test::run_io;
using rux::test::temp_dir;

constexpr sample_kind kKinds[] = {sample_kind::xdr_float, sample_kind::xdr_int};

// Every sign, exponent and mantissa edge combined (zeros, denormals, the
// normal range's ends, infinities, NaNs quiet and signalling with payloads),
// then a few million random patterns.
std::vector<std::uint32_t> test_words() {
  std::vector<std::uint32_t> words;
  for (std::uint32_t sign : {0u, 1u})
    for (std::uint32_t exponent : {0x00u, 0x01u, 0x7Eu, 0x7Fu, 0x80u, 0xFEu, 0xFFu})
      for (std::uint32_t mantissa :
           {0x000000u, 0x000001u, 0x3FFFFFu, 0x400000u, 0x400001u, 0x2AAAAAu, 0x7FFFFFu})
        words.push_back(sign << 31 | exponent << 23 | mantissa);
  std::mt19937 random(20240611);
  for (int i = 0; i < 3'000'000; ++i) words.push_back(random());
  return words;
}

// Codes memory (n values at memory) with one codec one way; false when it fails.
bool code(bool by_vector, xdr_op op, char *buffer, u_int buffer_size, char *memory, u_int n,
          sample_kind kind) {
  XDR x;
  xdrmem_create(&x, buffer, buffer_size, op);
  const bool ok =
      by_vector ? code_samples_by_vector(&x, memory, n, kind) : code_samples(&x, memory, n, kind);
  return ok && xdr_getpos(&x) == n * 4u;
}

TEST(SampleCodec, TheByteSwapIsTakenOnThisHost) {
  EXPECT_TRUE(rux::io::byte_swap_agrees_with_vector());
  EXPECT_EQ(sample_codec_in_use(), sample_codec::byte_swap);
}

TEST(SampleCodec, ByteSwapCodesEveryPatternAsXdrVectorBothWays) {
  sample_codec_in_use() = sample_codec::byte_swap;
  const std::vector<std::uint32_t> words = test_words();
  const u_int n = static_cast<u_int>(words.size());
  const u_int bytes = n * 4;
  std::vector<char> memory(bytes), by_swap(bytes), by_vector(bytes);
  std::memcpy(memory.data(), words.data(), bytes);
  for (sample_kind kind : kKinds) {
    SCOPED_TRACE(kind == sample_kind::xdr_float ? "xdr_float" : "xdr_int");
    ASSERT_TRUE(code(false, XDR_ENCODE, by_swap.data(), bytes, memory.data(), n, kind));
    ASSERT_TRUE(code(true, XDR_ENCODE, by_vector.data(), bytes, memory.data(), n, kind));
    EXPECT_TRUE(by_swap == by_vector);
    // Decoding the big-endian form of the patterns gives every pattern back.
    std::vector<char> back_swap(bytes), back_vector(bytes);
    ASSERT_TRUE(code(false, XDR_DECODE, by_vector.data(), bytes, back_swap.data(), n, kind));
    ASSERT_TRUE(code(true, XDR_DECODE, by_vector.data(), bytes, back_vector.data(), n, kind));
    EXPECT_TRUE(back_swap == back_vector);
    EXPECT_TRUE(back_swap == memory);
  }
}

// Lengths around the vector width and memory at every alignment.
TEST(SampleCodec, ByteSwapAgreesAtEveryLengthAndAlignment) {
  sample_codec_in_use() = sample_codec::byte_swap;
  std::mt19937 random(7);
  std::vector<char> source(4 * 1030 + 3);
  for (char &c : source) c = static_cast<char>(random());
  for (u_int n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 1023u, 1024u})
    for (size_t offset : {0u, 1u, 2u, 3u})
      for (xdr_op op : {XDR_ENCODE, XDR_DECODE}) {
        SCOPED_TRACE("n " + std::to_string(n) + " offset " + std::to_string(offset) +
                     (op == XDR_ENCODE ? " encode" : " decode"));
        // The stream's buffer is 4096 bytes, as the sample layer's are.
        std::vector<char> swap_stream(4096, '~'), vector_stream(4096, '~');
        std::vector<char> swap_memory(source), vector_memory(source);
        if (op == XDR_DECODE) {
          std::memcpy(swap_stream.data(), source.data() + 3, n * 4u);
          std::memcpy(vector_stream.data(), source.data() + 3, n * 4u);
        }
        ASSERT_TRUE(code(false, op, swap_stream.data(), 4096, swap_memory.data() + offset, n,
                         sample_kind::xdr_float));
        ASSERT_TRUE(code(true, op, vector_stream.data(), 4096, vector_memory.data() + offset, n,
                         sample_kind::xdr_float));
        // Nothing before or after the values is touched, on either side.
        EXPECT_TRUE(swap_stream == vector_stream);
        EXPECT_TRUE(swap_memory == vector_memory);
      }
}

TEST(SampleCodec, BothCodecsRefuseMoreValuesThanTheStreamHolds) {
  sample_codec_in_use() = sample_codec::byte_swap;
  std::vector<char> memory(16), stream(8);
  for (bool by_vector : {false, true}) {
    XDR x;
    xdrmem_create(&x, stream.data(), 8, XDR_ENCODE);
    EXPECT_FALSE(by_vector ? code_samples_by_vector(&x, memory.data(), 3, sample_kind::xdr_int)
                           : code_samples(&x, memory.data(), 3, sample_kind::xdr_int));
  }
}

// ---- Through srite and sreed -------------------------------------------------

std::string random_bytes(size_t n) {
  std::mt19937 random(99);
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(random());
  return s;
}

// Byte counts of successive calls, repeated until the data run out.
void in_calls(size_t total, const std::vector<int> &calls,
              const std::function<void(size_t, int)> &call) {
  for (size_t done = 0, k = 0; done < total; ++k) {
    const int n = static_cast<int>(std::min<size_t>(calls[k % calls.size()], total - done));
    call(done, n);
    done += static_cast<size_t>(n);
  }
}

const std::vector<std::vector<int>> kCallPatterns = {
    {4096},  // what programs mostly do
    {4092, 4},  // whole chunks, then one value
    {6},  // every call ends inside a value
    {4093, 4091, 1, 2},  // chunks and calls splitting values
    {65536 + 3, 5},  // beyond a batch of chunks, splitting values
    {140'000},  // everything at once
};

// Written with each codec to a file and to a back end that takes every chunk
// as it comes: the four data are the same, xdr_vector's unbatched chunks
// being the reference.
TEST(SampleCodec, SriteWritesTheSameBytesWithEitherCodecWhateverTheCalls) {
  const std::string data = random_bytes(140'000);
  for (const char *format : {"xdr_float", "xdr_int"})
    for (const std::vector<int> &calls : kCallPatterns) {
      SCOPED_TRACE(std::string(format) + " calls of " + std::to_string(calls[0]) + "...");
      const temp_dir dir;
      const auto r = run_io(dir, {}, [&] {
        struct way {
          const char *tag;
          sample_codec codec;
          bool recorded;
        } ways[] = {{"vr", sample_codec::vector, true},
                    {"sr", sample_codec::byte_swap, true},
                    {"v", sample_codec::vector, false},
                    {"s", sample_codec::byte_swap, false}};
        for (const way &w : ways) {
          set_format(w.tag, format);
          if (w.recorded) rux::test::record_data_of(tag_info(w.tag, TAG_OUT));
          sample_codec_in_use() = w.codec;
          in_calls(data.size(), calls, [&](size_t at, int n) {
            if (srite(w.tag, data.data() + at, n) != n) std::_Exit(70);
          });
        }
        std::string vr, sr;
        for (const auto &w : recorded().writes) (w.tag == "vr" ? vr : sr) += w.bytes;
        std::fwrite(vr.data(), 1, vr.size(), stdout);
        std::fflush(stdout);
        std::fwrite(sr.data(), 1, sr.size(), stderr);
      });
      ASSERT_EQ(r.status, 0);
      ASSERT_EQ(r.out.size(), data.size());
      EXPECT_TRUE(r.err == r.out);
      EXPECT_TRUE(read_file(rux::test::data_name_in(read_file(dir.path() + "/v"))) == r.out);
      EXPECT_TRUE(read_file(rux::test::data_name_in(read_file(dir.path() + "/s"))) == r.out);
    }
}

// Read back in calls that end inside values and inside 4096-byte chunks.
TEST(SampleCodec, SreedDeliversTheSameValuesWithEitherCodecWhateverTheCalls) {
  const std::string data = random_bytes(300'000 + 3);  // ends inside a value
  for (const char *format : {"xdr_float", "xdr_int"})
    for (const std::vector<int> &calls :
         std::vector<std::vector<int>>{{4096}, {4095, 1}, {7}, {12288 + 2}, {400'000}}) {
      SCOPED_TRACE(std::string(format) + " calls of " + std::to_string(calls[0]) + "...");
      const temp_dir dir;
      dir.write("data", data);
      dir.write("r.H", "\t\tin=\"" + dir.path() + "/data\"\n\t\tdata_format=\"" + format + "\"\n");
      const auto r = run_io(dir, {"r=" + dir.path() + "/r.H"}, [&] {
        tag_info("r", TAG_IN);
        for (sample_codec codec : {sample_codec::vector, sample_codec::byte_swap}) {
          sample_codec_in_use() = codec;
          if (sseek("r", 0, 0) != 0) std::_Exit(71);
          std::string memory(data.size() + 100'000, '~');
          size_t got = 0;
          in_calls(memory.size(), calls, [&](size_t at, int n) {
            if (at == got) got += static_cast<size_t>(sreed("r", &memory[at], n));
          });
          memory.resize(got);
          std::fwrite(memory.data(), 1, memory.size(),
                      codec == sample_codec::vector ? stdout : stderr);
          std::fflush(nullptr);
        }
      });
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(r.out.size(), data.size());
      EXPECT_TRUE(r.err == r.out);
    }
}

}  // namespace
