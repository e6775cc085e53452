// The caller's reference (docs/caller-reference.md) against the code: each of
// its tables of keys lists exactly the keys the decoders read, the result
// holds, or the candidate check requires, so neither can change alone.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "updater/install/job.h"
#include "updater/install/result.h"
#include "updater/release/payload.h"
#include "updater/release/plan.h"
#include "updater/release/products.h"

namespace updater {
namespace {

using Names = std::set<std::string, std::less<>>;

std::string reference() {
  std::ifstream in(QUINTARK_CALLER_REFERENCE);
  EXPECT_TRUE(in) << QUINTARK_CALLER_REFERENCE;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first column of each table under the heading `title` (up to the next
// heading), where a row names its key in backticks: "| `key` | ...".
std::vector<Names> tablesUnder(const std::string& text, const std::string& title) {
  std::istringstream lines(text);
  std::vector<Names> tables;
  bool inside = false;
  bool inTable = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("#")) {
      inside = line == "### " + title || line == "## " + title;
      inTable = false;
      continue;
    }
    if (!inside) continue;
    if (!line.starts_with("|")) {
      inTable = false;
      continue;
    }
    if (!inTable) tables.emplace_back();
    inTable = true;
    if (!line.starts_with("| `")) continue;
    const auto end = line.find('`', 3);
    if (end != std::string::npos) tables.back().insert(line.substr(3, end - 3));
  }
  return tables;
}

Names namesOf(const std::vector<std::string_view>& keys) { return Names(keys.begin(), keys.end()); }

TEST(CallerReference, ListsEveryKeyOfThePlanAndTheSignedDescription) {
  const std::string text = reference();
  const auto plan = tablesUnder(text, "The plan (`plan.json`)");
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0], namesOf(planKeys()));

  const auto description = tablesUnder(text, "The signed release description");
  ASSERT_EQ(description.size(), 2u);
  EXPECT_EQ(description[0], namesOf(payloadKeys()));
  EXPECT_EQ(description[1], namesOf(releaseFileKeys()));
}

TEST(CallerReference, ListsEveryKeyOfTheResult) {
  job loaded;
  loaded.Release.Version = "1.4.0";
  loaded.Backup = "/Applications/.Quintark.previous-0.app";
  loaded.RestartedPID = 4242;
  Names written;
  for (const Result<>& outcome : {Result<>{}, Result<>{fail(ErrorCode::noConfirmation)}}) {
    const Json result = resultObject(outcome, &loaded);
    for (const auto& [key, value] : result.items()) written.insert(key);
  }
  const auto result = tablesUnder(reference(), "The result line and `result.json`");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0], written);
}

TEST(CallerReference, ListsEveryComponentTheCandidateMustHold) {
  const auto quintark = productFor("quintark");
  ASSERT_TRUE(quintark);
  Names required(quintark->requiredResources.begin(), quintark->requiredResources.end());
  required.emplace(quintark->requiredHelper);
  const auto components = tablesUnder(reference(), "The artifact and the bundle it must hold");
  ASSERT_EQ(components.size(), 1u);
  EXPECT_EQ(components[0], required);
}

}  // namespace
}  // namespace updater
