#include "request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "line_reader.h"

namespace {

AddressBytes v6(const char *text) {
  AddressBytes bytes{};
  EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
  return bytes;
}

}  // namespace

TEST(RequestFields, OnlySpacesSeparateAndNoFieldIsEmpty) {
  using Fields = std::vector<std::string_view>;
  EXPECT_EQ(requestFields(""), Fields{});
  EXPECT_EQ(requestFields("    "), Fields{});
  EXPECT_EQ(requestFields("  a   b c  "), (Fields{"a", "b", "c"}));
  EXPECT_EQ(requestFields("a\tb c\r"), (Fields{"a\tb", "c\r"}));
}

// A fifth field decides that a line is malformed: no more are kept, however
// many the line holds.
TEST(RequestFields, KeepsNoMoreThanFiveFields) {
  using Fields = std::vector<std::string_view>;
  EXPECT_EQ(requestFields(" a b c d e f g "), (Fields{"a", "b", "c", "d", "e"}));
  std::string hostile;
  for (int i = 0; i < 200000; ++i) hostile += "1 ";
  Fields fields = requestFields(hostile);
  EXPECT_EQ(fields.size(), 5u);
  EXPECT_LE(fields.capacity(), 8u);
  EXPECT_EQ(parseRequest(hostile), std::nullopt);
  EXPECT_EQ(parseRequest("127.0.0.1 1 127.0.0.1 2 x"), std::nullopt);
}

TEST(PortField, SignsDigitsAndBounds) {
  struct Case { const char *text; std::optional<uint16_t> port; };
  const Case cases[] = {
      {"0", 0}, {"443", 443}, {"65535", 65535}, {"+80", 80}, {"+0", 0}, {"-0", 0}, {"-000", 0},
      {"00080", 80}, {"0000000000000000000000000065535", 65535},
      {"65536", std::nullopt}, {"99999999999999999999", std::nullopt}, {"-1", std::nullopt},
      {"-01", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt},
      {"+-1", std::nullopt}, {"8a", std::nullopt}, {"0x10", std::nullopt}, {" 1", std::nullopt},
      {"1\r", std::nullopt}, {"١", std::nullopt},
  };
  for (const Case &c : cases) EXPECT_EQ(parsePort(c.text), c.port) << '"' << c.text << '"';
}

TEST(HostField, Ipv6TextOrDottedIpv4InTheMappedForm) {
  EXPECT_EQ(mappedHost("127.0.0.1"), v6("::ffff:127.0.0.1"));
  EXPECT_EQ(mappedHost("::ffff:127.0.0.1"), v6("::ffff:127.0.0.1"));
  EXPECT_EQ(mappedHost("::1"), v6("::1"));
  EXPECT_EQ(mappedHost("0.0.0.0"), v6("::ffff:0.0.0.0"));
  EXPECT_EQ(mappedHost("fe80::1:2"), v6("fe80::1:2"));
  for (const char *bad : {"localhost", "[::1]", "", "1.2.3", "1.2.3.4.5", "256.1.1.1", "::1%lo", "::g"})
    EXPECT_EQ(mappedHost(bad), std::nullopt) << bad;
  EXPECT_EQ(mappedHost(std::string_view("1.2.3.4\0x", 9)), std::nullopt);
}

TEST(Request, FourFieldsInOrder) {
  std::optional<Connection> c = parseRequest("127.0.0.1 600 ::1 443");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->clientHost, v6("::ffff:127.0.0.1"));
  EXPECT_EQ(c->clientPort, 600);
  EXPECT_EQ(c->listenerHost, v6("::1"));
  EXPECT_EQ(c->listenerPort, 443);
  EXPECT_EQ(parseRequest("  127.0.0.1   600 ::1 443   "), c);
  EXPECT_EQ(parseRequest("::ffff:127.0.0.1 +600 ::1 0443"), c);
  for (const char *bad : {"", "   ", "127.0.0.1 600 ::1", "127.0.0.1 600 ::1 443 1", "127.0.0.1\t600 ::1 443",
                          "127.0.0.1 600 ::1 443\r\r", "127.0.0.1 600 ::1 443\r", "localhost 600 ::1 443", "127.0.0.1 -600 ::1 443",
                          "127.0.0.1 600 [::1] 443", "127.0.0.1 600 ::1 65536"})
    EXPECT_EQ(parseRequest(bad), std::nullopt) << bad;
}

