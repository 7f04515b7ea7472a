/*
 * Answers reads, saves and disconnects for Google Search Console, Google Analytics, PageSpeed
 * Lighthouse and CrUX Core Web Vitals. Each command names a function of commands/integrations, and
 * a serializer where the reply is a record, and one of four small helpers picks the argument key
 * and the form of the reply. Those helpers all go through run_with, which decodes the argument,
 * gets the pool, runs the function and stops at the first error. No state is kept here between
 * calls.
 */
#include "app/integration_commands.hpp"

#include <optional>
#include <string>

#include "codecs/integration_records.hpp"
#include "codecs/json_reader.hpp"
#include "commands/integrations/connections.hpp"
#include "commands/integrations/saving.hpp"
#include "commands/integrations/summaries.hpp"

namespace veldcrawl::app {
namespace {

namespace integrations = commands::integrations;

// A command over the pool and one decoded argument `key`, whose reply `answer` turns into JSON.
template <typename Arg, typename Run, typename Answer>
Result<codecs::Json> run_with(const CommandRequest& request, std::string_view key, Run run, Answer answer) {
  // Decoding comes before the pool, so a missing projectId is reported as such even when the
  // database cannot be had.
  auto arg = request.arg<Arg>(key);
  if (!arg) return arg.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  // `run` gets references to what `arg` and `pool` hold, and both end with this call, so it must
  // not keep them after it returns.
  auto result = run(**pool, *arg);
  if (!result) return result.take_error();
  // Reached only with a successful result, so an `answer` function does not have to deal with
  // errors of the load or save.
  return answer(*result);
}

// The reply writers produce compact JSON text; the dispatcher takes a value.
template <typename T>
auto written_by(std::string (*serialize)(const T&)) {
  // Makes a serializer usable as the `answer` of run_with. The lambda captures the function
  // pointer by value, so it stays valid after this function has returned.
  return [serialize](const T& value) { return codecs::read_json(serialize(value)); };
}

// A connection read: its record, or null.
template <typename T>
Result<codecs::Json> get_connection(const CommandRequest& request,
                                    Result<std::optional<T>> (*load)(storage::Executor&, std::string_view),
                                    std::string (*serialize)(const T&)) {
  // T is deduced from the loader and from the serializer, so pairing functions of two different
  // record types does not compile.
  return run_with<std::string>(
      request, "projectId", [load](storage::DatabasePool& pool, const std::string& id) { return load(pool, id); },
      [serialize](const std::optional<T>& connection) -> Result<codecs::Json> {
        // A project without a stored connection gets a successful null. This case is why
        // written_by is not used here: it would hand the optional itself to a serializer that
        // takes a plain record.
        if (!connection) return codecs::Json(nullptr);
        return codecs::read_json(serialize(*connection));
      });
}

// The reply is the boolean that the removal returns. False is still a successful reply; a failure
// travels separately, as the error of the Result.
Result<codecs::Json> disconnect(const CommandRequest& request,
                                Result<bool> (*remove)(storage::DatabasePool&, std::string_view)) {
  return run_with<std::string>(
      request, "projectId", [remove](storage::DatabasePool& pool, const std::string& id) { return remove(pool, id); },
      [](bool removed) -> Result<codecs::Json> { return codecs::Json(removed); });
}

// There is no null case as in get_connection: the loader returns a plain T, so the reply is a
// written summary or an error.
template <typename T>
Result<codecs::Json> summary(const CommandRequest& request, Result<T> (*load)(storage::Executor&, std::string_view),
                             std::string (*serialize)(const T&)) {
  return run_with<std::string>(
      request, "projectId", [load](storage::DatabasePool& pool, const std::string& id) { return load(pool, id); },
      written_by(serialize));
}

// Input and T are deduced from `store`, so the function a command passes also decides which type
// the `input` argument is decoded as.
template <typename Input, typename T>
Result<codecs::Json> save(const CommandRequest& request, Result<T> (*store)(storage::DatabasePool&, const Input&),
                          std::string (*serialize)(const T&)) {
  // `store` already takes the pool and the decoded argument in the order run_with passes them, so
  // it needs no lambda around it.
  return run_with<Input>(request, "input", store, written_by(serialize));
}

}  // namespace

// Each integration repeats the four commands that follow. Its read and its save use the same
// serializer, so a saved connection is answered in the form in which it is read later.
Result<codecs::Json> get_google_search_console_connection_command(const CommandRequest& request) {
  return get_connection(request, &integrations::load_google_search_console_connection,
                        &integrations::serialize_google_search_console_connection);
}

Result<codecs::Json> get_google_search_console_summary_command(const CommandRequest& request) {
  return summary(request, &integrations::load_google_search_console_summary,
                 &integrations::serialize_google_search_console_summary);
}

Result<codecs::Json> save_google_search_console_connection_command(const CommandRequest& request) {
  return save(request, &integrations::save_google_search_console_connection,
              &integrations::serialize_google_search_console_connection);
}

Result<codecs::Json> disconnect_google_search_console_command(const CommandRequest& request) {
  return disconnect(request, &integrations::disconnect_google_search_console);
}

Result<codecs::Json> get_google_analytics_connection_command(const CommandRequest& request) {
  return get_connection(request, &integrations::load_google_analytics_connection,
                        &integrations::serialize_google_analytics_connection);
}

Result<codecs::Json> get_google_analytics_summary_command(const CommandRequest& request) {
  return summary(request, &integrations::load_google_analytics_summary,
                 &integrations::serialize_google_analytics_summary);
}

Result<codecs::Json> save_google_analytics_connection_command(const CommandRequest& request) {
  return save(request, &integrations::save_google_analytics_connection,
              &integrations::serialize_google_analytics_connection);
}

Result<codecs::Json> disconnect_google_analytics_command(const CommandRequest& request) {
  return disconnect(request, &integrations::disconnect_google_analytics);
}

Result<codecs::Json> get_pagespeed_lighthouse_connection_command(const CommandRequest& request) {
  return get_connection(request, &integrations::load_pagespeed_lighthouse_connection,
                        &integrations::serialize_pagespeed_lighthouse_connection);
}

Result<codecs::Json> get_pagespeed_lighthouse_summary_command(const CommandRequest& request) {
  return summary(request, &integrations::load_pagespeed_lighthouse_summary,
                 &integrations::serialize_pagespeed_lighthouse_summary);
}

Result<codecs::Json> save_pagespeed_lighthouse_connection_command(const CommandRequest& request) {
  return save(request, &integrations::save_pagespeed_lighthouse_connection,
              &integrations::serialize_pagespeed_lighthouse_connection);
}

Result<codecs::Json> disconnect_pagespeed_lighthouse_command(const CommandRequest& request) {
  return disconnect(request, &integrations::disconnect_pagespeed_lighthouse);
}

// Nothing in these bodies depends on the service but the functions they name; a further
// integration needs its own loaders, save, removal and serializers, and four such bodies.
Result<codecs::Json> get_crux_core_web_vitals_connection_command(const CommandRequest& request) {
  return get_connection(request, &integrations::load_crux_core_web_vitals_connection,
                        &integrations::serialize_crux_core_web_vitals_connection);
}

Result<codecs::Json> get_crux_core_web_vitals_summary_command(const CommandRequest& request) {
  return summary(request, &integrations::load_crux_core_web_vitals_summary,
                 &integrations::serialize_crux_core_web_vitals_summary);
}

Result<codecs::Json> save_crux_core_web_vitals_connection_command(const CommandRequest& request) {
  return save(request, &integrations::save_crux_core_web_vitals_connection,
              &integrations::serialize_crux_core_web_vitals_connection);
}

Result<codecs::Json> disconnect_crux_core_web_vitals_command(const CommandRequest& request) {
  return disconnect(request, &integrations::disconnect_crux_core_web_vitals);
}

}  // namespace veldcrawl::app
