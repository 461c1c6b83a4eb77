// The tag registry: record creation and header names, lookup rules, list
// order and the list operations, and the descriptions on stderr.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruxlib.h"
#include "ruxstream.h"
#include "streams/stream_child.h"
#include "support/child.h"

namespace {

using rux::test::blank_record;
using rux::test::temp_dir;
using rux::test::text_or_null;
using rux::test::with_args;

// Tags of the list from the head, checking each back link on the way.
std::string list_order() {
  std::string order;
  const streaminf *before = nullptr;
  for (const streaminf *r = ruxstr_head(); r != nullptr; r = r->next) {
    if (r->prev != before) return order + " <broken back link>";
    order += order.empty() ? "" : ",";
    order += r->tagname;
    before = r;
  }
  return order;
}

TEST(Registry, NewRecordHeaderNames) {
  temp_dir dir;
  // The standard input's history names the auxiliary header "aux".
  const std::string history = "aux=/from/history\n";
  struct name_case {
    const char *tag;
    tagtype type;
    std::vector<std::string> words;
    std::string headername;  // empty: the name does not fit
    bool opens_in;  // whether working out the name read the standard input
  };
  const name_case cases[] = {
      {"in", TAG_IN, {}, "stdin", false},
      {"in", TAG_IN, {"stdin=/my/history"}, "/my/history", false},
      {"out", TAG_OUT, {}, "stdout", false},
      {"out", TAG_OUT, {"stdout=/my/out", "stdin=/other"}, "/my/out", false},
      {"aux", TAG_OUT, {}, "aux", false},
      {"aux", TAG_OUT, {"aux=/cmd/line"}, "/cmd/line", false},
      {"aux", TAG_SOCKET, {}, "aux", false},
      {"aux", TAG_SCR, {"aux=/cmd/line"}, "/cmd/line", false},
      {"aux", TAG_IN, {"aux=/cmd/line"}, "/cmd/line", false},
      {"aux", TAG_IN, {}, "/from/history", true},
      {"aux", TAG_INOUT, {}, "/from/history", true},
      // The header name is worked out in 4096 characters.
      {"aux", TAG_OUT, {"aux=" + std::string(4095, 'h')}, std::string(4095, 'h'), false},
      {"aux", TAG_IN, {"aux=" + std::string(4096, 'h')}, "", false},
  };
  for (const name_case &c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + (c.words.empty() ? "" : c.words[0]));
    const auto r = with_args(
        c.words,
        [&] {
          streaminf *rec = ruxstr_new(c.tag, c.type);
          std::printf("%s|%s|%d|%d|%d|%d|%d|%d|%d|%d|%s|%s\n", rec->tagname, rec->headername,
                      static_cast<int>(rec->entrytype), rec->valid, rec->streamfd, rec->format_num,
                      rec->n_key, static_cast<int>(rec->iotype), rec->hdrlen, rec->sockfd,
                      rec->next == nullptr && rec->prev == nullptr ? "unlinked" : "linked",
                      rec->headfile == nullptr && rec->headerbuf == nullptr &&
                              rec->dataname == nullptr && rec->hetch_queue == nullptr &&
                              rec->ioinf == nullptr && rec->open_func == nullptr
                          ? "empty"
                          : "set");
          std::printf("in:%s\n", tag_info("in", TAG_INQUIRE) != nullptr ? "open" : "absent");
          ruxstr_addend(rec);  // the list owns records
        },
        history);
    if (c.headername.empty()) {
      EXPECT_EQ(r.status, 23);
      EXPECT_NE(r.err.find("does not fit in 4096"), std::string::npos) << r.err;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const int entry = c.type == TAG_IN       ? STREAMIN
                      : c.type == TAG_OUT    ? STREAMOUT
                      : c.type == TAG_INOUT  ? STREAMINOUT
                      : c.type == TAG_SOCKET ? STREAMSOCKOUT
                                             : STREAMSCR;
    EXPECT_EQ(r.out, std::string(c.tag) + "|" + c.headername + "|" + std::to_string(entry) +
                         "|1|-1|-1|-1|1|0|0|unlinked|empty\nin:" +
                         (c.opens_in ? "open" : "absent") + "\n");
  }
}

TEST(Registry, InquireNeverCreates) {
  const auto r = with_args({}, [] {
    std::printf("%s|%s|", tag_info("file1", TAG_INQUIRE) == nullptr ? "null" : "record",
                list_order().c_str());
    std::fflush(stdout);
    ruxstr_new("file1", TAG_INQUIRE);
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.out, "null||prog: Unknown tag \"file1\" \n");
  EXPECT_EQ(r.err, "prog: Unknown tag \"file1\" \n");
}

TEST(Registry, ExistingRecordIsReturnedWhateverIsAsked) {
  // An output record linked by hand stands for an opened output tag.
  const auto r = with_args({}, [] {
    streaminf *out = ruxstr_new("out", TAG_OUT);
    ruxstr_addend(out);
    const tagtype asked[] = {TAG_IN, TAG_OUT, TAG_INOUT, TAG_SCR, TAG_SOCKET, TAG_INQUIRE};
    for (tagtype t : asked) std::printf("%d", tag_info("out", t) == out ? 1 : 0);
    std::printf("|%s|%d|%s\n", list_order().c_str(), static_cast<int>(out->entrytype),
                out->headfile == nullptr ? "not reopened" : "reopened");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "111111|out|1|not reopened\n");
}

TEST(Registry, TagsAreCaseSensitive) {
  temp_dir dir;
  const auto r = with_args({}, [&] {
    if (::chdir(dir.path().c_str()) != 0) return;
    streaminf *out = ruxstr_new("out", TAG_OUT);
    ruxstr_addend(out);
    // Spelled with capitals they are auxiliary inputs, named like the tag.
    streaminf *big_out = tag_info("Out", TAG_IN);
    streaminf *big_in = tag_info("IN", TAG_IN);
    std::printf("%s|%s %s %d|%s %s %d\n", list_order().c_str(), big_out->headername,
                big_out != out ? "new" : "same", big_out->valid, big_in->headername,
                tag_info("in", TAG_INQUIRE) == nullptr ? "in-absent" : "in-open", big_in->valid);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // Neither history file exists, so both records stay, not valid.  "Out" is
  // not on the command line, so its name was sought in the standard input's
  // history, which opened "in" before "Out" was linked.
  EXPECT_EQ(r.out, "out,in,Out,IN|Out new 0|IN in-open 0\n");
}

TEST(Registry, ListOrderFollowsOpening) {
  temp_dir dir;
  dir.write("aux", "n=1\n");
  struct order_case {
    std::vector<std::string> words;
    const char *tag;
    const char *order;
  };
  const order_case cases[] = {
      // The header name of an auxiliary input is sought in in's history
      // first, so in is created and linked before the auxiliary record.
      {{}, "aux", "in,aux"},
      // Named on the command line, the auxiliary tag does not touch in.
      {{"aux=@/aux"}, "aux", "aux"},
      {{}, "in", "in"},
  };
  for (const order_case &c : cases) {
    const auto r = with_args(
        c.words,
        [&] {
          if (::chdir(dir.path().c_str()) != 0) return;
          tag_info(c.tag, TAG_IN);
          std::printf("%s\n", list_order().c_str());
        },
        "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.order) + "\n") << c.tag;
  }
}

TEST(Registry, OutputTagsThroughTheirOpener) {
  temp_dir dir;
  const auto r = with_args(
      {"stdout=@/outhead", "datapath=@/"},
      [&] {
        if (::chdir(dir.path().c_str()) != 0) return;
        std::printf("%s|", tag_info("file1", TAG_INQUIRE) == nullptr ? "null" : "record");
        streaminf *out = tag_info("out", TAG_OUT);
        FILE *const head = out->headfile;
        // Asked again as an input, out is the same record, not opened again.
        streaminf *again = tag_info("out", TAG_IN);
        streaminf *file1 = tag_info("file1", TAG_OUT);
        std::printf("%s|%d|%s %s %d\n", list_order().c_str(),
                    again == out && again->headfile == head && again->entrytype == STREAMOUT,
                    file1->headername, ::access("file1", F_OK) == 0 ? "created" : "missing",
                    file1->valid);
      },
      "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // Opening out opens in (its history is copied): in comes after out.
  EXPECT_EQ(r.out, "null|out,in,file1|1|file1 created 1\n");
}

TEST(Registry, ListOperations) {
  const auto r = with_args({}, [] {
    streaminf *a = ruxstr_new("a", TAG_OUT);
    streaminf *b = ruxstr_new("b", TAG_OUT);
    streaminf *c = ruxstr_new("c", TAG_OUT);
    streaminf *d = ruxstr_new("d", TAG_OUT);
    ruxstr_del(a);  // the only record: both ends become empty
    ruxstr_addend(a);
    ruxstr_del(a);
    std::printf("[%s]", list_order().c_str());
    ruxstr_addend(a);
    ruxstr_addend(b);
    ruxstr_addend(b);  // already the tail: nothing changes
    ruxstr_addend(c);
    ruxstr_addstart(d);
    ruxstr_addstart(d);  // already the head
    std::printf("[%s]", list_order().c_str());
    ruxstr_del(b);
    std::printf("[%s]", list_order().c_str());
    ruxstr_del(d);
    std::printf("[%s]", list_order().c_str());
    ruxstr_del(c);
    ruxstr_addend(d);  // the tail was moved back to a
    std::printf("[%s]", list_order().c_str());
    ruxstr_del(a);
    ruxstr_del(d);
    std::printf("[%s]%s", list_order().c_str(), ruxstr_head() == nullptr ? "empty" : "not empty");
    ruxstr_addstart(c);  // into an empty list: head and tail
    ruxstr_addend(b);
    std::printf("[%s]\n", list_order().c_str());
    ruxstr_addend(a);  // the list owns records
    ruxstr_addend(d);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[][d,a,b,c][d,a,c][a,c][a,d][]empty[c,b]\n");
}

TEST(Registry, FdInfoFindsTheDataStream) {
  const auto r = with_args({}, [] {
    streaminf *first = ruxstr_new("first", TAG_OUT);
    streaminf *second = ruxstr_new("second", TAG_OUT);
    ruxstr_addend(first);
    ruxstr_addend(second);
    second->streamfile = ::fdopen(::open("/dev/null", O_RDONLY), "r");
    std::printf("%s\n", fd_info(fileno(second->streamfile))->tagname);
    std::fflush(stdout);
    fd_info(fileno(stdin));  // a descriptor no record has
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.out, "second\nprog: fd_info(): no stream has this file descriptor-> 0 \n");
  EXPECT_EQ(r.err, "prog: fd_info(): no stream has this file descriptor-> 0 \n");
}

TEST(Registry, PrintStreaminf) {
  const auto r = with_args({}, [] {
    streaminf full = blank_record("file1", STREAMOUT);
    char headerbuf[] = "a=1\nPIPE host 1 000000042";
    full.headername = const_cast<char *>("/h/file1");
    full.headerbuf = headerbuf;
    full.hdrlen = 4;  // a removed end mark stays behind the counted text
    full.headerformatfile = const_cast<char *>("hff");
    full.gridformatfile = const_cast<char *>("gff");
    full.distribformatfile = const_cast<char *>("dff");
    full.backseekable = 1;
    full.header_title = 1;
    full.ready_out = 0;
    full.isapipe = 1;
    full.dataname = const_cast<char *>("/d/file1@");
    full.iotype = FD_IO;
    full.format_num = 3;
    print_streaminf(&full);
    streaminf bare = blank_record("t", STREAMSCR);
    bare.iotype = MULTI_FD_IO;
    print_streaminf(&bare);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            " tag: file1 \n entrytype: STREAMOUT \n headername: /h/file1 \n headerlen: 4 \n"
            " headerbuf: a=1\n \n headerformatfile: hff \n gridformatfile: gff \n"
            " distribformatfile: dff \n backseekable: 1 \n header_title: 1 \n ready_out: 0 \n"
            " isapipe: 1 \n dataname: /d/file1@ \n iotype: FD_IO \n format: native_float \n"
            " tag: t \n entrytype: STREAMSCR \n headername: (none) \n headerlen: 0 \n"
            " headerbuf: (none) \n headerformatfile: (none) \n gridformatfile: (none) \n"
            " distribformatfile: (none) \n backseekable: 0 \n header_title: 0 \n ready_out: 0 \n"
            " isapipe: 0 \n dataname: (none) \n iotype: MULTI_FD_IO \n format: unknown (-1) \n");
}

TEST(Registry, DebugTag) {
  temp_dir dir;
  const auto r = with_args(
      {"stdin=@/none"},
      [] {
        tag_info("in", TAG_IN);  // history missing: kept, not valid
        debug_tag("in");
        debug_tag("file1");
      },
      "", dir.path());
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.out, "prog: debug_tag request on an unintialized tag=file1 \n");
  const std::string described = " tag: in \n entrytype: STREAMIN \n headername: " + dir.path() +
                                "/none \n headerlen: 0 \n headerbuf: (none) \n";
  EXPECT_EQ(r.err.rfind(described, 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" format: unknown (-1) \nprog: debug_tag request on an unintialized "
                       "tag=file1 \n"),
            std::string::npos)
      << r.err;
}

TEST(Registry, NullTagIsMisuse) {
  const auto r = with_args({}, [] { tag_info(nullptr, TAG_IN); });
  EXPECT_EQ(r.status, 128 + SIGABRT);
  EXPECT_EQ(r.err, "prog: tag_info: assertion failed: tag != nullptr\n");
}

}  // namespace