TEST(LineBuffer, LinesAcrossPiecesAndALastLineWithoutLineFeed) {
  LineBuffer buffer;
  std::string line;
  std::vector<std::string> lines;
  buffer.append("one\ntw");
  while (buffer.takeLine(line)) lines.push_back(line);
  buffer.append("o\n\nthree");
  while (buffer.takeLine(line)) lines.push_back(line);
  while (buffer.takeRest(line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three"}));
  EXPECT_FALSE(buffer.takeRest(line));
  LineBuffer ended;
  ended.append("x\n");
  ASSERT_TRUE(ended.takeLine(line));
  EXPECT_FALSE(ended.takeRest(line));  // nothing after the last line feed
}

// A line feed ends a line, and a carriage return directly before it goes with
// it; a carriage return anywhere else, and at the end of input, stays.
TEST(LineBuffer, CarriageReturnsGoOnlyWithTheLineFeedAfterThem) {
  struct Case { const char *input; std::vector<std::string> lines; };
  const Case cases[] = {
      {"a b\r\n", {"a b"}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\n", {"a\rb"}},
      {"\r\n", {""}},
      {"1.2.3.4 1 1.2.3.4 1\r", {"1.2.3.4 1 1.2.3.4 1\r"}},
      {"x\r\ny\r", {"x", "y\r"}},
  };
  for (const Case &c : cases) {
    LineBuffer buffer;
    std::string line;
    std::vector<std::string> lines;
    // Byte by byte, so that the CR and LF arrive in different pieces.
    for (const char *at = c.input; *at != '\0'; ++at) {
      buffer.append(std::string_view(at, 1));
      while (buffer.takeLine(line)) lines.push_back(line);
    }
    while (buffer.takeRest(line)) lines.push_back(line);
    EXPECT_EQ(lines, c.lines) << c.input;
  }
  EXPECT_EQ(parseRequest("1.2.3.4 1 1.2.3.4 1\r"), std::nullopt);
}

// A long line that arrives in many pieces is searched once, not once per piece.
TEST(LineBuffer, EachByteIsSearchedOnce) {
  LineBuffer buffer;
  std::string line;
  const std::string piece(64 * 1024, 'x');
  const size_t pieces = 256;  // a 16 MiB line
  for (size_t i = 0; i < pieces; ++i) {
    buffer.append(piece);
    EXPECT_FALSE(buffer.takeLine(line));
    EXPECT_FALSE(buffer.takeLine(line));  // asking again searches nothing
  }
  buffer.append("\nnext\n");
  ASSERT_TRUE(buffer.takeLine(line));
  EXPECT_EQ(line.size(), pieces * piece.size());
  ASSERT_TRUE(buffer.takeLine(line));
  EXPECT_EQ(line, "next");
  EXPECT_EQ(buffer.bytesSearched(), pieces * piece.size() + 6);
}

namespace {

// The request a whole line denotes, as the reader hands it over: without its
// line feed, and without a carriage return directly before that.
std::optional<Connection> requestOfWholeLine(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return parseRequest(line);
}

// What a shortening buffer makes of one line that arrives in the given
// pieces and ends with a line feed: the request, or nothing when the line is
// malformed or refused.
std::optional<Connection> requestThroughShortening(const std::vector<std::string> &pieces,
                                                   size_t shortenAfter) {
  LineBuffer buffer(shortenRequestLine, shortenAfter);
  std::string line;
  for (const std::string &piece : pieces) {
    buffer.append(piece);
    EXPECT_FALSE(buffer.takeLine(line));
  }
  buffer.append("\n");
  EXPECT_TRUE(buffer.takeLine(line));
  if (buffer.lastRefused()) return std::nullopt;
  return parseRequest(line);
}

// Lines near requests: valid ones padded with spaces and leading zeros, and
// every kind of damage (signs, carriage returns, extra fields, long hosts,
// long digit runs), drawn from a seeded generator.
std::string generatedLine(std::mt19937 &random) {
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  const char *hosts[] = {"127.0.0.1", "::1", "::ffff:10.0.0.1", "fe80::1:2", "0.0.0.0", "1.2.3", "x",
                         "0000:0000:0000:0000:0000:0000:255.255.255.255"};
  const char *ports[] = {"0", "80", "65535", "65536", "+7", "-0", "-5", "+", "", "1\r", "4x"};
  auto spaces = [&]() { return std::string(pick(4) == 0 ? pick(600) : pick(3), ' '); };
  auto port = [&]() {
    std::string text = ports[pick(std::size(ports))];
    size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    text.insert(sign, std::string(pick(3) == 0 ? pick(700) : pick(2), '0'));
    return text;
  };
  std::string line = spaces();
  const size_t fields = 3 + pick(3);
  for (size_t field = 1; field <= fields; ++field) {
    if (field > 1) line += pick(2) ? " " : spaces() + " ";
    line += field % 2 == 1 ? std::string(hosts[pick(std::size(hosts))]) : port();
    if (pick(40) == 0) line += std::string(pick(400), "0a:"[pick(3)]);
  }
  line += spaces();
  if (pick(4) == 0) line += "\r";
  return line;
}

// A line cut into pieces of random sizes, as reads deliver it.
std::vector<std::string> cutIntoPieces(const std::string &line, std::mt19937 &random) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < line.size();) {
    size_t size = 1 + random() % 97;
    pieces.push_back(line.substr(at, size));
    at += size;
  }
  return pieces;
}

}  // namespace

// The shortened line denotes what the whole line denotes, however the line is
// cut and however often it is shortened: held against the parser of the whole
// line over generated lines.
TEST(LineShortening, AShortenedLineIsTheSameRequest) {
  const uint32_t seed = std::random_device{}();
  std::mt19937 random(seed);
  size_t valid = 0, refused = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string line = generatedLine(random);
    const size_t shortenAfter = 1 + random() % 64;
    std::optional<Connection> expected = requestOfWholeLine(line);
    ASSERT_EQ(requestThroughShortening(cutIntoPieces(line, random), shortenAfter), expected)
        << "seed " << seed << ", line " << i << ": \"" << line << '"';
    valid += expected.has_value();
    std::string whole = line;
    refused += !shortenRequestLine(whole);
  }
  // The generator reaches both kinds of lines, and lines that no ending saves.
  EXPECT_GT(valid, 1000u) << "seed " << seed;
  EXPECT_GT(refused, 100u) << "seed " << seed;
}

