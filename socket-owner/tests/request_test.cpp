#include "request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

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
