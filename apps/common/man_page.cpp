// man_page: a program's man page, made from its --help text at build time,
// so that the page and the program never tell two stories.
//
//   man_page <program> <name> <version> <output>
//
// The text's layout is the programs' own: section names (NAME, SYNOPSIS, ...)
// at the start of a line, their text indented by four.  NAME becomes the
// one-line "name \- summary" that whatis and apropos read; every other
// section is kept as laid out.
#include <sys/wait.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Text as roff shows it literally: backslashes and minus signs escaped,
// and a line that would read as a request begun with a zero-width space.
std::string literal(const std::string &line) {
  std::string out;
  if (!line.empty() && (line[0] == '.' || line[0] == '\'')) out = "\\&";
  for (const char c : line) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  return out;
}

std::string without_indent(const std::string &line) {
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  return line.substr(std::min<size_t>(start, 4));
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

int fail(const std::string &what) {
  std::cerr << "man_page: " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) return fail("usage: man_page <program> <name> <version> <output>");
  const std::string program = argv[1], name = argv[2], version = argv[3], output = argv[4];
  const std::string command = "'" + program + "' --help";
  FILE *pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return fail("cannot run " + program + ": " + std::strerror(errno));
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  const int status = ::pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty())
    return fail(program + " --help did not print its documentation with status 0");

  std::ostringstream page;
  page << ".TH " << upper(name) << " 1 \"\" \"rux " << version << "\" \"rux programs\"\n";
  std::istringstream lines(text);
  std::string line, section;
  std::vector<std::string> body;
  const auto flush = [&] {
    if (section.empty()) return;
    while (!body.empty() && body.back().empty()) body.pop_back();
    page << ".SH " << literal(section) << "\n";
    if (section == "NAME") {
      std::string summary;
      for (const std::string &b : body) summary += (summary.empty() ? "" : " ") + b;
      const size_t dash = summary.find(" - ");
      if (dash == std::string::npos) page << literal(summary) << "\n";
      else
        page << literal(summary.substr(0, dash)) << " \\- " << literal(summary.substr(dash + 3))
             << "\n";
    } else {
      page << ".nf\n";
      for (const std::string &b : body) page << (b.empty() ? ".sp" : literal(b)) << "\n";
      page << ".fi\n";
    }
    body.clear();
  };
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != ' ') {
      flush();
      section = line;
    } else if (!section.empty() && (!body.empty() || !without_indent(line).empty())) {
      body.push_back(without_indent(line));
    }
  }
  flush();
  if (section.empty()) return fail(program + " --help has no sections");

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << page.str();
  out.close();
  if (!out) return fail("cannot write " + output);
  return 0;
}