TEST(LineShortening, TheShortenedFormOfRequests) {
  struct Case { const char *line; const char *shortened; };
  const Case cases[] = {
      {"   1.2.3.4    0080  ::1 +0000443   ", " 1.2.3.4 80 ::1 +443 "},
      {"1.2.3.4 -000 ::1 000\r", "1.2.3.4 -0 ::1 0\r"},
      {"00 00 00 00 00", "00 0 00 0 00"},  // only the ports lose zeros
      {"1.2.3.4 0x 1.2.3.4 0", "1.2.3.4 0x 1.2.3.4 0"},
      {"", ""},
      {"     ", " "},
  };
  for (const Case &c : cases) {
    std::string shortened = c.line;
    EXPECT_TRUE(shortenRequestLine(shortened)) << c.line;
    EXPECT_EQ(shortened, c.shortened) << c.line;
  }
  // A last line of spaces alone, shortened before the input ends, is still a
  // line to answer.
  LineBuffer buffer(shortenRequestLine, 1);
  std::string line;
  buffer.append("    ");
  EXPECT_FALSE(buffer.takeLine(line));
  ASSERT_TRUE(buffer.takeRest(line));
  EXPECT_FALSE(buffer.lastRefused());
  EXPECT_EQ(line, " ");
  EXPECT_FALSE(buffer.takeRest(line));
  std::string tooLong(longestShortenedRequest + 1, 'a');
  EXPECT_FALSE(shortenRequestLine(tooLong));
  EXPECT_EQ(tooLong.size(), longestShortenedRequest + 1);  // left as it was
}

// A line no request can be is dropped as it comes and answered as malformed
// when it ends; a request padded to any length is still the request. Neither
// holds more than a shortening's worth of bytes, and each byte is searched once.
TEST(LineShortening, LongLinesTakeLittleMemory) {
  const size_t shortenAfter = 64 * 1024;
  const std::string piece(64 * 1024, '1');
  const std::string spaces(64 * 1024, ' ');
  const size_t pieces = 256;  // 16 MiB lines
  LineBuffer buffer(shortenRequestLine, shortenAfter);
  std::string line;
  size_t mostHeld = 0;
  for (size_t i = 0; i < pieces; ++i) {
    buffer.append(piece);
    EXPECT_FALSE(buffer.takeLine(line));
    mostHeld = std::max(mostHeld, buffer.bytesHeld());
  }
  buffer.append("\n127.0.0.1 1 127.0.0.1 2\n");
  ASSERT_TRUE(buffer.takeLine(line));
  EXPECT_TRUE(buffer.lastRefused());
  EXPECT_EQ(line, "");
  ASSERT_TRUE(buffer.takeLine(line));
  EXPECT_FALSE(buffer.lastRefused());
  EXPECT_EQ(line, "127.0.0.1 1 127.0.0.1 2");
  buffer.append("127.0.0.1 ");
  for (size_t i = 0; i < pieces; ++i) {
    buffer.append(i < pieces / 2 ? spaces : std::string(piece.size(), '0'));  // then the port's zeros
    EXPECT_FALSE(buffer.takeLine(line));
    mostHeld = std::max(mostHeld, buffer.bytesHeld());
  }
  buffer.append("7 ::1 443");
  ASSERT_TRUE(buffer.takeRest(line));
  EXPECT_FALSE(buffer.lastRefused());
  EXPECT_EQ(parseRequest(line), parseRequest("127.0.0.1 7 ::1 443"));
  EXPECT_LE(mostHeld, 2 * shortenAfter);
  // The last nine bytes are taken as the rest without a search.
  EXPECT_EQ(buffer.bytesSearched(), 2 * pieces * piece.size() + 25 + 10);
  // A refused last line without a line feed is answered too.
  buffer.append(std::string(3 * shortenAfter, 'x'));
  EXPECT_FALSE(buffer.takeLine(line));
  ASSERT_TRUE(buffer.takeRest(line));
  EXPECT_TRUE(buffer.lastRefused());
  EXPECT_FALSE(buffer.takeRest(line));
}
