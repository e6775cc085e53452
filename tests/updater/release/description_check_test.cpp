// What release-sign refuses to sign: descriptions every updater would refuse,
// judged by the updater's own decoder and rules.
#include <gtest/gtest.h>

#include <functional>

#include "updater/release/description_check.h"

namespace updater {
namespace {

// Only the digest's form is checked here, so 64 of one lowercase hex letter serves.
const std::string kAnyDigest(64, 'a');

// Quintark 1.4.0 for macos-x64 on the publisher's server: every rule met.
Json publishedDescription() {
  // The base description every case starts from. Each case applies one change and expects
  // acceptance or the first broken rule.
  return Json{{"schema", 1},
              {"product", "quintark"},
              {"channel", "stable"},
              {"version", "1.4.0"},
              {"platforms",
               {{"macos-x64",
                 {{"url", "https://downloads.example.org/files/Quintark-1.4.0-macOS-x86_64.dmg"},
                  {"sha256", kAnyDigest},
                  {"size", 4096}}}}}};
}

// One edit to the base description, plus the text expected somewhere in the refusal.
struct DescriptionCase {
  const char* name;
  std::function<void(Json&)> change;
  const char* reasonPart;  // nullptr: accepted
};

// Refusal texts quote the field and the value seen. A missing schema or channel is reported as 0
// or "", so missing keys take defaults before the rules run.
TEST(ReleaseDescriptionCheck, AcceptsWhatTheUpdaterCanAcceptAndNamesTheFirstBrokenRule) {
  const std::vector<DescriptionCase> cases = {
      {"as made", [](Json&) {}, nullptr},
      {"the online archive", [](Json& d) {
         // The -online.zip address is the other accepted form for the same release.
         d["platforms"]["macos-x64"]["url"] = "https://x.example/files/Quintark-1.4.0-macOS-x86_64-online.zip";
       }, nullptr},
      {"no product is Morvane",
       [](Json& d) {
         // With no product key, the file name must begin "Morvane", and the description is
         // accepted.
         d.erase("product");
         d["platforms"]["macos-x64"]["url"] = "https://x.example/files/Morvane-1.4.0-macOS-x86_64.dmg";
       }, nullptr},
      {"an unknown platform beside",
       [](Json& d) { d["platforms"]["plan9-mips"] = Json{{"url", "x"}, {"sha256", ""}, {"size", 0}}; }, nullptr},
      {"smallest size", [](Json& d) { d["platforms"]["macos-x64"]["size"] = 512; }, nullptr},
      {"largest size", [](Json& d) { d["platforms"]["macos-x64"]["size"] = 1073741824; }, nullptr},
      {"leading zeros", [](Json& d) {
         // Leading zeros pass this check as long as the URL repeats the same version text.
         d["version"] = "01.4.0";
         d["platforms"]["macos-x64"]["url"] = "https://x.example/files/Quintark-01.4.0-macOS-x86_64.dmg";
       }, nullptr},

      {"schema missing", [](Json& d) { d.erase("schema"); }, "\"schema\" must be 1, not 0"},
      {"schema 2", [](Json& d) { d["schema"] = 2; }, "\"schema\" must be 1, not 2"},
      {"schema as text", [](Json& d) { d["schema"] = "1"; }, "not a release description"},
      {"channel missing", [](Json& d) { d.erase("channel"); }, "\"channel\" must be \"stable\", not \"\""},
      {"beta channel", [](Json& d) { d["channel"] = "beta"; }, "\"channel\" must be \"stable\", not \"beta\""},
      {"version missing", [](Json& d) { d.erase("version"); }, "\"version\" must be three numbers"},
      {"two-part version", [](Json& d) { d["version"] = "1.4"; }, "not \"1.4\""},
      {"version with a v", [](Json& d) { d["version"] = "v1.4.0"; }, "\"version\" must be three numbers"},
      {"five digits", [](Json& d) { d["version"] = "1.4.10000"; }, "\"version\" must be three numbers"},
      {"other product", [](Json& d) { d["product"] = "Quintark"; }, "\"product\" must be \"quintark\" or"},
      {"platforms missing", [](Json& d) { d.erase("platforms"); }, "\"platforms\" has no entry"},
      {"Quintark for Windows only",
       [](Json& d) {
         // Only a windows-x64 entry: nothing a quintark updater reads, and the reason lists the
         // two macOS keys it would.
         d["platforms"] = Json{{"windows-x64",
                                {{"url", "https://x.example/files/Quintark-1.4.0-Windows-x64.exe"},
                                 {"sha256", kAnyDigest},
                                 {"size", 4096}}}};
       },
       "\"platforms\" has no entry an updater of \"quintark\" reads (\"macos-x64\", \"macos-arm64\")"},
      {"another version's file",
       [](Json& d) { d["platforms"]["macos-x64"]["url"] = "https://x.example/files/Quintark-1.3.0-macOS-x86_64.dmg"; },
       "\"platforms\".macos-x64.url must end in /\"Quintark-1.4.0-macOS-x86_64.dmg\" or "
       "\"Quintark-1.4.0-macOS-x86_64-online.zip\""},
      {"another platform's file",
       [](Json& d) { d["platforms"]["macos-x64"]["url"] = "https://x.example/files/Quintark-1.4.0-macOS-arm64.dmg"; },
       "\"platforms\".macos-x64.url must end in"},
      {"url missing", [](Json& d) { d["platforms"]["macos-x64"].erase("url"); }, ".url must end in"},
      {"size 511", [](Json& d) { d["platforms"]["macos-x64"]["size"] = 511; }, ".size must be from 512"},
      {"size above 1 GiB", [](Json& d) { d["platforms"]["macos-x64"]["size"] = 1073741825; }, "not 1073741825"},
      {"size missing", [](Json& d) { d["platforms"]["macos-x64"].erase("size"); }, ".size must be from 512"},
      {"size as a fraction", [](Json& d) { d["platforms"]["macos-x64"]["size"] = 4096.5; },
       "not a release description"},
      {"uppercase digest", [](Json& d) { d["platforms"]["macos-x64"]["sha256"] = std::string(64, 'A'); },
       ".sha256 must be 64 lowercase"},
      {"short digest", [](Json& d) { d["platforms"]["macos-x64"]["sha256"] = std::string(63, 'a'); },
       ".sha256 must be 64 lowercase"},
      {"a platform entry of the wrong type", [](Json& d) { d["platforms"]["plan9-mips"] = Json{{"url", 1}}; },
       "not a release description"},
      {"not an object", [](Json& d) { d = Json::array({1}); }, "not a release description"},
  };
  // Each case edits a fresh copy, so no change leaks into the next case.
  for (const DescriptionCase& c : cases) {
    Json description = publishedDescription();
    c.change(description);
    // The check takes bytes, not a Json, so the dumped text is what gets judged.
    const auto checked = checkReleaseDescription(description.dump());
    if (c.reasonPart == nullptr) {
      // gtest builds the streamed message only on failure, so error() is read only when checked
      // holds an error.
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().text();
    } else {
      // ASSERT ends the test at a wrongly accepted case, before error() is read on a success.
      ASSERT_FALSE(checked) << c.name;
      // Matching only part of the reason keeps each case independent of the rest of the wording.
      EXPECT_NE(checked.error().text().find(c.reasonPart), std::string::npos) << c.name << ": " << checked.error().text();
    }
  }
}

// The bytes as the updater reads them: strict JSON, and at most 64 KiB.
TEST(ReleaseDescriptionCheck, JudgesTheExactBytes) {
  // The compact dump is the base that later cases pad to exact lengths.
  const std::string valid = publishedDescription().dump();
  // A byte-order mark, text after the object and keys differing only in case are all refused.
  // Space padding up to 65536 bytes passes, and one byte more fails.
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"not json", "not a release description"},
      {"", "not a release description"},
      {valid + " {}", "not a release description"},
      {"\xEF\xBB\xBF" + valid, "not a release description"},
      {R"({"schema":1,"Schema":1})", "not a release description"},
      {valid + std::string(65536 - valid.size(), ' '), nullptr},
      {valid + std::string(65537 - valid.size(), ' '), "longer than 65536 bytes"},
  };
  for (const auto& [bytes, reasonPart] : cases) {
    const auto checked = checkReleaseDescription(bytes);
    // Only the first 40 bytes are shown, since the padded cases run to 64 KiB.
    const std::string shown = bytes.substr(0, 40);
    if (reasonPart == nullptr) {
      EXPECT_TRUE(checked) << shown << ": " << checked.error().text();
    } else {
      ASSERT_FALSE(checked) << shown;
      EXPECT_NE(checked.error().text().find(reasonPart), std::string::npos) << shown << ": " << checked.error().text();
    }
  }
}

}  // namespace
}  // namespace updater
