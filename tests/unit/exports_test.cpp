// The module exports exactly the names in exported_symbols.txt: the registration entry point,
// the registered routines and the family copies of the building blocks, nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> expected_names() {
  std::ifstream in(KELVORA_EXPORTS_LIST);
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    names.insert(line);
  }
  return names;
}

std::set<std::string> defined_dynamic_symbols() {
  std::set<std::string> names;
  const std::string cmd = std::string("nm -D --defined-only '") + KELVORA_SO + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return names;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) {
    std::istringstream fields(buf);
    std::string addr, type, name;
    if (fields >> addr >> type >> name) names.insert(name);
  }
  pclose(p);
  return names;
}

}  // namespace

TEST(ExportedSymbols, ExactlyTheListedNames) {
  const auto expected = expected_names();
  ASSERT_FALSE(expected.empty());
  const auto actual = defined_dynamic_symbols();
  for (const auto& name : expected) EXPECT_TRUE(actual.count(name)) << "missing: " << name;
  for (const auto& name : actual) EXPECT_TRUE(expected.count(name)) << "unexpected: " << name;
}
