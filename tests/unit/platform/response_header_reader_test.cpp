#include "platform/response_header_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace veldcrawl::platform {
namespace {

using Line = ResponseHeaderReader::Line;
using Fields = std::vector<std::pair<std::string, std::string>>;

struct Fed {
  std::string line;
  std::int64_t status;
  std::int64_t redirects;
  Line read;
};

struct Case {
  const char* name;
  std::vector<Fed> lines;
  Fields fields;
  bool final_headers;
};

Fields fields_of(const ResponseHeaderReader& reader) {
  Fields fields;
  for (const HttpHeader& header : reader.fields()) fields.emplace_back(header.name, header.value);
  return fields;
}

TEST(ResponseHeaderReader, ReadsEachLineByItsPlaceInTheTransfer) {
  const Case cases[] = {
      {"a fold continues only the line right before it",
       {{"HTTP/1.1 200 OK\r\n", 200, 0, Line::status},
        {"X-Robots-Tag: all\r\n", 200, 0, Line::field},
        {"no colon here\r\n", 200, 0, Line::dropped},
        {" noindex\r\n", 200, 0, Line::dropped},
        {"\tmore\r\n", 200, 0, Line::dropped},
        {"Folded:\r\n", 200, 0, Line::field},
        {"  \r\n", 200, 0, Line::continued},
        {"\t one \t\r\n", 200, 0, Line::continued},
        {" two\n", 200, 0, Line::continued},
        {"\r\n", 200, 0, Line::final_end}},
       {{"X-Robots-Tag", "all"}, {"Folded", "one two"}},
       true},
      {"white space right after the status line continues nothing",
       {{"HTTP/1.1 200 OK\r\n", 200, 0, Line::status},
        {" X-A: 1\r\n", 200, 0, Line::dropped},
        {"X-B: 2\r\n", 200, 0, Line::field},
        {"\n", 200, 0, Line::final_end}},
       {{"X-B", "2"}},
       true},
      {"interim blocks end with their own fields; the status line has its place",
       {{"HTTP/1.1 100 Continue\r\n", 100, 0, Line::status},
        {"X-Interim: 1\r\n", 100, 0, Line::field},
        {"\r\n", 100, 0, Line::interim_end},
        {"HTTP/1.1 103 Early Hints\r\n", 103, 0, Line::status},
        {"Link: </a.css>; rel=preload\r\n", 103, 0, Line::field},
        {"\r\n", 103, 0, Line::interim_end},
        {"HTTP/1.1 200 OK\r\n", 200, 0, Line::status},
        {"HTTP/1.1 404 Not Found\r\n", 200, 0, Line::dropped},
        {"HTTP/2 500: x\r\n", 200, 0, Line::field},
        {"\r\n", 200, 0, Line::final_end}},
       {{"HTTP/2 500", "x"}},
       true},
      {"trailers are not read, whatever they look like",
       {{"HTTP/1.1 200 OK\r\n", 200, 0, Line::status},
        {"A: 1\r\n", 200, 0, Line::field},
        {"\r\n", 200, 0, Line::final_end},
        {"HTTP/1.1 500 Bad\r\n", 200, 0, Line::trailer},
        {"X-Robots-Tag: noindex\r\n", 200, 0, Line::trailer},
        {"\r\n", 200, 0, Line::trailer}},
       {{"A", "1"}},
       true},
      {"a followed redirect's response starts afresh after the trailers of the one before",
       {{"HTTP/1.1 301 Moved\r\n", 301, 0, Line::status},
        {"Location: /b\r\n", 301, 0, Line::field},
        {"\r\n", 301, 0, Line::final_end},
        {"T: trailer\r\n", 301, 0, Line::trailer},
        {"HTTP/1.1 200 OK\r\n", 200, 1, Line::status},
        {"B: 2\r\n", 200, 1, Line::field}},
       {{"B", "2"}},
       false},
      {"a bare CR or a NUL is a space, also where it makes a fold",
       {{"HTTP/1.1 200 OK\r\n", 200, 0, Line::status},
        {"A: x\ry\r\r\n", 200, 0, Line::field},
        {std::string("\0z", 2) + "\r\n", 200, 0, Line::continued},
        {std::string("B\0: 1\r\n", 7), 200, 0, Line::field},
        {"\rC: 3\r\n", 200, 0, Line::final_end}},
       {{"A", "x y z"}, {"B ", "1"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseHeaderReader reader;
    for (const Fed& fed : c.lines) {
      SCOPED_TRACE(fed.line);
      EXPECT_EQ(reader.read(fed.line, {fed.status, fed.redirects}), fed.read);
    }
    EXPECT_EQ(fields_of(reader), c.fields);
    EXPECT_EQ(reader.final_headers(), c.final_headers);
    EXPECT_FALSE(reader.too_large());
  }
}

TEST(ResponseHeaderReader, TheByteBoundCountsEveryLineOfTheTransfer) {
  ResponseHeaderReader reader(40);
  EXPECT_EQ(reader.read("HTTP/1.1 103 Early\r\n", {103, 0}), Line::status);  // 20 bytes
  EXPECT_EQ(reader.read("\r\n", {103, 0}), Line::interim_end);               // 22
  EXPECT_EQ(reader.read("HTTP/1.1 200 OK\r\n", {200, 0}), Line::status);     // 39
  EXPECT_EQ(reader.read("\n", {200, 0}), Line::final_end);                   // 40: at the bound
  EXPECT_EQ(reader.read("T\n", {200, 0}), Line::too_large);                  // 42: past it
  EXPECT_TRUE(reader.too_large());
  EXPECT_EQ(reader.read("", {200, 0}), Line::too_large);
}

}  // namespace
}  // namespace veldcrawl::platform
