// Loading the page probe's HTTP client module: what the backend check reports
// when the bundle's module is missing or is not one of ours.
#include "shell/diagnostics/page_fetcher.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace quintark {
namespace {

TEST(PageFetcherLoad, TheBuiltModuleLoadsAndOpensSessions) {
  const auto fetcher = PageFetcher::load(QUINTARK_PAGE_FETCH_MODULE);
  ASSERT_TRUE(fetcher) << fetcher.error();
  EXPECT_TRUE(fetcher->openSession());
  // Loaded again (the process keeps one copy), it still works.
  const auto again = PageFetcher::load(QUINTARK_PAGE_FETCH_MODULE);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->openSession());
}

TEST(PageFetcherLoad, AMissingModuleIsAFailureThatNamesIt) {
  testing::TempDir dir;
  const std::string missing = dir / "Frameworks/libquintark_probe.so";
  const auto fetcher = PageFetcher::load(missing);
  ASSERT_FALSE(fetcher);
  EXPECT_TRUE(fetcher.error().starts_with("cannot load the page probe module: ")) << fetcher.error();
  EXPECT_NE(fetcher.error().find(missing), std::string::npos) << fetcher.error();
}

TEST(PageFetcherLoad, AModuleWithoutTheEntryIsAFailureThatNamesTheEntry) {
  const auto fetcher = PageFetcher::load(QUINTARK_MODULE_WITHOUT_ENTRY);
  ASSERT_FALSE(fetcher);
  EXPECT_TRUE(fetcher.error().starts_with("cannot load the page probe module: ")) << fetcher.error();
  EXPECT_NE(fetcher.error().find(kPageFetchEntrySymbol), std::string::npos) << fetcher.error();
}

}  // namespace
}  // namespace quintark
