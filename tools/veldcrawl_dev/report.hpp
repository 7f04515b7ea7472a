// veldcrawl-dev report and check-logo: the audit-report documents of a scan written to a file, and
// the report-logo check on a data URL kept in a file.
#pragma once

#include <span>
#include <string_view>

namespace veldcrawl::dev {

// report --root DIR --project ID [--scan ID] [--locale L] [--pdf-engine FILE] [--outputs LIST]
// [--no-evidence] KIND OUT: builds the report package of the
// project's scan and writes the document KIND (client-html, client-pdf, audit-html, summary-pdf,
// workbook, tracker, bundle; the bundle streamed) to the new file
// OUT; prints its path and size as JSON. The error text on stderr with exit code 1; 2 for a usage
// error. An existing OUT is never replaced.
int run_report(std::span<const std::string_view> args);

// check-logo FILE: runs the report-logo check on the text of FILE (a data URL) and prints "ok" or
// the check's message; exit code 1 when the logo is refused.
int run_check_logo(std::span<const std::string_view> args);

}  // namespace veldcrawl::dev
