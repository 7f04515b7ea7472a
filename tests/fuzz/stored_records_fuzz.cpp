// Fuzz target for the record decoders: every record of the catalogue on every channel, the saved
// preset readers and the readers of the stored settings columns.
//
// Every decoder gets the whole input as its JSON text. Whatever it holds, nothing crashes, leaks or
// overflows, and each decoder either fails with a text (on the stored channel, one that names its
// line and column) or gives a value whose JSON written back decodes to the same value; the
// preferences channel decodes as the argument channel does, and a text the stored channel
// accepts decodes to the same value on the argument channel. The program's own stored forms (the
// preset's request text, the preferences document, the settings columns with their secrets
// protected) read back to the value they were written from.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_root.hpp"
#include "codecs/json_reader.hpp"
#include "codecs/json_writer.hpp"
#include "codecs/record.hpp"
#include "codecs/record_catalog.hpp"
#include "codecs/stored_documents.hpp"
#include "codecs/stored_settings.hpp"
#include "platform/secret_store.hpp"

namespace codecs = veldcrawl::codecs;
using codecs::Channel;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// A key file of its own for the secrets the settings writers protect, and a crawl log that goes
// nowhere (a secret that cannot be unprotected is logged, and the fuzzer writes many).
class Scratch {
 public:
  Scratch()
      : root_(std::filesystem::temp_directory_path() /
              ("veldcrawl-fuzz-records-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(root_ / "Logs");
    std::error_code ignored;
    std::filesystem::create_symlink("/dev/null", root_ / "Logs" / "crawl.log", ignored);
    veldcrawl::base::set_app_root_override(root_);
    veldcrawl::platform::set_secret_key_path_override(root_ / "secret.key");
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::filesystem::path root_;
};

// " at line L column C" at the end of an error.
bool names_position(std::string_view error) {
  const std::size_t at = error.rfind(" at line ");
  if (at == std::string_view::npos) return false;
  std::string_view rest = error.substr(at + 9);
  const auto digits = [&rest] {
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    rest.remove_prefix(n);
    return n > 0;
  };
  if (!digits() || !rest.starts_with(" column ")) return false;
  rest.remove_prefix(8);
  return digits() && rest.empty();
}

void check_entry(const codecs::RecordEntry& entry, std::string_view text) {
  const auto argument = entry.decode(text, Channel::argument);
  const auto preferences = entry.decode(text, Channel::preferences);
  const auto stored = entry.decode(text, Channel::stored);
  check(argument.ok() == preferences.ok());
  if (argument.ok()) {
    check(*argument == *preferences);
  } else {
    check(!argument.error().empty() && argument.error() == preferences.error());
  }
  if (stored.ok()) {
    check(argument.ok() && *argument == *stored);
  } else {
    check(names_position(stored.error()));
  }
  for (const Channel channel : {Channel::argument, Channel::stored}) {
    const auto& first = channel == Channel::stored ? stored : argument;
    if (!first.ok()) continue;
    const auto again = entry.decode(codecs::write_json(*first), channel);
    check(again.ok() && *again == *first);
  }
}

template <typename T>
codecs::Json encoded(const T& value) {
  return codecs::encode_value(value);
}

void check_saved_preset(std::string_view text) {
  const auto request = codecs::deserialize_export_request_stored(text);
  if (!request) {
    check(names_position(request.error()));
    return;
  }
  const auto again = codecs::deserialize_export_request_stored(codecs::stored_export_request_text(*request));
  check(again.ok() && encoded(*again) == encoded(*request));
  // The preferences document holds the same request under "settings".
  const auto document = codecs::read_json(codecs::report_preferences_text(*request));
  check(document.ok() && document->is_object() && document->contains("settings"));
  const auto from_preferences =
      codecs::decode_value<codecs::ExportRequest>((*document)["settings"], Channel::preferences);
  check(from_preferences.ok() && encoded(*from_preferences) == encoded(*request));

  const auto outputs = codecs::read_report_outputs_list(text);
  if (outputs) {
    const auto outputs_again = codecs::read_report_outputs_list(codecs::write_json(encoded(*outputs)));
    check(outputs_again.ok() && *outputs_again == *outputs);
  }
}

void check_settings_columns(std::string_view text) {
  if (const auto headers = codecs::parse_stored_custom_headers(text)) {
    const auto written = codecs::custom_headers_to_json(*headers);
    check(written.ok());
    const auto again = codecs::parse_stored_custom_headers(*written);
    check(again.ok() && *again == *headers);
  } else {
    check(names_position(headers.error()));
  }
  if (const auto profile = codecs::parse_stored_auth_profile(text)) {
    const auto written = codecs::auth_profile_to_json(*profile);
    check(written.ok());
    const auto again = codecs::parse_stored_auth_profile(*written);
    check(again.ok() && *again == *profile);
  } else {
    check(names_position(profile.error()));
  }
  if (const auto list = codecs::parse_stored_string_list(text)) {
    const auto again = codecs::parse_stored_string_list(codecs::string_list_to_json(*list));
    check(again.ok() && *again == *list);
  } else {
    check(names_position(list.error()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Scratch scratch;
  static const std::vector<codecs::RecordEntry> entries = codecs::all_record_entries();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const codecs::RecordEntry& entry : entries) check_entry(entry, text);
  check_saved_preset(text);
  check_settings_columns(text);
  return 0;
}
