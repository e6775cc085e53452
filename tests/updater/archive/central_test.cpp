// Reading entry names as the central directory stores them, over plain bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "updater/archive/central.h"
#include "zip_fixture.h"

using namespace ziptest;
using updater::archive::ReadAt;

namespace {

struct Bytes {
  std::string data;
  ReadAt reader() const {
    return [this](std::uint64_t offset, char* out, std::size_t size) {
      if (offset > data.size() || size > data.size() - offset) return false;
      std::memcpy(out, data.data() + offset, size);
      return true;
    };
  }
};

Bytes archiveOf(const std::vector<Entry>& entries, void (*patch)(ZipBytes&) = nullptr) {
  Sandbox box;
  writeZip(box.archive, entries);
  if (patch) {
    ZipBytes bytes(box.archive);
    patch(bytes);
    bytes.save(box.archive);
  }
  return Bytes{readFile(box.archive)};
}

const std::vector<Entry> twoFiles{fileEntry("Quintark.app/a#b", "1"), fileEntry("Quintark.app/c", "2")};

void nulInName(ZipBytes& b) { b.replaceAll("Quintark.app/a#b", std::string("Quintark.app/a\0b", 16)); }

TEST(CentralDirectory, ReadsEveryNameInOrder) {
  const Bytes zip = archiveOf(twoFiles);
  const auto directories = updater::archive::centralDirectories(zip.reader(), zip.data.size());
  ASSERT_EQ(directories.size(), 1u);
  ASSERT_EQ(directories[0].size(), 2u);
  EXPECT_EQ(directories[0][0].name, "Quintark.app/a#b");
  EXPECT_EQ(directories[0][1].name, "Quintark.app/c");
  EXPECT_FALSE(directories[0][0].unicodeName);
}

TEST(CentralDirectory, GivesBackTheNulTheReaderReportsAsASpace) {
  const Bytes zip = archiveOf(twoFiles, nulInName);
  const auto names = updater::archive::namesAsStored(zip.reader(), zip.data.size(), {"Quintark.app/a b", "Quintark.app/c"});
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{std::string("Quintark.app/a\0b", 16), "Quintark.app/c"}));

  const Bytes zip64 = archiveOf(twoFiles, [](ZipBytes& b) {
    nulInName(b);
    b.useZip64End();
  });
  const auto names64 = updater::archive::namesAsStored(zip64.reader(), zip64.data.size(), {"Quintark.app/a b", "Quintark.app/c"});
  ASSERT_TRUE(names64);
  EXPECT_EQ((*names64)[0], std::string("Quintark.app/a\0b", 16));
}

TEST(CentralDirectory, ARealSpaceStaysASpace) {
  const Bytes zip = archiveOf({fileEntry("Quintark.app/a b", "1")});
  const auto names = updater::archive::namesAsStored(zip.reader(), zip.data.size(), {"Quintark.app/a b"});
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"Quintark.app/a b"});
}

TEST(CentralDirectory, NothingWhenNoDirectoryAgreesWithTheReader) {
  const Bytes zip = archiveOf(twoFiles);
  const std::vector<std::vector<std::string>> disagreeing{
      {"Quintark.app/a#b"},
      {"Quintark.app/a#b", "Quintark.app/c", "Quintark.app/d"},
      {"Quintark.app/c", "Quintark.app/a#b"},
      {"Quintark.app/a b", "Quintark.app/c"},
  };
  for (const auto& reported : disagreeing) {
    EXPECT_FALSE(updater::archive::namesAsStored(zip.reader(), zip.data.size(), reported)) << reported.size();
  }
  // Cut short, the archive leads nowhere.
  const Bytes cut{zip.data.substr(0, zip.data.size() - 1)};
  EXPECT_TRUE(updater::archive::centralDirectories(cut.reader(), cut.data.size()).empty());
  const Bytes tiny{"PK\x05\x06"};
  EXPECT_TRUE(updater::archive::centralDirectories(tiny.reader(), tiny.data.size()).empty());
}

