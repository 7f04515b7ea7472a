// The command table: every command the interface may call, by its snake_case name, with its body
// and whether it runs inline on the main thread or as a task of its own.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "codecs/json_writer.hpp"
#include "codecs/record.hpp"
#include "storage/db.hpp"

namespace veldcrawl::app {

// The state the host hands to commands: the database pool that start-up registered.
struct ManagedState {
  std::optional<storage::DatabasePool> pool{};

  // The registered pool, or the error of a call made before start-up registered it.
  [[nodiscard]] Result<storage::DatabasePool*> database();
};

// A command body's view of its call.
class CommandRequest {
 public:
  CommandRequest(std::string_view command, const codecs::Json& args, ManagedState& state)
      : command_(command), args_(args), state_(state) {}

  [[nodiscard]] std::string_view command() const { return command_; }
  [[nodiscard]] const codecs::Json& args() const { return args_; }
  [[nodiscard]] ManagedState& state() const { return state_; }

  // The required argument `key`, decoded; errors name the key and the command.
  template <typename T>
  [[nodiscard]] Result<T> arg(std::string_view key) const {
    return codecs::decode_command_argument<T>(args_, command_, key);
  }
  // An optional argument: unset when absent or null.
  template <typename T>
  [[nodiscard]] Result<std::optional<T>> optional_arg(std::string_view key) const {
    return codecs::decode_optional_command_argument<T>(args_, command_, key);
  }

 private:
  std::string_view command_;
  const codecs::Json& args_;
  ManagedState& state_;
};

// A command body: the reply (JSON null for none) or the CommandError text.
using CommandBody = Result<codecs::Json> (*)(const CommandRequest& request);

// inline_call: answered on the caller's thread. task: a task of the worker pool (one thread per
// core). blocking_task: a task that waits for long on work of the blocking pool (the export run
// prints PDFs with the engine for up to a minute); it runs on the blocking pool itself, so that it
// holds none of the workers the interface's other commands need.
enum class CommandMode { inline_call, task, blocking_task };

struct CommandEntry {
  std::string_view name;
  CommandMode mode;
  CommandBody body;
};

// Names are between these lengths; anything else is unknown without a comparison.
inline constexpr std::size_t kShortestCommandName = 10;
inline constexpr std::size_t kLongestCommandName = 42;

// Every command, in the order of the subsystems that own them.
[[nodiscard]] std::span<const CommandEntry> command_table();

// The entry whose name equals `name` byte for byte, or nullptr.
[[nodiscard]] const CommandEntry* find_command(std::string_view name);
// The same lookup in another table (tests use tables of their own).
[[nodiscard]] const CommandEntry* find_command_in(std::span<const CommandEntry> table, std::string_view name);

// The answer of a command whose body is not part of this build yet.
[[nodiscard]] std::string not_implemented_text(std::string_view command);

}  // namespace veldcrawl::app
