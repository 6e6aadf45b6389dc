/*
 * Pins the decisions that need no file system: forming side file names, judging path lengths and
 * prefixes, and comparing facts already read about a file. Inputs are literal strings, numbers and
 * records, so cases such as a ReFS volume or a file of 2^63 bytes need no real disk. Most tests
 * sit on both sides of a limit or change one fact at a time. The retirement relies on these
 * answers before it deletes anything, so a changed expectation here changes which files it
 * accepts.
 */
#include "file_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SideFileName, AppendsTheSuffixToThePathAsWritten) {
  wchar_t out[64];
  ASSERT_TRUE(form_side_file_name(L"..\\data\\state.db", L"-wal", out, 64));
  EXPECT_EQ(std::wstring(out), L"..\\data\\state.db-wal");
}

TEST(SideFileName, MustFitWithItsNul) {
  const std::wstring suffix = L"-journal";
  for (size_t capacity : {size_t{1}, size_t{9}, size_t{20}, long_path_units}) {
    // Wraps around for capacity 1, since 1 - 1 - 8 is below zero in size_t; the check on the next
    // line keeps that value from being used. Capacity 9 gives 0, an empty path, and capacity 20
    // gives 11.
    const size_t fitting = capacity - 1 - suffix.size();
    if (capacity > suffix.size()) {
      std::vector<wchar_t> out(capacity);
      const std::wstring path(fitting, L'p');
      ASSERT_TRUE(form_side_file_name(path.c_str(), suffix.c_str(), out.data(), capacity));
      EXPECT_EQ(std::wstring(out.data()), path + suffix);
      // One unit more leaves no place for the NUL, so the name must be refused rather than cut
      // short, which would name a different file.
      const std::wstring longer(fitting + 1, L'p');
      EXPECT_FALSE(form_side_file_name(longer.c_str(), suffix.c_str(), out.data(), capacity));
    }
  }
  wchar_t tiny[4];
  // Four units hold three characters and the NUL: "-wal" fails even with an empty path, while
  // "-wa" just fits.
  EXPECT_FALSE(form_side_file_name(L"abcdefgh", L"-wal", tiny, 4));
  EXPECT_FALSE(form_side_file_name(L"", L"-wal", tiny, 4));
  EXPECT_TRUE(form_side_file_name(L"", L"-wa", tiny, 4));
}

TEST(LongPathPrefix, OnlyTheFourUnitsOfBackslashesAndQuestionMark) {
  EXPECT_TRUE(has_long_path_prefix(L"\\\\?\\C:\\state.db-journal"));
  EXPECT_TRUE(has_long_path_prefix(L"\\\\?\\UNC\\host\\share\\a.db"));
  EXPECT_TRUE(has_long_path_prefix(L"\\\\?\\"));
  // Near misses: a prefix cut short, the device form with a dot, forward slashes, and the right
  // units in the wrong place. Taking one for the prefix would skip the MAX_PATH check on that
  // name.
  for (const wchar_t* name : {L"", L"\\", L"\\\\", L"\\\\?", L"\\\\.\\C:\\a.db", L"//?/C:/a.db",
                              L"\\??\\C:\\a.db", L"\\\\?/C:\\a.db", L"C:\\\\?\\a.db",
                              L"\\\\host\\share\\a.db", L"state.db"}) {
    EXPECT_FALSE(has_long_path_prefix(name)) << std::wstring(name).size();
  }
}

// GetFullPathNameW into MAX_PATH units gives the length without the NUL when
// the full path fits, the size needed with the NUL when it does not, 0 when it
// fails. A full path of 259 units fits; one of 260 needs 261.
TEST(FullPath, FitsWithinMaxPathOnlyWithItsNul) {
  EXPECT_FALSE(full_path_within_max_path(0));
  EXPECT_TRUE(full_path_within_max_path(1));
  EXPECT_TRUE(full_path_within_max_path(259));
  EXPECT_FALSE(full_path_within_max_path(260));
  EXPECT_FALSE(full_path_within_max_path(261));
  EXPECT_FALSE(full_path_within_max_path(32768));
}

// 32767 units and their NUL fill a buffer of 32768. A larger result is the size the system asks
// for, not a path it has written, and 0 means that the call failed.
TEST(FinalPath, LengthMustLieBetween1And32767) {
  EXPECT_FALSE(final_path_length_usable(0));
  EXPECT_TRUE(final_path_length_usable(1));
  EXPECT_TRUE(final_path_length_usable(32767));
  EXPECT_FALSE(final_path_length_usable(32768));
  EXPECT_FALSE(final_path_length_usable(70000));
}

// Leaves directory and reparse_point at their defaults, so the test below also needs those to mean
// a plain file.
FileFacts eligible_facts() {
  FileFacts facts;
  facts.number_of_links = 1;
  facts.fixed_drive = true;
  facts.file_system_name = L"NTFS";
  return facts;
}

