// Helpers for the table tests of the request records: parse a JSON text, decode it, and compare
// the outcome with the expected error fragment (or success).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>

#include "codecs/json_reader.hpp"
#include "codecs/record.hpp"

namespace veldcrawl::codecs::testing {

inline Json parse_json(std::string_view text) {
  auto value = read_json(text);
  EXPECT_TRUE(value.ok()) << "fixture is not JSON: " << text;
  return value.ok() ? *value : Json();
}

// One row of a decoding table. `error` empty: the input must decode; otherwise the decoder's
// message must contain it.
struct DecodeCase {
  std::string name;
  std::string input;
  std::string error;
};

// Decodes each case's input on the argument channel and checks the outcome; `check` sees every
// successfully decoded record.
template <typename T>
void run_decode_cases(std::span<const DecodeCase> cases,
                      const std::function<void(const DecodeCase&, const T&)>& check = {}) {
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_value<T>(parse_json(c.input));
    if (c.error.empty()) {
      ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error();
      if (check) check(c, *decoded);
    } else {
      ASSERT_FALSE(decoded.ok()) << c.name << " decoded";
      EXPECT_NE(decoded.error().find(c.error), std::string::npos)
          << c.name << ": got \"" << decoded.error() << "\", want \"" << c.error << "\"";
    }
  }
}

}  // namespace veldcrawl::codecs::testing