// An archive comment can carry a second end record leading to a directory of
// its own; whichever the reader took, a NUL in one that agrees is refused.
TEST(CentralDirectory, ADecoyDirectoryThatAgreesAndHoldsANulWins) {
  const Bytes honest = archiveOf({fileEntry("Quintark.app/a b", "1")});
  const Bytes hostile = archiveOf({fileEntry("Quintark.app/a#b", "1")}, nulInName);
  // The hostile archive's directory and end record, moved into the honest
  // archive's comment, pointing at the copied directory.
  const std::size_t hostileEnd = hostile.data.rfind(std::string("PK\x05\x06", 4));
  std::uint32_t hostileOffset = 0;
  std::memcpy(&hostileOffset, hostile.data.data() + hostileEnd + 16, 4);
  std::string decoy = hostile.data.substr(hostileOffset, hostileEnd + 22 - hostileOffset);
  std::string bytes = honest.data;
  const std::size_t honestEnd = bytes.rfind(std::string("PK\x05\x06", 4));
  const auto decoyOffset = static_cast<std::uint32_t>(honestEnd + 22);
  std::memcpy(decoy.data() + (hostileEnd - hostileOffset) + 16, &decoyOffset, 4);
  const auto commentLength = static_cast<std::uint16_t>(decoy.size());
  std::memcpy(bytes.data() + honestEnd + 20, &commentLength, 2);
  bytes += decoy;
  const Bytes both{bytes};

  EXPECT_EQ(updater::archive::centralDirectories(both.reader(), both.data.size()).size(), 2u);
  const auto names = updater::archive::namesAsStored(both.reader(), both.data.size(), {"Quintark.app/a b"});
  ASSERT_TRUE(names);
  EXPECT_EQ((*names)[0], std::string("Quintark.app/a\0b", 16));
  // Which of the two the reader took is not known, so neither's offsets are given.
  const auto decoyed = updater::archive::directoryAsRead(both.reader(), both.data.size(), {"Quintark.app/a b"});
  ASSERT_TRUE(decoyed);
  EXPECT_FALSE(decoyed->localHeaders);
}

// Stored data is read straight from the archive at the place the directory
// gives for its local header, so that place must be the writer's: the plain
// field, or the ZIP64 field's value where the plain one is saturated.
TEST(CentralDirectory, GivesEachEntrysLocalHeaderOffset) {
  const std::vector<Entry> entries{fileEntry("Quintark.app/a", std::string(70000, 'a')), fileEntry("Quintark.app/b", "b"),
                                   fileEntry("Quintark.app/c", "c")};
  Sandbox box;
  writeZip(box.archive, entries);
  ZipBytes plain(box.archive);
  const std::vector<std::uint64_t> expected{plain.localHeaderOffset("Quintark.app/a"),
                                            plain.localHeaderOffset("Quintark.app/b"),
                                            plain.localHeaderOffset("Quintark.app/c")};
  ASSERT_NE(expected[1], 0u);
  const std::vector<std::string> reported{"Quintark.app/a", "Quintark.app/b", "Quintark.app/c"};

  const Bytes zip{readFile(box.archive)};
  const auto direct = updater::archive::directoryAsRead(zip.reader(), zip.data.size(), reported);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->localHeaders, expected);

  ZipBytes moved(box.archive);
  moved.moveOffsetToZip64Field("Quintark.app/b");
  moved.save(box.archive);
  const Bytes zip64{readFile(box.archive)};
  const auto through64 = updater::archive::directoryAsRead(zip64.reader(), zip64.data.size(), reported);
  ASSERT_TRUE(through64);
  EXPECT_EQ(through64->names, reported);
  EXPECT_EQ(through64->localHeaders, expected);
}

// A saturated offset without its ZIP64 field leaves the names as they were,
// but no offsets to read from.
TEST(CentralDirectory, NoOffsetsWhereOneCannotBeKnown) {
  const Bytes zip = archiveOf(twoFiles, [](ZipBytes& b) { b.moveOffsetToZip64Field("Quintark.app/c", 0x5a5a); });
  const auto directory = updater::archive::directoryAsRead(zip.reader(), zip.data.size(), {"Quintark.app/a#b", "Quintark.app/c"});
  ASSERT_TRUE(directory);
  EXPECT_EQ(directory->names, (std::vector<std::string>{"Quintark.app/a#b", "Quintark.app/c"}));
  EXPECT_FALSE(directory->localHeaders);
}

}  // namespace
