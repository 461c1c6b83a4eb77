// Axis descriptions of 3-D datasets: the lines written, the values and
// defaults read, the counts, the codes and the stops.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "rux3d_child.h"

namespace {

using rux::test::expect_fatal;
using rux::test::expect_notes;
using rux::test::fatal_case;
using rux::test::note;
using rux::test::note_case;
using rux::test::shown_file;

// Opening text expected in each companion's file, which is compared whole; the main history is
// instead cut at its first written line.
const std::string kTitle = rux::test::title_of("prog");

// The counts of d's data, header and grid axes, each with its code.
std::string counts() {
  // No case expects -7 from a call that succeeds, so a count left unwritten is visible: a dataset
  // without companions gives "2:-7".
  int data = -7, header = -7, grid = -7;
  const int a = rux_get_number_data_axes("d", &data);
  const int b = rux_get_number_header_axes("d", &header);
  const int c = rux_get_number_grid_axes("d", &grid);
  char text[64];
  std::snprintf(text, sizeof text, "%d:%d %d:%d %d:%d", a, data, b, header, c, grid);
  return text;
}

using getter = int (*)(const char *, const int *, int *, float *, float *, char *);

// Reads axis i of d through the given getter and returns "code: n o d 'label'". The results start
// from values no case expects, so one the getter leaves unfilled shows. The getter is told no
// label size, so labels used here must fit in 64 characters.
std::string axis(getter get, int i) {
  int n = -7;
  float o = -7, d = -7;
  char label[64] = "?";
  const int code = get("d", &i, &n, &o, &d, label);
  char text[128];
  std::snprintf(text, sizeof text, "%d: %d %g %g '%s'", code, n, static_cast<double>(o),
                static_cast<double>(d), label);
  return text;
}

// Builds a scenario with no arguments, nothing for in, and d with its two companions. The
// parameters are raw history text; hff and gff go ahead of main, so a case gives only the axes.
rux::test::scenario dataset(const std::string &main, const std::string &header,
                            const std::string &grid) {
  return {{}, "", {{"d", "\t\thff=d.h\n\t\tgff=d.g\n" + main}, {"d.h", header}, {"d.g", grid}}};
}

// The count is the largest i whose length exceeds 1, and at least 1. With n1=1 n2=1 n3=7 n4=1 that
// is axis 3; a header format holding only n1=0 still counts 1.
TEST(Axes, CountsAreTheHighestAxisLongerThanOne) {
  const note_case cases[] = {
      {"n1=100 n2=20 n3=1; n2=6 headers; n2_grid=10 n3_grid=1",
       dataset("\t\tn1=100 n2=20 n3=1\n", "\t\tn1=0 n2=6\n", "\t\tn2_grid=10 n3_grid=1\n"),
       [] {
         auxin("d");
         note("counts", counts());
       },
       "counts=0:2 0:2 0:2\n"},
      {"n1=100 alone; no header or grid axes", dataset("\t\tn1=100\n", "\t\tn1=0\n", "\t\tin=-1\n"),
       [] {
         auxin("d");
         note("counts", counts());
       },
       "counts=0:1 0:1 0:1\n"},
      {"length 1 in between does not end the count",
       dataset("\t\tn1=1 n2=1 n3=7 n4=1\n", "\t\tn1=0 n2=1 n3=2\n", "\t\tn2_grid=1 n3_grid=4\n"),
       [] {
         auxin("d");
         note("counts", counts());
       },
       "counts=0:3 0:3 0:3\n"},
      {"no companions: 2; an unknown tag: 1",
       {{}, "", {{"d", "\t\tn1=5 n2=3\n\t\thff=-1\n\t\tgff=-1\n"}}},
       [] {
         // With both companions marked -1 only the data count is answered; the other two calls
         // return 2 and leave their argument alone.
         auxin("d");
         note("counts", counts());
         int n = -7;
         note("unknown", rux_get_number_grid_axes("nobody", &n));
       },
       "counts=0:2 2:-7 2:-7\nunknown=1\n"},
  };
  for (const auto &c : cases) expect_notes(c);
}

// A missing entry is no error: the code stays 0 and the defaults are length 1, origin 0, step 1
// and an empty label. They apply entry by entry, so header axis 2 keeps 6, 3 and 'shot' while its
// absent step becomes 1.
TEST(Axes, ValuesAreReadWithDefaultsForMissingEntries) {
  const note_case c{"each set, an axis described and one not",
                    dataset("\t\tn1=100 n2=20 o2=1.5 d2=0.25 label2=\"offset\"\n",
                            "\t\tn1=0 n2=6 o2=3 label2=shot\n", "\t\tn3_grid=4 d3_grid=12.5\n"),
                    [] {
                      auxin("d");
                      note("data 1", axis(rux_get_data_axis_par, 1));
                      note("data 2", axis(rux_get_data_axis_par, 2));
                      note("data 3", axis(rux_get_data_axis_par, 3));
                      note("header 2", axis(rux_get_header_axis_par, 2));
                      note("grid 2", axis(rux_get_grid_axis_par, 2));
                      note("grid 3", axis(rux_get_grid_axis_par, 3));
                    },
                    "data 1=0: 100 0 1 ''\ndata 2=0: 20 1.5 0.25 'offset'\ndata 3=0: 1 0 1 ''\n"
                    "header 2=0: 6 3 1 'shot'\ngrid 2=0: 1 0 1 ''\ngrid 3=0: 4 0 12.5 ''\n"};
  expect_notes(c);
}

// Through the binding a label and a companion's name longer than the
// caller's buffer come back cut to it.
TEST(Axes, BindingAnswersAreCutToTheCallersBuffer) {
  const note_case c{
      "a label of 6 into 4 characters, a grid name of 3 into 2",
      dataset("\t\tn1=100\n", "\t\tn1=0\n", "\t\tn2_grid=10 label2_grid=\"inline\"\n"),
      [] {
        auxin("d");
        const int two = 2;
        int n = -7;
        float o = -7, d = -7;
        // Six bytes, of which four are offered below: the '?' left in the fifth shows that nothing
        // is written past the given length, not even a terminator.
        char label[6] = "?????";
        // The last two arguments are the lengths of tag and label, passed by value after the rest
        // as Fortran compilers do. The tag is blank-padded to length 2 and must still be found as
        // d.
        const int code = rux_get_grid_axis_par_("d ", &two, &n, &o, &d, label, 2, 4);
        note("label", std::to_string(code) + " " + std::to_string(n) + " [" + label + "]");
        char grid[3] = "??";
        note("gff", std::to_string(rux_get_grid_format_tag_("d", grid, 1, 2)) + " [" + grid + "]");
      },
      "label=0 10 [inli?]\ngff=0 [d.]\n"};
  expect_notes(c);
}

TEST(Axes, EachSetIsWrittenAsOneLineIntoItsHistory) {
  const note_case c{"a data, a header and a grid axis of out",
                    {{"stdout=out.H"}},
                    [] {
                      tag_info("out", TAG_OUT);
                      int two = 2, three = 3, n = 20, m = 4;
                      float o = 1.5f, d = 0.25f, zero = 0, step = 2;
                      note("data", rux_put_data_axis_par("out", &two, &n, &o, &d, "offset"));
                      note("header", rux_put_header_axis_par("out", &three, &m, &zero, &step, "x"));
                      note("grid", rux_put_grid_axis_par("out", &two, &n, &o, &d, "cdp"));
                      // Nothing has been closed yet, so the puts must already have reached their
                      // files. The data axis was put before any companion was needed, so its line
                      // precedes hff and gff.
                      const std::string h = shown_file("out.H");
                      note("main", h.substr(h.find("\t \t")));
                      note("header format", shown_file("out.H@@"));
                      note("grid format", shown_file("out.H@@@@"));
                    },
                    "data=0\nheader=0\ngrid=0\n"
                    "main=\t \tn2=20 o2=1.5 d2=0.25 label2=\"offset\" \n\n\t\thff=\"out.H@@\"\n"
                    "\t\tgff=\"out.H@@@@\"\n\n"
                    "header format=" +
                        kTitle +
                        "\t \tn3=4 o3=0 d3=2 label3=\"x\"\n\n\n"
                        "grid format=" +
                        kTitle +
                        "\t \tn2_grid=20 o2_grid=1.5 d2_grid=0.25 label2_grid=\"cdp\"\n\n\n"};
  expect_notes(c);
}

TEST(Axes, RefusedAxesAndDatasetsWithoutN1EndTheProcess) {
  const fatal_case cases[] = {
      {"header axis 1",
       {{"stdout=out.H"}},
       [] {
         tag_info("out", TAG_OUT);
         // Length, origin and step are ordinary, so the axis number alone causes the stop.
         int one = 1, n = 3;
         float o = 0, d = 1;
         rux_put_header_axis_par("out", &one, &n, &o, &d, "k");
       },
       "rux_put_header_axis_par i_axis == 1 is not legal --- Use rux_put_number_keys\n"},
      {"grid axis 1",
       {{"stdout=out.H"}},
       [] {
         tag_info("out", TAG_OUT);
         int one = 1, n = 3;
         float o = 0, d = 1;
         rux_put_grid_axis_par("out", &one, &n, &o, &d, "k");
       },
       "rux_put_grid_axis_par i_axis == 1 is not legal\n"},
      {"no n1",
       {{}, "", {{"d", "\t\tn2=4\n"}}},
       [] {
         auxin("d");
         counts();
       },
       "invalid ruxlib3d dataset,d, n1 must exist and by a single integer \n"},
      {"n1 of two values",
       {{}, "", {{"d", "\t\tn1=4,5\n"}}},
       [] {
         // "4,5" gives n1 two values, and exactly one is accepted.
         auxin("d");
         counts();
       },
       "invalid ruxlib3d dataset,d, n1 must exist and by a single integer \n"},
  };
  for (const auto &c : cases) expect_fatal(c);
}

}  // namespace