TEST(Eligibility, APlainSingleLinkedFileOnFixedNtfs) {
  EXPECT_TRUE(file_eligible(eligible_facts()));
  // Each row spoils one fact of an otherwise eligible file, so a failure points to the check that
  // let it through. The name rows demand exactly "NTFS": neither another case, nor a prefix, nor a
  // longer name will do.
  struct Change {
    const char* what;
    void (*apply)(FileFacts&);
  };
  const Change changes[] = {
      {"no link", [](FileFacts& f) { f.number_of_links = 0; }},
      {"two links", [](FileFacts& f) { f.number_of_links = 2; }},
      {"directory", [](FileFacts& f) { f.directory = true; }},
      {"reparse point", [](FileFacts& f) { f.reparse_point = true; }},
      {"removable drive", [](FileFacts& f) { f.fixed_drive = false; }},
      {"FAT32", [](FileFacts& f) { f.file_system_name = L"FAT32"; }},
      {"ReFS", [](FileFacts& f) { f.file_system_name = L"ReFS"; }},
      {"lower case", [](FileFacts& f) { f.file_system_name = L"ntfs"; }},
      {"prefix", [](FileFacts& f) { f.file_system_name = L"NTF"; }},
      {"longer", [](FileFacts& f) { f.file_system_name = L"NTFS2"; }},
  };
  for (const Change& change : changes) {
    FileFacts facts = eligible_facts();
    change.apply(facts);
    EXPECT_FALSE(file_eligible(facts)) << change.what;
  }
}

TEST(Identity, AllThreeFieldsCount) {
  // Each unequal case below differs from this one in a single field, so leaving any field out of
  // the comparison fails a line.
  const FileIdentity a{7, 1, 2};
  EXPECT_TRUE(same_identity(a, FileIdentity{7, 1, 2}));
  EXPECT_FALSE(same_identity(a, FileIdentity{8, 1, 2}));
  EXPECT_FALSE(same_identity(a, FileIdentity{7, 0, 2}));
  EXPECT_FALSE(same_identity(a, FileIdentity{7, 1, 3}));
}

// Only a prefix followed by a letter, a colon and a final backslash is dropped. Mounted folders,
// volume names, UNC shares and the digit in "1:" come back unchanged.
TEST(DriveTypeRoot, DriveLetterRootsLoseTheLongPathPrefix) {
  const struct {
    const wchar_t* volume;
    const wchar_t* root;
  } cases[] = {
      {L"\\\\?\\C:\\", L"C:\\"},
      {L"\\\\?\\z:\\", L"z:\\"},
      {L"C:\\", L"C:\\"},
      {L"\\\\?\\C:\\mnt\\", L"\\\\?\\C:\\mnt\\"},
      {L"\\\\?\\Volume{0}\\", L"\\\\?\\Volume{0}\\"},
      {L"\\\\?\\UNC\\host\\share\\", L"\\\\?\\UNC\\host\\share\\"},
      {L"\\\\?\\1:\\", L"\\\\?\\1:\\"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(std::wstring(drive_type_root(c.volume)), c.root);
}

TEST(SideFile, ExistingFileMustBePlainAndOfTheExpectedSize) {
  EXPECT_TRUE(existing_side_file_acceptable(SideFileFacts{false, false, 4096}, 4096));
  EXPECT_FALSE(existing_side_file_acceptable(SideFileFacts{false, false, 4096}, 4097));
  EXPECT_FALSE(existing_side_file_acceptable(SideFileFacts{false, false, 0}, 4096));
  EXPECT_TRUE(existing_side_file_acceptable(SideFileFacts{false, false, 0}, 0));
  EXPECT_FALSE(existing_side_file_acceptable(SideFileFacts{false, false, 4096}, 0));
  EXPECT_FALSE(existing_side_file_acceptable(SideFileFacts{false, false, 1}, 0));
  // A negative expectation accepts any size, even 2^63, which a signed 64-bit number cannot hold.
  EXPECT_TRUE(existing_side_file_acceptable(SideFileFacts{false, false, 1ull << 40}, -1));
  EXPECT_TRUE(existing_side_file_acceptable(SideFileFacts{false, false, 1ull << 63}, -1));
  // 2^63 is one more than INT64_MAX, so the two must not compare equal.
  EXPECT_FALSE(existing_side_file_acceptable(SideFileFacts{false, false, 1ull << 63}, INT64_MAX));
  EXPECT_FALSE(existing_side_file_acceptable(SideFileFacts{true, false, 0}, -1));
  EXPECT_FALSE(existing_side_file_acceptable(SideFileFacts{false, true, 0}, -1));
  // The size matches here, yet the file is still refused: being plain is a separate condition.
  EXPECT_FALSE(existing_side_file_acceptable(SideFileFacts{true, false, 0}, 0));
}

// Trailing dots and spaces stay in the name, because the tool compares it with the final name to
// notice a path that Windows opens under another spelling. The colon of "C:state.db" ends the
// drive, and a path ending in a separator has an empty name.
TEST(LastName, FollowsTheLastSeparatorOrTheDrive) {
  const struct {
    const wchar_t* path;
    const wchar_t* name;
  } cases[] = {
      {L"\\\\?\\Z:\\data\\state.db", L"state.db"},
      {L"Z:\\data\\state.db.", L"state.db."},
      {L"data/state.db ", L"state.db "},
      {L"..\\LONG~BIQ.SQL", L"LONG~BIQ.SQL"},
      {L"C:state.db", L"state.db"},
      {L"state.db", L"state.db"},
      {L"Z:\\data\\", L""},
      {L"", L""},
  };
  for (const auto& c : cases) {
    // Starts at a wrong value, so that last_name must also write the length when the name is
    // empty.
    size_t length = 99;
    const wchar_t* name = last_name(c.path, &length);
    EXPECT_EQ(std::wstring(name, length), c.name) << std::wstring(c.path).size();
  }
}

}  // namespace
