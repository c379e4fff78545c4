// The README and its pages under docs/ link to one another by relative
// paths: every such link names a file of the tree, and a link with a
// "#anchor" names a heading of that file by the anchor GitHub gives it
// (lower case; letters, digits, "-" and "_" kept, blanks made "-", all
// else dropped; a repeated heading takes "-1", "-2", ...). Links to other
// sites are not followed. No server, no network: the files alone.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/file_text.h"

namespace {

namespace fs = std::filesystem;

using tavtest::ReadAll;

// GitHub's anchor of a heading's text. Bytes of 0x80 and above (UTF-8
// letters) are kept as they are; ASCII letters are lowered.
std::string Anchor(const std::string& heading) {
  std::string out;
  for (const unsigned char c : heading) {
    if (c >= 0x80 || std::isalnum(c) || c == '-' || c == '_')
      out += static_cast<char>(c >= 0x80 ? c : std::tolower(c));
    else if (c == ' ')
      out += '-';
  }
  return out;
}

// The lines of a Markdown text outside its fenced code blocks.
std::vector<std::string> ProseLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool fenced = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (!fenced) lines.push_back(line);
  }
  return lines;
}

// The anchors of a file's headings ("#" to "######" at a line's start).
std::set<std::string> Anchors(const fs::path& file) {
  std::set<std::string> anchors;
  std::map<std::string, int> seen;
  static const std::regex heading(R"(^#{1,6} +(.*?) *#* *$)");
  for (const std::string& line : ProseLines(ReadAll(file))) {
    std::smatch m;
    if (!std::regex_match(line, m, heading)) continue;
    const std::string base = Anchor(m[1]);
    const int n = seen[base]++;
    anchors.insert(n == 0 ? base : base + "-" + std::to_string(n));
  }
  return anchors;
}

struct Link {
  fs::path from;
  std::string target;
};

// The relative links of a file: [text](target) outside fenced code, the
// target without a title.
std::vector<Link> RelativeLinks(const fs::path& file) {
  std::vector<Link> links;
  std::string prose;
  for (const std::string& line : ProseLines(ReadAll(file))) prose += line + "\n";
  static const std::regex link(R"(\]\(([^()\s]+)(?:\s+"[^"]*")?\))");
  for (auto it = std::sregex_iterator(prose.begin(), prose.end(), link); it != std::sregex_iterator(); ++it) {
    const std::string target = (*it)[1];
    if (std::regex_search(target, std::regex(R"(^[a-z][a-z0-9+.-]*:)"))) continue;  // http:, mailto:, ...
    links.push_back({file, target});
  }
  return links;
}

TEST(DocsLinks, TheAnchorOfAHeadingIsGitHubs) {
  // Headings of these pages and the anchors GitHub shows for them.
  const std::pair<const char*, const char*> cases[] = {
      {"Two commands", "two-commands"},
      {"From `scripts/run` to a registered agreement, and its cancellation",
       "from-scriptsrun-to-a-registered-agreement-and-its-cancellation"},
      {"One participant alone (`--single`) and the network module off",
       "one-participant-alone---single-and-the-network-module-off"},
      {"tavserver's exit codes", "tavservers-exit-codes"},
      {"The timeline file `db_timeline`", "the-timeline-file-db_timeline"},
      {"The set-up (`scripts/setup`)", "the-set-up-scriptssetup"},
      {"Журнал", "Журнал"},
  };
  for (const auto& [heading, anchor] : cases) EXPECT_EQ(Anchor(heading), anchor) << heading;
}

TEST(DocsLinks, EveryRelativeLinkOfTheReadmeAndItsPagesResolves) {
  const fs::path root = TAV_SOURCE_DIR;
  std::vector<fs::path> files = {root / "README.md"};
  for (const auto& e : fs::directory_iterator(root / "docs"))
    if (e.path().extension() == ".md") files.push_back(e.path());
  ASSERT_GT(files.size(), 1u) << "no pages in docs/";

  size_t checked = 0;
  std::set<fs::path> reached;
  for (const fs::path& file : files) {
    for (const Link& link : RelativeLinks(file)) {
      ++checked;
      const size_t hash = link.target.find('#');
      const std::string path = link.target.substr(0, hash);
      const fs::path target = path.empty() ? file : (file.parent_path() / path).lexically_normal();
      ASSERT_TRUE(fs::is_regular_file(target))
          << link.from.filename() << " links to " << link.target << ", which is no file of the tree";
      reached.insert(fs::canonical(target));
      if (hash == std::string::npos) continue;
      const std::string anchor = link.target.substr(hash + 1);
      const std::set<std::string> anchors = Anchors(target);
      EXPECT_TRUE(anchors.count(anchor)) << link.from.filename() << " links to " << link.target << ", but "
                                         << target.filename() << " has no heading with that anchor";
    }
  }
  EXPECT_GT(checked, 0u);
  // Every page is reached from the README or another page.
  for (const fs::path& file : files) {
    if (file.filename() == "README.md") continue;
    EXPECT_TRUE(reached.count(fs::canonical(file))) << file.filename() << " is linked from no page";
  }
}

}  // namespace
