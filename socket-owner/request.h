// The request line of tesk-socket-owner: four fields separated by spaces,
// client host, client port, listener host, listener port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection.h"

// The answer words.
inline constexpr std::string_view answerOwn = "own";
inline constexpr std::string_view answerNone = "none";
inline constexpr std::string_view answerMalformed = "error malformed request";

// The fields a request has, and the most that requestFields keeps: one more
// than a request has already decides that a line is malformed.
inline constexpr size_t requestFieldCount = 4;
inline constexpr size_t keptFieldCount = requestFieldCount + 1;

// Cuts a line into its fields at spaces; runs of spaces separate like one, and
// spaces at either end are ignored, so no field is empty. Only the space
// separates: a tab or any other character belongs to the field it stands in.
// Cutting stops at the fifth field, so a hostile line of many fields costs no
// memory beyond itself.
std::vector<std::string_view> requestFields(std::string_view line);

// A port field: an optional sign, then base-10 digits, 0 to 65535. A minus sign
// is accepted only before a value of zero.
std::optional<uint16_t> parsePort(std::string_view field);

// A host field in the 16-byte form: the texts that inet_pton accepts as an IPv6
// address, or else as an IPv4 address. No name lookup.
std::optional<AddressBytes> mappedHost(std::string_view field);

// A request line shortened to the same request: each run of spaces made one
// space (so that a line is never shortened to nothing), and in the port fields
// every zero at the start of the digits with another digit after it dropped.
// Whatever bytes follow, the shortened line with them denotes what the whole
// line with them denotes. Shortened, a request is at most two hosts of
// inet_pton's text (45 bytes at most), two ports of a sign and five digits,
// five spaces and a carriage return; a line whose shortened form is longer
// than longestShortenedRequest is malformed whatever follows it.
inline constexpr size_t longestShortenedRequest = 256;

// Shortens `line`, the start of a request line, in place. False, with `line`
// left as it was, when the shortened form is longer than
// longestShortenedRequest: no ending can make the line a request then.
bool shortenRequestLine(std::string &line);

// The connection that a request line denotes, or nothing for a malformed one.
// The line comes without its line ending; any carriage return left in it is
// part of its last field.
std::optional<Connection> parseRequest(std::string_view line);
