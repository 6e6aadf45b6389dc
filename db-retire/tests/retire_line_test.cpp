/*
 * Drives the line reader and the parser as the tool does, but from strings instead of standard
 * input. read_line shows what the reader keeps of the raw bytes, and parse passes that text on to
 * the parser. The cases cover the command's form, the size limit, the 63-character capacity and
 * the treatment of CR.
 */
#include "retire_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the tool reads from raw standard input bytes, as a text-mode stream.
std::string read_line(const std::string& raw) {
  RetireLineReader reader;
  for (unsigned char byte : raw) {
    // Stops at the first false, as the tool's own loop does, so bytes after the line are never
    // offered.
    if (!feed_retire_line(reader, byte)) break;
  }
  finish_retire_line(reader);
  return std::string(reader.line, reader.length);
}

RetireCommand parse(const std::string& raw) {
  const std::string line = read_line(raw);
  return parse_retire_line(line.data(), line.size());
}

struct ParseCase {
  const char* raw;
  bool retire;
  int64_t size;
};

TEST(RetireLine, AcceptsOnlyTheCommandWordDigitsAndALineEnd) {
  // In the row with three CRs, only the last one merges with the LF. The line then ends in CR CR
  // LF, and the CR after the digits is not followed by LF, so it lets go.
  const ParseCase cases[] = {
      {"retire 4096\n", true, 4096},
      {"retire 4096\r\n", true, 4096},
      {"retire 0\n", true, 0},
      {"retire 000000000000000000000000000000000000000000000000000012\n", true, 12},
      {"retire 9223372036854775807\n", true, INT64_MAX},
      {"retire 9223372036854775808\n", false, 0},
      {"retire 99999999999999999999\n", false, 0},
      {"retire -5\n", false, 0},
      {"retire 12abc\n", false, 0},
      {"retire 12 \n", false, 0},
      {"retire  12\n", false, 0},
      {"RETIRE 12\n", false, 0},
      {"Retire 12\n", false, 0},
      {"retire 12", false, 0},
      {"retire 12\r", false, 0},
      // Text mode turns the second CR and the LF into LF; CR LF then ends the line.
      {"retire 12\r\r\n", true, 12},
      {"retire 12\r\r\r\n", false, 0},
      {"retire \n", false, 0},
      {"retire\n", false, 0},
      {"retire", false, 0},
      {"", false, 0},
      {"\n", false, 0},
      {"retire +1\n", false, 0},
      {"retire 1\x1a\n", false, 0},
  };
  for (const ParseCase& c : cases) {
    const RetireCommand command = parse(c.raw);
    EXPECT_EQ(command.request == RetireRequest::retire, c.retire) << c.raw;
    // A let-go result carries no meaningful size, so only the retire rows compare it.
    if (c.retire) {
      EXPECT_EQ(command.expected_wal_size, c.size) << c.raw;
    }
  }
}

TEST(RetireLine, NulInsideTheLineLetsGo) {
  // The explicit length keeps the NUL and the LF in the string: 8 characters, then these two.
  // Without it the string would end at "retire 1" and let go merely for want of a line end.
  const std::string raw("retire 1\0\n", 10);
  EXPECT_EQ(parse(raw).request, RetireRequest::let_go);
}

TEST(RetireLine, SeesAtMost63CharactersOfTheFirstLine) {
  // "retire " (7) + digits + LF: 55 digits make 63 characters, 56 make 64.
  const std::string fits = "retire " + std::string(54, '0') + "7\n";
  // The capacity is used up by the final 7, so the LF is never stored and the parser finds no line
  // end.
  const std::string too_long = "retire " + std::string(55, '0') + "7\n";
  ASSERT_EQ(fits.size(), 63u);
  EXPECT_EQ(parse(fits).request, RetireRequest::retire);
  EXPECT_EQ(parse(fits).expected_wal_size, 7);
  EXPECT_EQ(parse(too_long).request, RetireRequest::let_go);
  EXPECT_EQ(read_line(too_long).size(), 63u);
  // CR LF counts as one character once translated.
  EXPECT_EQ(parse("retire " + std::string(54, '0') + "7\r\n").request, RetireRequest::retire);
}

TEST(RetireLine, ReadsOnlyTheFirstLine) {
  EXPECT_EQ(read_line("retire 5\nretire 6\n"), "retire 5\n");
  EXPECT_EQ(parse("retire 5\nmore").expected_wal_size, 5);
  EXPECT_EQ(parse("hello\nretire 5\n").request, RetireRequest::let_go);
}

TEST(RetireLine, TranslatesCrLfAndKeepsALoneCr) {
  EXPECT_EQ(read_line("a\r\n"), "a\n");
  EXPECT_EQ(read_line("a\rb\n"), "a\rb\n");
  EXPECT_EQ(read_line("a\r"), "a\r");
  // The second CR proves the first to be an ordinary character and is then held itself, until the
  // LF absorbs it.
  EXPECT_EQ(read_line("a\r\r\n"), "a\r\n");
}

TEST(RetireLine, StopsWantingBytesOnceComplete) {
  RetireLineReader reader;
  EXPECT_TRUE(feed_retire_line(reader, 'x'));
  EXPECT_FALSE(feed_retire_line(reader, '\n'));
  // A byte offered after the end must leave the line as it was, which the last comparison
  // confirms.
  EXPECT_FALSE(feed_retire_line(reader, 'y'));
  EXPECT_EQ(std::string(reader.line, reader.length), "x\n");
}

}  // namespace
